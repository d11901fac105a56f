// The peek shortcut as the core stores it: "Ctrl", "Alt", "Shift", "Win" in that order, each
// followed by "+", then the key's name. Keys are read by their place on the keyboard (the code),
// so a layout that moves letters around still records what the core registers.

export interface KeyPress {
  readonly code: string;
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly metaKey: boolean;
}

const BACKQUOTE = '\u0060';

export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9][0-9]?)$/.exec(code);
  if (m && Number(m[1]) <= 24) return `F${m[1]}`;
  if (code === 'Space') return 'Space';
  if (code === 'Backquote') return BACKQUOTE;
  return null;
}

export function shortcutText(press: KeyPress): string | null {
  const name = keyName(press.code);
  if (name === null || !(press.ctrlKey || press.altKey || press.metaKey)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Win');
  parts.push(name);
  return parts.join('+');
}

// What a key press does while the recorder listens.
export type RecordStep =
  | { readonly kind: 'pass' } // Tab moves the focus on as usual (and so ends recording)
  | { readonly kind: 'cancel' }
  | { readonly kind: 'write'; readonly text: string }
  | { readonly kind: 'ignore' };

export function recordStep(press: KeyPress): RecordStep {
  const command = press.ctrlKey || press.altKey || press.metaKey;
  if (press.key === 'Tab' && !command) return { kind: 'pass' };
  if (press.key === 'Escape') return { kind: 'cancel' };
  const text = shortcutText(press);
  return text === null ? { kind: 'ignore' } : { kind: 'write', text };
}

// The key caps of a stored shortcut; none when it is off.
export function shortcutParts(text: string): string[] {
  return text === '' ? [] : text.split('+');
}
