import type { Display } from '../../useLook';

export interface DisplayOption {
  readonly value: string; // "" stands for the primary display (null in the settings)
  readonly label: string;
}

export interface DisplayChoice {
  readonly options: DisplayOption[];
  readonly hint: string;
}

export const PRIMARY_DISPLAY = 'Primary display';
const SAVED_DISPLAY = 'Saved display';
const NOT_CONNECTED = ' · not connected';
const HINT = 'The clock and rail move to this display.';
const HINT_NOT_CONNECTED = 'Not connected: showing on the primary display until it is.';

// The select's options and hint for a display list (null before the first answer) and the
// saved display.
export function displayChoice(list: readonly Display[] | null, saved: string | null): DisplayChoice {
  const options: DisplayOption[] = [{ value: '', label: PRIMARY_DISPLAY }];
  let number = 0;
  for (const entry of list ?? []) {
    if (entry.connected) {
      number += 1;
      const name = entry.name ?? `Display ${number}`;
      options.push({ value: entry.id, label: `${name} · ${entry.width} × ${entry.height} · ${entry.position}` });
    } else {
      options.push({ value: entry.id, label: `${entry.name ?? SAVED_DISPLAY}${NOT_CONNECTED}` });
    }
  }
  if (saved !== null && !list?.some((entry) => entry.id === saved)) {
    options.push({ value: saved, label: list ? SAVED_DISPLAY + NOT_CONNECTED : SAVED_DISPLAY });
  }
  const missing = saved !== null && list !== null && !list.some((entry) => entry.connected && entry.id === saved);
  return { options, hint: missing ? HINT_NOT_CONNECTED : HINT };
}

export function displaySetting(value: string): string | null {
  return value === '' ? null : value;
}
