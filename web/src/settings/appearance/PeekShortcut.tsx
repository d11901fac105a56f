import { Fragment, useState, type KeyboardEvent } from 'react';
import { getterOf, useEventState, type Peek } from '../../useLook';
import { recordStep, shortcutParts } from './shortcut';

export interface PeekShortcutProps {
  readonly value: string;
  readonly onChange: (value: string) => void;
}

const OFF: Peek = { status: 'off' };

export function PeekShortcut({ value, onChange }: PeekShortcutProps) {
  const peek = useEventState<Peek>('peek', getterOf('peek'), OFF) ?? OFF;
  const [recording, setRecording] = useState(false);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    const step = recordStep(e);
    if (step.kind === 'pass') return;
    e.preventDefault();
    if (step.kind === 'cancel') setRecording(false);
    else if (step.kind === 'write') {
      setRecording(false);
      onChange(step.text);
    }
  };

  const parts = shortcutParts(value);
  let keys;
  if (recording) keys = 'Press the new shortcut, or Esc to cancel.';
  else if (parts.length === 0) keys = 'Off';
  else {
    keys = parts.map((part, index) => (
      <Fragment key={index}>
        {index > 0 ? (
          <span className="key-plus" aria-hidden="true">
            +
          </span>
        ) : null}
        <kbd className="key">{part}</kbd>
      </Fragment>
    ));
  }

  return (
    <div className="group peek">
      <div className="peek-row">
        <div className="peek-text">
          <span id="peek-title" className="group-title">
            Peek shortcut
          </span>
          <div id="peek-keys" className="keys" aria-live="polite">
            {keys}
          </div>
        </div>
        <div className="peek-buttons">
          <button
            id="peek-change"
            type="button"
            className="button"
            aria-describedby="peek-title peek-keys"
            onClick={() => setRecording((on) => !on)}
            onKeyDown={onKeyDown}
            onBlur={() => setRecording(false)}
          >
            {recording ? 'Cancel' : 'Change'}
          </button>
          <button
            id="peek-clear"
            type="button"
            className="button"
            aria-describedby="peek-title"
            disabled={value === ''}
            onClick={() => onChange('')}
          >
            Clear
          </button>
        </div>
      </div>
      <div className="peek-notes">
        <p className="field-error" aria-live="polite">
          {peek.status === 'taken' && value !== '' ? 'Another app is using that shortcut: choose another.' : null}
        </p>
        <p id="peek-hint" className="hint">
          Brings your widgets over your apps for 8 seconds. Press it again to send them back.
        </p>
      </div>
    </div>
  );
}
