import type { ReactNode } from 'react';

export interface SwitchRowProps {
  readonly id: string;
  readonly label: string;
  readonly description?: ReactNode;
  readonly checked: boolean;
  readonly onChange: (checked: boolean) => void;
  readonly children?: ReactNode;
}

// A label and hint on the left, any extra controls, and the switch on the right.
export function SwitchRow({ id, label, description, checked, onChange, children }: SwitchRowProps) {
  const labelId = `${id}-label`;
  const hintId = `${id}-hint`;
  return (
    <div className="row switch-row">
      <div className="row-text">
        <span id={labelId} className="row-label">
          {label}
        </span>
        {description ? (
          <p id={hintId} className="hint">
            {description}
          </p>
        ) : null}
      </div>
      {children}
      <button
        id={id}
        type="button"
        role="switch"
        className="switch"
        aria-checked={checked}
        aria-labelledby={labelId}
        aria-describedby={description ? hintId : undefined}
        onClick={() => onChange(!checked)}
      >
        <span className="switch-track" aria-hidden="true">
          <span className="switch-knob" />
        </span>
      </button>
    </div>
  );
}
