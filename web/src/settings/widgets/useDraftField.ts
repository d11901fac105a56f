import { useState, type ChangeEvent, type KeyboardEvent } from 'react';

// What a field's text means: the value to save with the text to show for it, or what is wrong.
export type DraftCheck<T> = { ok: true; value: T; text: string } | { ok: false; error: string };

export interface DraftField {
  readonly text: string;
  readonly error: string | null;
  readonly onChange: (e: ChangeEvent<HTMLInputElement>) => void;
  readonly onBlur: () => void;
  readonly onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
}

// A text field that keeps its own text while the user types, commits on leaving or Enter, and
// puts the saved value back on Escape or whenever the saved value changes.
export function useDraftField<T>(
  saved: T,
  show: (value: T) => string,
  check: (text: string) => DraftCheck<T>,
  onSave: (value: T) => void,
): DraftField {
  const [text, setText] = useState(() => show(saved));
  const [shownFor, setShownFor] = useState(saved);
  if (!Object.is(shownFor, saved)) {
    setShownFor(saved);
    setText(show(saved));
  }
  const checked = check(text);

  const commit = () => {
    if (!checked.ok) return;
    setText(checked.text);
    if (!Object.is(checked.value, saved)) onSave(checked.value);
  };

  return {
    text,
    error: checked.ok ? null : checked.error,
    onChange: (e) => setText(e.currentTarget.value),
    onBlur: commit,
    onKeyDown: (e) => {
      if (e.key === 'Enter') commit();
      else if (e.key === 'Escape') setText(show(saved));
    },
  };
}
