import { resolveTheme } from '../../useLook';
import {
  accentSwatches,
  containerChoices,
  fontChoices,
  fontOf,
  inkSwatches,
  lookSliders,
  shadowChoices,
  themeChoices,
  tintSwatches,
} from '../appearance/choices';
import { Group } from '../appearance/Group';
import { customAccent, isCustomAccent, sunHint, themeHint } from '../appearance/look';
import { WallpaperPicker } from '../appearance/WallpaperPicker';
import { Segmented, Slider, Swatches, SwitchRow } from '../controls';
import type { SectionProps } from './props';
import '../appearance/appearance.css';

const CONTAINER_HINT =
  'Glass gives each widget a tinted card. Liquid is clearer glass that bends what’s behind it, with a lit edge. ' +
  'Bare drops the card: widgets sit straight on the wallpaper with a soft text shadow.';

export function AppearanceSection({ settings, systemTheme, sunTheme, update }: SectionProps) {
  const custom = isCustomAccent(settings.accent);
  return (
    <>
      <Group id="container" title="Container" hint={CONTAINER_HINT}>
        <Segmented
          labelledBy="container-title"
          choices={containerChoices}
          value={settings.container}
          onChange={(container) => update({ container })}
        />
      </Group>
      {settings.container === 'liquid' ? (
        <div className="sliders">
          <Slider
            id="slider-ripple"
            label="Ripple"
            min={0}
            max={120}
            step={10}
            unit=" px"
            value={settings.ripple}
            onChange={(ripple) => update({ ripple })}
          />
        </div>
      ) : null}

      <Group id="theme" title="Theme" hint={themeHint(systemTheme, sunTheme)}>
        <Segmented
          labelledBy="theme-title"
          choices={themeChoices.map((c) => (c.value === 'sun' ? { ...c, describedBy: 'sun-hint' } : c))}
          value={settings.theme}
          onChange={(theme) => update({ theme })}
        />
        <p id="sun-hint" className="hint">
          {sunHint(settings)}
        </p>
      </Group>

      <WallpaperPicker
        value={settings.wallpaper}
        theme={resolveTheme(settings.theme, systemTheme, sunTheme)}
        onChange={(wallpaper) => update({ wallpaper })}
      />
      {settings.wallpaper !== 'own' ? (
        <SwitchRow
          id="wallpaper-daily"
          label="Change daily"
          description="A different scene each day, in order, at the first check after midnight. Your own wallpaper stays saved."
          checked={settings.wallpaperDaily}
          onChange={(wallpaperDaily) => update({ wallpaperDaily })}
        />
      ) : null}

      <Group
        id="accent"
        title="Accent"
        hint="Widget titles take this colour. Auto uses ember, darker on morning glass so it stays readable."
      >
        <Swatches
          labelledBy="accent-title"
          swatches={accentSwatches}
          value={settings.accent}
          onChange={(accent) => update({ accent })}
        >
          <label className="custom-colour" data-chosen={custom}>
            <span aria-hidden="true">Custom</span>
            <input
              type="color"
              value={customAccent(settings, systemTheme, sunTheme)}
              aria-label={custom ? 'Custom accent colour, chosen' : 'Custom accent colour'}
              onChange={(e) => update({ accent: e.currentTarget.value })}
            />
          </label>
        </Swatches>
      </Group>
      <Group id="tint" title="Glass tint">
        <Swatches
          labelledBy="tint-title"
          swatches={tintSwatches}
          value={settings.tint}
          onChange={(tint) => update({ tint })}
        />
      </Group>
      <Group id="ink" title="Text">
        <Swatches
          labelledBy="ink-title"
          swatches={inkSwatches}
          value={settings.ink}
          onChange={(ink) => update({ ink })}
        />
      </Group>

      <div className="sliders">
        {lookSliders.map((slider) => (
          <Slider
            key={slider.key}
            id={`slider-${slider.key}`}
            label={slider.label}
            min={slider.min}
            max={slider.max}
            unit={slider.unit}
            value={settings[slider.key]}
            onChange={(value) => update({ [slider.key]: value })}
          />
        ))}
      </div>

      <Group id="shadow" title="Shadow">
        <Segmented
          labelledBy="shadow-title"
          choices={shadowChoices}
          value={settings.shadow}
          onChange={(shadow) => update({ shadow })}
        />
      </Group>
      <div className="group">
        <label htmlFor="font" className="group-title">
          Font
        </label>
        <select id="font" value={settings.font} onChange={(e) => update({ font: fontOf(e.currentTarget.value) })}>
          {fontChoices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </div>

      <SwitchRow
        id="clock24"
        label="24-hour clock"
        description="Off shows 9:41 without AM or PM."
        checked={settings.clock24}
        onChange={(clock24) => update({ clock24 })}
      />
      <SwitchRow
        id="seconds"
        label="Show seconds"
        description="Ticks once a second."
        checked={settings.seconds}
        onChange={(seconds) => update({ seconds })}
      />
    </>
  );
}
