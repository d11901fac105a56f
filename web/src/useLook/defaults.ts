import defaults from './defaults.json';
import type { Agents, CardId, Look, Settings, Usage } from './types';

// Shared records are frozen so that a page changing one by mistake fails
// loudly instead of quietly changing what every other component sees.
function deepFreeze<T>(value: T): Readonly<T> {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

// defaults.json names exactly the settings the record has.
type SameKeys<A, B> = [keyof A] extends [keyof B] ? ([keyof B] extends [keyof A] ? true : false) : false;
const defaultsNameEverySetting: SameKeys<typeof defaults, Settings> = true;
void defaultsNameEverySetting;

// The core's defaults, value for value; defaults.json is the one copy, so a
// test can hold it against the core's own list.
export const defaultSettings: Readonly<Settings> = deepFreeze(defaults as Settings);

export const defaultCardOrder: readonly CardId[] = deepFreeze<CardId[]>([
  'weather',
  'usage',
  'agents',
  'playing',
  'rates',
  'upnext',
  'system',
]);

// Used outside the shell, or when the first look can't be had.
export const defaultLook: Readonly<Look> = deepFreeze<Look>({
  settings: defaultSettings,
  systemTheme: 'dark',
  sunTheme: null,
});

// What the Claude cards show when the page runs outside the shell.
export const fallbackUsage: Readonly<Usage> = deepFreeze<Usage>({
  state: 'off',
  plan: null,
  session: null,
  week: null,
  checkedAt: null,
  costToday: null,
  source: null,
  statusLine: 'not-installed',
});

export const fallbackAgents: Readonly<Agents> = deepFreeze<Agents>({
  enabled: false,
  hooks: 'not-installed',
  listening: false,
  sessions: [],
});
