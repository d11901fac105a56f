// The shapes of what the core sends, key for key as its serialisers write them. Times called
// "...At" or "since" are Unix milliseconds unless said otherwise.

export type ThemeChoice = 'system' | 'dusk' | 'morning' | 'sun';
export type Theme = 'dusk' | 'morning';
export type LightOrDark = 'light' | 'dark';
export type Container = 'glass' | 'bare' | 'liquid';
export type Shadow = 'soft' | 'deep' | 'off';
export type FontChoice = 'segoe' | 'cascadia' | 'bahnschrift';
export type WallpaperChoice = 'own' | 'tide' | 'dunes' | 'ridges' | 'sakura' | 'pine-lake';
export type Anchor = 'edges' | 'centre-16' | 'centre-21';
export type CardId = 'weather' | 'usage' | 'agents' | 'playing' | 'rates' | 'upnext' | 'system';

export interface Place {
  name: string;
  region: string;
  country: string;
  latitude: number;
  longitude: number;
}

export interface ClockAt {
  x: number;
  y: number;
}

// Every setting, in the core's order.
export interface Settings {
  container: Container;
  theme: ThemeChoice;
  accent: string; // "auto" or "#rrggbb"
  tint: string;
  ink: string;
  transparency: number;
  blur: number;
  ripple: number;
  radius: number;
  border: number;
  shadow: Shadow;
  spacing: number;
  font: FontChoice;
  clock24: boolean;
  seconds: boolean;
  wallpaper: WallpaperChoice;
  wallpaperDaily: boolean;
  wallpaperDay: string | null;
  claudeUsage: boolean;
  claudeAgents: boolean;
  claudePrivacy: boolean;
  claudeStatusLine: boolean;
  warnAt: number;
  nowPlaying: boolean;
  system: boolean;
  systemNetwork: boolean;
  focus: boolean;
  focusMinutes: number;
  focusNotify: boolean;
  weather: boolean;
  weatherPlace: Place | null;
  weatherUnit: 'c' | 'f';
  rates: boolean;
  ratesBase: string;
  ratesQuotes: string[];
  ratesAmount: number;
  upNext: boolean;
  icsUrl: string;
  anchor: Anchor;
  margin: number;
  railOrder: CardId[];
  compactCards: CardId[];
  clock: boolean;
  secondZone: string;
  secondZoneLabel: string;
  clockAt: ClockAt | null;
  clickThrough: boolean;
  hideFullscreen: boolean;
  peekHotkey: string;
  display: string | null;
  startWithWindows: boolean;
  autoUpdate: boolean;
}

// The `look` payload and the answer of get_look.
export interface Look {
  settings: Settings;
  systemTheme: LightOrDark;
  sunTheme: LightOrDark | null;
}

export interface WeatherNow {
  temp: number;
  code: number; // WMO weather interpretation code
  day: boolean;
}

export interface WeatherHour extends WeatherNow {
  at: string; // "07:00", the hour at the place
}

export interface Weather {
  state: 'off' | 'no-place' | 'loading' | 'ok' | 'offline';
  place: string | null;
  unit: 'c' | 'f';
  now: WeatherNow | null;
  high: number | null;
  low: number | null;
  hours: WeatherHour[];
  checkedAt: number | null;
}

export interface RateRow {
  quote: string;
  rate: number;
  week: number[]; // oldest first
  change: number; // percent
}

export interface Rates {
  state: 'off' | 'loading' | 'ok' | 'offline';
  base: string;
  rows: RateRow[];
  date: string | null; // YYYY-MM-DD
  checkedAt: number | null;
}

export interface UpNextEvent {
  title: string;
  start: number;
  end: number;
  allDay: boolean;
}

export interface UpNext {
  state: 'off' | 'no-feed' | 'loading' | 'ok' | 'offline';
  events: UpNextEvent[];
  checkedAt: number | null;
}

export type HookState = 'installed' | 'not-installed' | 'error';

export interface AgentSession {
  id: string;
  project: string;
  state: 'needs' | 'working' | 'done';
  doing: string | null;
  since: number;
  stale: boolean;
  subagents: number;
}

export interface Agents {
  enabled: boolean;
  hooks: HookState;
  listening: boolean;
  sessions: AgentSession[];
}

export interface UsageLimit {
  used: number; // percent
  resetsAt: string | null; // as the source gave it
}

export interface Usage {
  state: 'off' | 'loading' | 'ok' | 'signed-out' | 'error';
  plan: string | null;
  session: UsageLimit | null;
  week: UsageLimit | null;
  checkedAt: number | null;
  source: 'sign-in' | 'status-line' | null;
  costToday: number | null; // US dollars
  statusLine: HookState;
}

// The current track, or null for none.
export interface Track {
  title: string;
  artist: string;
  playing: boolean;
  cover: string | null; // a data URL
  positionMs: number;
  durationMs: number; // 0 when the player gives none
  atMs: number; // when positionMs held
}

export interface Volume {
  level: number; // percent
  muted: boolean;
  available: boolean;
}

export interface Stats {
  cpu: number;
  ram: number;
  ramUsedGb: number;
  ramTotalGb: number;
  gpu: number | null;
}

export interface NetworkStatus {
  online: boolean;
  latencyMs: number | null;
  vpn: boolean;
}

export interface Updates {
  version: string;
  status: 'idle' | 'checking' | 'upToDate' | 'ready' | 'error';
  available: string | null;
  checkedAt: number | null;
  failed: 'check' | 'install' | null;
}

export interface Peek {
  status: 'on' | 'off' | 'taken';
}

export interface Display {
  id: string;
  name: string | null;
  width: number;
  height: number;
  primary: boolean;
  position: 'primary' | 'left' | 'right' | 'above' | 'below';
  connected: boolean;
}

export interface HitRegion {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The wallpaper as the layer page draws it, or null for none.
export interface WallpaperInfo {
  url: string;
  version: number;
  fit: 'fill' | 'fit' | 'stretch' | 'tile' | 'center' | 'span';
  background: string; // "#rrggbb"
  area: Area;
}
