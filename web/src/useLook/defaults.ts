import defaults from './defaults.json';

// Shared records are frozen so that a page changing one by mistake fails
// loudly instead of quietly changing what every other component sees.
function deepFreeze(value) {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

// The core's defaults, value for value; defaults.json is the one copy, so a
// test can hold it against the core's own list.
export const defaultSettings = deepFreeze(defaults);

export const defaultCardOrder = deepFreeze([
  'weather',
  'usage',
  'agents',
  'playing',
  'rates',
  'upnext',
  'system',
]);

// Used outside the shell, or when the first look can't be had.
export const defaultLook = deepFreeze({
  settings: defaultSettings,
  systemTheme: 'dark',
  sunTheme: null,
});

// What the Claude cards show when the page runs outside the shell.
export const fallbackUsage = deepFreeze({
  state: 'off',
  plan: null,
  session: null,
  week: null,
  checkedAt: null,
  costToday: null,
  source: null,
  statusLine: 'not-installed',
});

export const fallbackAgents = deepFreeze({
  enabled: false,
  hooks: 'not-installed',
  listening: false,
  sessions: [],
});
