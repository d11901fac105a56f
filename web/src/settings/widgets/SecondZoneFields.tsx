import { useMemo } from 'react';
import { zoneLabel } from '../../useLook';
import { useDraftField, type DraftCheck } from './useDraftField';
import { zoneChoices, zoneOptionText } from './zones';

export interface SecondZoneFieldsProps {
  readonly zone: string;
  readonly label: string;
  readonly onZone: (zone: string) => void;
  readonly onLabel: (label: string) => void;
}

const shown = (label: string) => label;

function checkLabel(text: string): DraftCheck<string> {
  const value = text.trim();
  return { ok: true, value, text: value };
}

function ZoneName({ zone, label, onLabel }: Pick<SecondZoneFieldsProps, 'zone' | 'label' | 'onLabel'>) {
  const field = useDraftField(label, shown, checkLabel, onLabel);
  return (
    <div className="field zone-name">
      <label htmlFor="second-zone-label">
        Name<span className="visually-hidden"> for the second time zone</span>
      </label>
      <input
        id="second-zone-label"
        type="text"
        maxLength={24}
        autoComplete="off"
        placeholder={zoneLabel(zone)}
        value={field.text}
        aria-describedby="second-zone-hint"
        onChange={field.onChange}
        onBlur={field.onBlur}
        onKeyDown={field.onKeyDown}
      />
    </div>
  );
}

export function SecondZoneFields({ zone, label, onZone, onLabel }: SecondZoneFieldsProps) {
  // Several hundred options: built once per saved zone, so other changes don't walk them again.
  const options = useMemo(
    () =>
      zoneChoices(zone).map((z) => (
        <option key={z} value={z}>
          {zoneOptionText(z)}
        </option>
      )),
    [zone],
  );
  return (
    <div className="group second-zone">
      <div className="zone-fields">
        <div className="field">
          <label htmlFor="second-zone">Second time zone</label>
          <select
            id="second-zone"
            value={zone}
            aria-describedby="second-zone-hint"
            onChange={(e) => onZone(e.currentTarget.value)}
          >
            <option value="">Off</option>
            {options}
          </select>
        </div>
        {zone ? <ZoneName zone={zone} label={label} onLabel={onLabel} /> : null}
      </div>
      <p id="second-zone-hint" className="hint">
        A quiet line under the date with the time there, such as your team&apos;s.
      </p>
    </div>
  );
}
