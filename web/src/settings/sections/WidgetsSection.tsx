import { normaliseRailOrder, useAgents, type CardId } from '../../useLook';
import { Segmented, Slider, SwitchRow } from '../controls';
import { cardMeta, hooksHint } from '../widgets/cards';
import { FeedField } from '../widgets/FeedField';
import { PlacePicker } from '../widgets/PlacePicker';
import { RailList } from '../widgets/RailList';
import { RatesFields } from '../widgets/RatesFields';
import { SecondZoneFields } from '../widgets/SecondZoneFields';
import { zonePatch } from '../widgets/zones';
import '../widgets/widgets.css';
import type { SectionProps } from './props';

const units = [
  { value: 'c', label: '°C' },
  { value: 'f', label: '°F' },
] as const;

export function WidgetsSection({ settings, update }: SectionProps) {
  const agents = useAgents();
  const order = normaliseRailOrder(settings.railOrder);
  const hint = (card: CardId) => (card === 'agents' ? hooksHint(agents) : cardMeta[card].hint);

  return (
    <div className="widgets">
      <h2 id="rail-title" className="list-title">
        On the rail
      </h2>
      <RailList
        labelledBy="rail-title"
        order={order}
        compactCards={settings.compactCards}
        isOn={(card) => settings[cardMeta[card].field]}
        hint={hint}
        onSwitch={(card, on) => update({ [cardMeta[card].field]: on })}
        onOrder={(railOrder) => update({ railOrder })}
        onCompact={(compactCards) => update({ compactCards })}
      />
      {settings.system ? (
        <SwitchRow
          id="system-network"
          label="Network"
          description="Online, latency and VPN, at the foot of the System card."
          checked={settings.systemNetwork}
          onChange={(on) => update({ systemNetwork: on })}
        />
      ) : null}

      <h2 className="list-title">On the desktop</h2>
      <SwitchRow
        id="clock"
        label="Clock and date"
        description="The large clock, with the date under it."
        checked={settings.clock}
        onChange={(on) => update({ clock: on })}
      />
      <SecondZoneFields
        zone={settings.secondZone}
        label={settings.secondZoneLabel}
        onZone={(zone) => update(zonePatch(zone))}
        onLabel={(secondZoneLabel) => update({ secondZoneLabel })}
      />
      <SwitchRow
        id="focus"
        label="Focus timer"
        description="A timer pill under the clock."
        checked={settings.focus}
        onChange={(on) => update({ focus: on })}
      />
      <div className="row">
        <Slider
          id="slider-focusMinutes"
          label="Focus length"
          min={5}
          max={90}
          step={5}
          unit=" min"
          value={settings.focusMinutes}
          onChange={(focusMinutes) => update({ focusMinutes })}
        />
      </div>
      <SwitchRow
        id="focus-notify"
        label="Notify when focus ends"
        description="A Windows notification when the time is up."
        checked={settings.focusNotify}
        onChange={(on) => update({ focusNotify: on })}
      />

      <h2 className="list-title">Sources</h2>
      <div className="group">
        <PlacePicker place={settings.weatherPlace} onPick={(weatherPlace) => update({ weatherPlace })} />
      </div>
      <div className="group">
        <span id="weather-unit-title" className="field-label">
          Temperature
        </span>
        <Segmented
          labelledBy="weather-unit-title"
          choices={units}
          value={settings.weatherUnit}
          onChange={(weatherUnit) => update({ weatherUnit })}
        />
      </div>
      <RatesFields base={settings.ratesBase} quotes={settings.ratesQuotes} amount={settings.ratesAmount} update={update} />
      <div className="group">
        <FeedField url={settings.icsUrl} onSave={(icsUrl) => update({ icsUrl })} />
      </div>
    </div>
  );
}
