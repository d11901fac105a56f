// The focus timer lives in the page, on the page's monotonic clock; the core only hears about deadlines.

export type FocusStatus = 'ready' | 'running' | 'paused' | 'done';

export interface FocusState {
  status: FocusStatus;
  lengthMs: number; // the next period
  roundMs: number; // the current period
  leftMs: number; // when the period last started, resumed or paused
  since: number; // running: when it started or resumed; done: when it ended; else 0
}

export type FocusAction =
  | { type: 'start' | 'pause' | 'resume' | 'tick' | 'reset' | 'again' }
  | { type: 'setLength'; minutes: unknown };

export interface FocusView {
  status: FocusStatus;
  time: string;
  button: { action: 'start' | 'pause' | 'resume' | 'again'; text: string };
}

// What the core is told: a deadline from now in whole milliseconds, or null to disarm.
export interface FocusCall {
  endsInMs: number | null;
  minutes: number;
}

const DONE_SHOWN_MS = 60_000;

export function periodMs(minutes: unknown): number {
  const rounded = typeof minutes === 'number' && Number.isFinite(minutes) ? Math.round(minutes / 5) * 5 : 25;
  return Math.min(90, Math.max(5, rounded)) * 60_000;
}

export function readyFocus(lengthMs: number): FocusState {
  return { status: 'ready', lengthMs, roundMs: lengthMs, leftMs: lengthMs, since: 0 };
}

export function timeLeft(state: FocusState, now: number): number {
  return state.status === 'running' ? Math.max(0, state.leftMs - Math.max(0, now - state.since)) : state.leftMs;
}

export function settleFocus(state: FocusState, now: number): FocusState {
  let settled = state;
  if (settled.status === 'running' && timeLeft(settled, now) === 0) {
    settled = { ...settled, status: 'done', leftMs: 0, since: settled.since + settled.leftMs };
  }
  // A period that ended over a minute ago (the page was hidden) goes straight back to ready.
  if (settled.status === 'done' && now - settled.since >= DONE_SHOWN_MS) return readyFocus(settled.lengthMs);
  return settled;
}

export function focusReducer(state: FocusState, action: FocusAction, now: number): FocusState {
  const s = settleFocus(state, now);
  switch (action.type) {
    case 'start':
      return s.status === 'ready' ? { ...s, status: 'running', leftMs: s.lengthMs, since: now } : s;
    case 'pause':
      return s.status === 'running' ? { ...s, status: 'paused', leftMs: timeLeft(s, now), since: 0 } : s;
    case 'resume':
      return s.status === 'paused' ? { ...s, status: 'running', since: now } : s;
    case 'again':
      return s.status === 'done'
        ? { ...s, status: 'running', roundMs: s.lengthMs, leftMs: s.lengthMs, since: now }
        : s;
    case 'reset':
      return readyFocus(s.lengthMs);
    case 'setLength': {
      const lengthMs = periodMs(action.minutes);
      // A period under way keeps its length; the new one applies from the next.
      return s.status === 'ready' ? readyFocus(lengthMs) : { ...s, lengthMs };
    }
    case 'tick':
      return s;
  }
}

const BUTTONS = {
  ready: { action: 'start', text: 'Start' },
  running: { action: 'pause', text: 'Pause' },
  paused: { action: 'resume', text: 'Resume' },
  done: { action: 'again', text: 'Again' },
} as const;

export function focusTimeText(state: FocusState, now: number): string {
  if (state.status === 'done') return 'Done';
  const seconds = Math.ceil(timeLeft(state, now) / 1000);
  return `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`;
}

export function focusView(state: FocusState, now: number): FocusView {
  const s = settleFocus(state, now);
  return { status: s.status, time: focusTimeText(s, now), button: BUTTONS[s.status] };
}

// Milliseconds until the next tick, landing on the countdown's whole seconds; null when nothing ticks.
export function nextTickMs(state: FocusState, now: number): number | null {
  if (state.status === 'done') return Math.max(0, Math.ceil(state.since + DONE_SHOWN_MS - now));
  if (state.status !== 'running') return null;
  const left = timeLeft(state, now);
  if (left === 0) return 0;
  return Math.ceil(left % 1000) || 1000;
}

function deadline(state: FocusState): number | null {
  return state.status === 'running' ? state.since + state.leftMs : null;
}

// The call a state change needs, or null. Running into done sends nothing: the core reaches
// the same deadline by itself.
export function focusCall(before: FocusState, after: FocusState, now: number): FocusCall | null {
  if (before.status === after.status && deadline(before) === deadline(after)) return null;
  if (before.status === 'running' && after.status === 'done') return null;
  const minutes = after.roundMs / 60_000;
  return after.status === 'running'
    ? { endsInMs: Math.ceil(timeLeft(after, now)), minutes }
    : { endsInMs: null, minutes };
}
