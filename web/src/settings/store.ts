import { defaultSettings } from '../useLook';
import type { LightOrDark, Look, Settings } from '../useLook';

export type NoticeKind = 'info' | 'error';
export interface Notice {
  readonly kind: NoticeKind;
  readonly text: string;
}

export const notices = {
  reset: { kind: 'info', text: 'Back to the defaults.' },
  rejected: { kind: 'error', text: 'That change didn’t apply, so it’s back as it was.' },
  hooks: {
    kind: 'error',
    text: 'Couldn’t add Mirevane’s hooks to Claude Code’s settings.json, so Claude Code sessions are still off.',
  },
  startupOn: { kind: 'error', text: 'Couldn’t add Mirevane to Windows startup.' },
  startupOff: { kind: 'error', text: 'Couldn’t take Mirevane out of Windows startup.' },
  statusLine: { kind: 'error', text: 'Couldn’t change Claude Code’s status line, so it’s still as it was.' },
} as const satisfies Record<string, Notice>;

export interface SettingsStoreState {
  readonly status: 'loading' | 'ready' | 'failed';
  // What the page shows (optimistic), and the record of the newest answer.
  readonly settings: Readonly<Settings>;
  readonly confirmed: Readonly<Settings>;
  readonly confirmedSeq: number;
  readonly systemTheme: LightOrDark;
  readonly sunTheme: LightOrDark | null;
  readonly pending: number;
  readonly latest: number;
  readonly notice: Notice | null;
  // The newest record the core has told of, by an answer or by a look from anywhere, and the
  // user's own changes still on their way. The next request sends `own` over `base`, so a
  // change made elsewhere while a request is out (the layer's Done, for one) isn't written back.
  readonly base: Readonly<Settings>;
  readonly own: Readonly<Partial<Settings>>;
  // The latest request's record: the notices compare the answer with it.
  readonly sent: Readonly<Settings>;
}

export type StoreAction =
  | { type: 'heard'; look: Readonly<Look> }
  | { type: 'load-failed' }
  | { type: 'retry' }
  | { type: 'sent'; seq: number; record: Readonly<Settings>; patch: Readonly<Partial<Settings>>; reset: boolean }
  | { type: 'answered'; seq: number; look: Readonly<Look> }
  | { type: 'rejected'; seq: number };

export const initialStoreState: SettingsStoreState = {
  status: 'loading',
  settings: defaultSettings,
  confirmed: defaultSettings,
  confirmedSeq: 0,
  systemTheme: 'dark',
  sunTheme: null,
  pending: 0,
  latest: 0,
  notice: null,
  base: defaultSettings,
  own: {},
  sent: defaultSettings,
};

// The whole record an update sends: the user's changes so far and this patch over the newest record.
export function recordFor(state: SettingsStoreState, patch: Readonly<Partial<Settings>>): Settings {
  return { ...state.base, ...state.own, ...patch };
}

// A reset sends the defaults, but never touches Windows startup.
export function resetRecord(state: SettingsStoreState): Settings {
  return { ...defaultSettings, startWithWindows: state.settings.startWithWindows };
}

function noticeFor(sent: Readonly<Settings>, before: Readonly<Settings>, got: Readonly<Settings>): Notice | null {
  if (sent.claudeAgents && !got.claudeAgents) return notices.hooks;
  if (sent.claudeStatusLine !== before.claudeStatusLine && got.claudeStatusLine !== sent.claudeStatusLine) {
    return notices.statusLine;
  }
  if (sent.startWithWindows !== before.startWithWindows && got.startWithWindows !== sent.startWithWindows) {
    return sent.startWithWindows ? notices.startupOn : notices.startupOff;
  }
  return null;
}

// Nothing of the user's is out any more: show what the core last told.
function settled(state: SettingsStoreState): SettingsStoreState {
  return { ...state, settings: state.base, own: {} };
}

export function storeReducer(state: SettingsStoreState, action: StoreAction): SettingsStoreState {
  switch (action.type) {
    case 'heard': {
      const { settings, systemTheme, sunTheme } = action.look;
      if (state.pending > 0) {
        return { ...state, systemTheme, sunTheme, base: settings, settings: { ...settings, ...state.own } };
      }
      return { ...state, status: 'ready', settings, confirmed: settings, base: settings, own: {}, systemTheme, sunTheme };
    }
    case 'load-failed':
      return state.status === 'loading' ? { ...state, status: 'failed' } : state;
    case 'retry':
      return { ...state, status: 'loading' };
    case 'sent':
      return {
        ...state,
        settings: action.record,
        own: action.reset ? action.record : { ...state.own, ...action.patch },
        sent: action.record,
        pending: state.pending + 1,
        latest: action.seq,
        notice: action.reset ? notices.reset : null,
      };
    case 'answered': {
      const { seq, look } = action;
      const before = state.confirmed;
      const newer = seq > state.confirmedSeq;
      let next: SettingsStoreState = {
        ...state,
        pending: Math.max(0, state.pending - 1),
        systemTheme: look.systemTheme,
        sunTheme: look.sunTheme,
        ...(newer ? { confirmed: look.settings, confirmedSeq: seq, base: look.settings } : {}),
      };
      if (seq === state.latest || next.pending === 0) next = settled(next);
      else next = { ...next, settings: { ...next.base, ...next.own } };
      if (seq === state.latest) {
        const notice = noticeFor(state.sent, before, look.settings);
        if (notice) next = { ...next, notice };
      }
      return next;
    }
    case 'rejected': {
      const next = { ...state, pending: Math.max(0, state.pending - 1) };
      if (action.seq === state.latest) return { ...settled(next), notice: notices.rejected };
      return next.pending === 0 ? settled(next) : next;
    }
  }
}
