import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../useLook';
import type { LightOrDark, Look, Settings } from '../useLook';
import {
  initialStoreState,
  notices,
  recordFor,
  resetRecord,
  storeReducer,
  type SettingsStoreState,
  type StoreAction,
} from './store';

const S0: Settings = { ...defaultSettings, blur: 20, claudeAgents: false, startWithWindows: true };
const look = (patch: Partial<Settings> = {}, systemTheme: LightOrDark = 'dark', sunTheme: LightOrDark | null = null): Look => ({
  settings: { ...S0, ...patch },
  systemTheme,
  sunTheme,
});
const ready = storeReducer(initialStoreState, { type: 'heard', look: look() });

const run = (state: SettingsStoreState, ...actions: StoreAction[]) => actions.reduce(storeReducer, state);
// What the hook does for update(patch): the record, then "sent".
const send = (state: SettingsStoreState, seq: number, patch: Partial<Settings>): SettingsStoreState =>
  storeReducer(state, { type: 'sent', seq, record: recordFor(state, patch), patch, reset: false });
const sendReset = (state: SettingsStoreState, seq: number): SettingsStoreState =>
  storeReducer(state, { type: 'sent', seq, record: resetRecord(state), patch: {}, reset: true });
const answer = (seq: number, patch: Partial<Settings>, systemTheme: LightOrDark = 'dark'): StoreAction => ({
  type: 'answered',
  seq,
  look: look(patch, systemTheme),
});

describe('settings store reducer', () => {
  it('starts loading on the defaults', () => {
    expect(initialStoreState).toMatchObject({
      status: 'loading',
      settings: defaultSettings,
      confirmed: defaultSettings,
      confirmedSeq: 0,
      systemTheme: 'dark',
      sunTheme: null,
      pending: 0,
      latest: 0,
      notice: null,
    });
  });

  it('takes a look whole when nothing is pending', () => {
    const state = storeReducer(ready, { type: 'heard', look: look({ blur: 5 }, 'light', 'dark') });
    expect(state).toMatchObject({ status: 'ready', systemTheme: 'light', sunTheme: 'dark' });
    expect(state.settings.blur).toBe(5);
    expect(state.confirmed.blur).toBe(5);
  });

  it('takes only the themes of the echo of a pending request', () => {
    const sent = send(ready, 1, { blur: 30 });
    const state = storeReducer(sent, { type: 'heard', look: look({ blur: 20 }, 'light') });
    expect(state.systemTheme).toBe('light');
    expect(state.settings.blur).toBe(30);
    expect(state.confirmed.blur).toBe(20);
    expect(state.pending).toBe(1);
  });

  it('fails, and tries again, while loading', () => {
    const failed = storeReducer(initialStoreState, { type: 'load-failed' });
    expect(failed.status).toBe('failed');
    expect(storeReducer(failed, { type: 'retry' }).status).toBe('loading');
    expect(storeReducer(ready, { type: 'load-failed' }).status).toBe('ready');
    expect(run(failed, { type: 'retry' }, { type: 'heard', look: look() }).status).toBe('ready');
  });

  it('shows a sent record at once and counts it', () => {
    const state = send({ ...ready, notice: notices.rejected }, 1, { blur: 31 });
    expect(state).toMatchObject({ pending: 1, latest: 1, notice: null });
    expect(state.settings).toEqual({ ...S0, blur: 31 });
  });

  it('settles on the latest answer, with the record the core kept', () => {
    const state = run(send(ready, 1, { blur: 31 }), answer(1, { blur: 30 }, 'light'));
    expect(state).toMatchObject({ pending: 0, confirmedSeq: 1, systemTheme: 'light', notice: null });
    expect(state.settings.blur).toBe(30);
    expect(state.confirmed.blur).toBe(30);
  });

  it('A then B: the answer to A does not undo B on screen, and the answer to B decides', () => {
    const a = send(ready, 1, { blur: 1 });
    const b = send(a, 2, { radius: 2 });
    expect(b.settings).toMatchObject({ blur: 1, radius: 2 });
    const afterA = storeReducer(b, answer(1, { blur: 1, claudeAgents: false }));
    expect(afterA).toMatchObject({ pending: 1, confirmedSeq: 1, notice: null });
    expect(afterA.settings).toMatchObject({ blur: 1, radius: 2 });
    const afterB = storeReducer(afterA, answer(2, { blur: 1, radius: 3 }));
    expect(afterB).toMatchObject({ pending: 0, confirmedSeq: 2 });
    expect(afterB.settings).toMatchObject({ blur: 1, radius: 3 });
  });

  it('an older answer after the latest changes nothing but the count', () => {
    const b = send(send(ready, 1, { blur: 1 }), 2, { radius: 2 });
    const afterB = storeReducer(b, answer(2, { blur: 1, radius: 2 }));
    expect(afterB.pending).toBe(1);
    expect(afterB.settings).toMatchObject({ blur: 1, radius: 2 });
    const afterA = storeReducer(afterB, answer(1, { blur: 1, radius: S0.radius }));
    expect(afterA).toMatchObject({ pending: 0, confirmedSeq: 2 });
    expect(afterA.settings).toMatchObject({ blur: 1, radius: 2 });
  });

  it('only the latest answer raises a notice', () => {
    const b = send(send(ready, 1, { claudeAgents: true }), 2, { blur: 3 });
    const afterA = storeReducer(b, answer(1, { claudeAgents: false }));
    expect(afterA.notice).toBeNull();
  });

  it('a rejected latest request goes back to the confirmed record with its notice', () => {
    const state = run(send(ready, 1, { blur: 33 }), { type: 'rejected', seq: 1 });
    expect(state).toMatchObject({ pending: 0, notice: notices.rejected });
    expect(state.settings).toEqual(S0);
  });

  it('a rejected older request goes back only once nothing is pending', () => {
    const b = send(send(ready, 1, { blur: 1 }), 2, { radius: 2 });
    const stillOut = storeReducer(b, { type: 'rejected', seq: 1 });
    expect(stillOut).toMatchObject({ pending: 1, notice: null });
    expect(stillOut.settings).toMatchObject({ blur: 1, radius: 2 });
    const afterB = storeReducer(b, answer(2, { blur: 1, radius: 2 }));
    const last = storeReducer(afterB, { type: 'rejected', seq: 1 });
    expect(last).toMatchObject({ pending: 0, notice: null });
    expect(last.settings).toMatchObject({ blur: 1, radius: 2 });
  });

  it('never counts below nothing pending', () => {
    expect(storeReducer(ready, answer(7, {})).pending).toBe(0);
    expect(storeReducer(ready, { type: 'rejected', seq: 7 }).pending).toBe(0);
  });

  const noticeCases: Array<{ name: string; from?: Partial<Settings>; patch: Partial<Settings>; got: Partial<Settings>; notice: unknown }> = [
    { name: 'hooks refused', patch: { claudeAgents: true }, got: { claudeAgents: false }, notice: notices.hooks },
    { name: 'hooks added', patch: { claudeAgents: true }, got: { claudeAgents: true }, notice: null },
    {
      name: 'status line kept off',
      patch: { claudeStatusLine: true },
      got: { claudeStatusLine: false },
      notice: notices.statusLine,
    },
    {
      name: 'status line kept on',
      from: { claudeStatusLine: true },
      patch: { claudeStatusLine: false },
      got: { claudeStatusLine: true },
      notice: notices.statusLine,
    },
    {
      name: 'startup off refused',
      patch: { startWithWindows: false },
      got: { startWithWindows: true },
      notice: notices.startupOff,
    },
    {
      name: 'startup on refused',
      from: { startWithWindows: false },
      patch: { startWithWindows: true },
      got: { startWithWindows: false },
      notice: notices.startupOn,
    },
    { name: 'startup unchanged and off', from: { startWithWindows: false }, patch: { blur: 2 }, got: {}, notice: null },
    {
      name: 'hooks come before the status line and startup',
      patch: { claudeAgents: true, claudeStatusLine: true, startWithWindows: false },
      got: { claudeAgents: false, claudeStatusLine: false, startWithWindows: true },
      notice: notices.hooks,
    },
    {
      name: 'the status line comes before startup',
      patch: { claudeStatusLine: true, startWithWindows: false },
      got: { claudeStatusLine: false, startWithWindows: true },
      notice: notices.statusLine,
    },
  ];
  for (const c of noticeCases) {
    it(`notice: ${c.name}`, () => {
      const start = storeReducer(ready, { type: 'heard', look: look(c.from) });
      const state = storeReducer(send(start, 1, c.patch), answer(1, { ...c.from, ...c.got }));
      expect(state.notice).toEqual(c.notice);
      expect(state.settings).toEqual(look({ ...c.from, ...c.got }).settings);
    });
  }

  it('the status line notice compares with the record confirmed before the answer', () => {
    // A earlier turned the status line on and was confirmed; B sends it unchanged, so its
    // answer with the line off is not B's failure.
    const a = run(send(ready, 1, { claudeStatusLine: true }), answer(1, { claudeStatusLine: true }));
    const b = run(send(a, 2, { blur: 4 }), answer(2, { claudeStatusLine: false, blur: 4 }));
    expect(b.notice).toBeNull();
  });

  it('a notice stays until the next change', () => {
    const failed = run(send(ready, 1, { claudeAgents: true }), answer(1, { claudeAgents: false }));
    expect(failed.notice).toEqual(notices.hooks);
    expect(storeReducer(failed, { type: 'heard', look: look() }).notice).toEqual(notices.hooks);
    expect(send(failed, 2, { blur: 1 }).notice).toBeNull();
  });

  it('a reset keeps Windows startup and says so until the next change', () => {
    const start = run(send(ready, 1, { startWithWindows: false, blur: 9 }), answer(1, { startWithWindows: false, blur: 9 }));
    const resetting = sendReset(start, 2);
    expect(resetting.settings).toEqual({ ...defaultSettings, startWithWindows: false });
    expect(resetting.notice).toEqual(notices.reset);
    const answered = storeReducer(resetting, {
      type: 'answered',
      seq: 2,
      look: { settings: { ...defaultSettings, startWithWindows: false }, systemTheme: 'dark', sunTheme: null },
    });
    expect(answered.notice).toEqual(notices.reset);
    expect(answered.settings).toEqual({ ...defaultSettings, startWithWindows: false });
    expect(send(answered, 3, { blur: 2 }).notice).toBeNull();
  });

  it('a change made elsewhere while requests are out is kept by the next request', () => {
    // A slider drag: two requests out, then the layer's Done pushes a new rail order.
    const elsewhere: Settings['railOrder'] = ['system', 'weather', 'usage', 'agents', 'playing', 'rates', 'upnext'];
    let state = send(ready, 1, { blur: 10 });
    state = storeReducer(state, { type: 'heard', look: look({ blur: 10 }) });
    state = storeReducer(state, answer(1, { blur: 10 }));
    state = send(state, 2, { blur: 11 });
    state = storeReducer(state, { type: 'heard', look: look({ blur: 10, railOrder: elsewhere }) });
    expect(state.settings).toMatchObject({ blur: 11, railOrder: elsewhere });
    state = send(state, 3, { blur: 12 });
    expect(state.sent).toMatchObject({ blur: 12, railOrder: elsewhere });
    state = storeReducer(state, answer(2, { blur: 11, railOrder: elsewhere }));
    expect(state.settings).toMatchObject({ blur: 12, railOrder: elsewhere });
    state = storeReducer(state, answer(3, { blur: 12, railOrder: elsewhere }));
    expect(state.pending).toBe(0);
    expect(state.settings).toMatchObject({ blur: 12, railOrder: elsewhere });
  });

  it('a rejected request after a change made elsewhere shows that change, not the older answer', () => {
    const elsewhere: Settings['railOrder'] = ['usage', 'weather', 'agents', 'playing', 'rates', 'upnext', 'system'];
    let state = send(ready, 1, { blur: 10 });
    state = storeReducer(state, { type: 'heard', look: look({ railOrder: elsewhere }) });
    state = storeReducer(state, { type: 'rejected', seq: 1 });
    expect(state.settings).toEqual(look({ railOrder: elsewhere }).settings);
    expect(state.notice).toEqual(notices.rejected);
    expect(recordFor(state, { radius: 1 })).toMatchObject({ blur: S0.blur, radius: 1, railOrder: elsewhere });
  });
});
