import { useCallback, useEffect, useState } from 'react';
import { inShell, invoke, type Display } from '../../useLook';
import { displayChoice, displaySetting } from './displays';

export interface DisplayPickerProps {
  readonly value: string | null;
  readonly onChange: (value: string | null) => void;
}

// The list is read when the picker shows and again whenever the select takes the focus, so a
// display plugged in meanwhile appears without reopening the window.
export function DisplayPicker({ value, onChange }: DisplayPickerProps) {
  const shell = inShell();
  const [list, setList] = useState<readonly Display[] | null>(() => (shell ? null : []));

  const refresh = useCallback(() => {
    if (!shell) return;
    invoke('get_displays').then(
      (answer) => {
        if (Array.isArray(answer)) setList(answer as Display[]);
        else console.error('Reading the displays failed: the answer isn’t a list.');
      },
      (error) => console.error('Reading the displays failed:', error),
    );
  }, [shell]);

  useEffect(refresh, [refresh]);

  const { options, hint } = displayChoice(list, value);
  return (
    <div className="group">
      <label htmlFor="display" className="group-title">
        Display
      </label>
      <select
        id="display"
        value={value ?? ''}
        aria-describedby="display-hint"
        onFocus={refresh}
        onChange={(e) => onChange(displaySetting(e.currentTarget.value))}
      >
        {options.map((option, index) => (
          <option key={index} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <p id="display-hint" className="hint">
        {hint}
      </p>
    </div>
  );
}
