import { describe, expect, it } from 'vitest';
import {
  focusCall,
  focusReducer,
  focusView,
  nextTickMs,
  periodMs,
  readyFocus,
  type FocusAction,
  type FocusState,
} from './focus';

const MIN = 60_000;
const act = (state: FocusState, type: Exclude<FocusAction['type'], 'setLength'>, now: number) =>
  focusReducer(state, { type }, now);

describe('periodMs', () => {
  it.each([
    [25, 25],
    [7, 5],
    [8, 10],
    [93, 90],
    [0, 5],
    [Number.NaN, 25],
    ['40', 25],
  ])('%s minutes', (minutes, expected) => expect(periodMs(minutes)).toBe(expected * MIN));
});

describe('focusReducer and what it tells the core', () => {
  it('starts at 25 minutes and counts down on whole seconds', () => {
    const ready = readyFocus(periodMs(25));
    const t0 = 1000.3;
    const running = act(ready, 'start', t0);
    expect(focusCall(ready, running, t0)).toEqual({ endsInMs: 1_500_000, minutes: 25 });
    expect(focusView(running, t0)).toMatchObject({ time: '25:00', button: { action: 'pause', text: 'Pause' } });
    expect(nextTickMs(running, t0)).toBe(1000);
    expect(focusView(running, t0 + 1).time).toBe('25:00');
    expect(nextTickMs(running, t0 + 1)).toBe(999);
    expect(focusView(running, t0 + 1000).time).toBe('24:59');
    expect(focusView(running, t0 + 25 * MIN - 1).time).toBe('00:01');
  });

  it('resumes with at most the time left when paused', () => {
    const left = 12 * MIN + 34_400;
    const start = 5_000;
    const running = act(readyFocus(periodMs(25)), 'start', start);
    const pausedAt = start + 25 * MIN - left + 0.3;
    const paused = act(running, 'pause', pausedAt);
    expect(focusCall(running, paused, pausedAt)).toEqual({ endsInMs: null, minutes: 25 });
    expect(nextTickMs(paused, pausedAt + 5000)).toBeNull();
    const resumed = act(paused, 'resume', 900_000);
    const call = focusCall(paused, resumed, 900_000);
    expect(call?.endsInMs).toBeLessThanOrEqual(754_400);
    expect(call?.endsInMs).toBeGreaterThan(754_399);
    expect(focusView(resumed, 900_000).time).toBe('12:35'); // rounded up to whole seconds
  });

  it('ends with Done and no call, then returns to ready after a minute and disarms', () => {
    const running = act(readyFocus(periodMs(5)), 'start', 0);
    const end = 5 * MIN;
    const done = act(running, 'tick', end + 10);
    expect(done).toMatchObject({ status: 'done', since: end, leftMs: 0 });
    expect(focusCall(running, done, end + 10)).toBeNull();
    expect(focusView(done, end + 10)).toMatchObject({ time: 'Done', button: { action: 'again', text: 'Again' } });
    expect(nextTickMs(done, end + 10)).toBe(MIN - 10);
    const ready = act(done, 'tick', end + MIN);
    expect(ready).toEqual(readyFocus(5 * MIN));
    expect(focusCall(done, ready, end + MIN)).toEqual({ endsInMs: null, minutes: 5 });
    expect(focusView(ready, end + MIN)).toMatchObject({ time: '05:00', button: { action: 'start', text: 'Start' } });
  });

  it('goes straight back to ready, disarming, when a tick comes over a minute after the end', () => {
    // A hidden page's timers stall; the first tick after it shows again must not flash "Done".
    const running = act(readyFocus(periodMs(25)), 'start', 0);
    const late = 25 * MIN + 2 * MIN;
    const ready = act(running, 'tick', late);
    expect(ready).toEqual(readyFocus(25 * MIN));
    expect(focusView(running, late)).toMatchObject({ time: '25:00', button: { action: 'start' } });
    expect(focusCall(running, ready, late)).toEqual({ endsInMs: null, minutes: 25 });
  });

  it('runs again from done with the current length', () => {
    const done = { ...readyFocus(periodMs(40)), status: 'done' as const, roundMs: 25 * MIN, leftMs: 0, since: 100 };
    const again = act(done, 'again', 200);
    expect(again).toMatchObject({ status: 'running', roundMs: 40 * MIN, leftMs: 40 * MIN, since: 200 });
    expect(focusCall(done, again, 200)).toEqual({ endsInMs: 40 * MIN, minutes: 40 });
  });

  it('applies a new length to a running period only after it', () => {
    const running = act(readyFocus(periodMs(25)), 'start', 0);
    const longer = focusReducer(running, { type: 'setLength', minutes: 40 }, 1000);
    expect(focusCall(running, longer, 1000)).toBeNull();
    expect(focusView(longer, 1000).time).toBe('24:59');
    const reset = act(longer, 'reset', 2000);
    expect(focusView(reset, 2000).time).toBe('40:00');
    expect(focusCall(longer, reset, 2000)).toEqual({ endsInMs: null, minutes: 40 });
    expect(focusReducer(readyFocus(periodMs(25)), { type: 'setLength', minutes: 93 }, 0)).toEqual(readyFocus(90 * MIN));
  });

  it.each([
    ['pause while ready', readyFocus(periodMs(25)), 'pause'],
    ['resume while ready', readyFocus(periodMs(25)), 'resume'],
    ['again while ready', readyFocus(periodMs(25)), 'again'],
    ['reset while ready', readyFocus(periodMs(25)), 'reset'],
    ['start while running', { ...readyFocus(periodMs(25)), status: 'running', since: 0 }, 'start'],
  ] as const)('leaves the state alone and sends nothing: %s', (_name, state, type) => {
    const after = act(state as FocusState, type, 10);
    expect(after).toEqual(state);
    expect(focusCall(state as FocusState, after, 10)).toBeNull();
  });
});
