import type { Look, Settings } from '../types';

// Page tests pass only the settings a case is about; the code under test reads no others.
export function someSettings(patch: Partial<Settings>): Settings {
  return patch as Settings;
}

export function someLook(look: { settings: Partial<Settings> } & Omit<Look, 'settings'>): Look {
  return look as Look;
}
