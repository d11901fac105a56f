import { describe, expect, it } from 'vitest';
import type { Usage } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { planName, usageView } from './usage';

// Local times, so the rows hold in whatever zone the tests run in. Friday 12 December 2025, 10:00.
const now = new Date(2025, 11, 12, 10, 0).getTime();
const MIN = 60_000;
const iso = (ms: number) => new Date(ms).toISOString();
const settings = someSettings({ warnAt: 80, clock24: false, claudeStatusLine: false });

function usage(patch: Partial<Usage>): Usage {
  return {
    state: 'ok',
    plan: 'Claude Max',
    session: null,
    week: null,
    checkedAt: now,
    source: 'sign-in',
    costToday: null,
    statusLine: 'not-installed',
    ...patch,
  };
}

describe('usageView limits', () => {
  it.each([
    ['below warnAt', 79, now + 90 * MIN, 'ink', 'Max', '79%', 'Resets in 1 h 30 m'],
    ['at warnAt', 80, now + 90 * MIN, 'warn', 'Near limit', '80%', 'Resets in 1 h 30 m'],
    ['full, back today', 100, now + 90 * MIN, 'crit', 'Limit reached', '100%', 'Back at 11:30 am'],
    ['over 100 clamps', 130, now + 90 * MIN, 'crit', 'Limit reached', '100%', 'Back at 11:30 am'],
    ['half a minute ahead', 10, now + 30_000, 'ink', 'Max', '10%', 'Resets in 1 m'],
    ['three days ahead', 10, new Date(2025, 11, 15, 9, 0).getTime(), 'ink', 'Max', '10%', 'Resets Mon 9:00 am'],
    ['full, three days ahead', 100, new Date(2025, 11, 15, 9, 0).getTime(), 'crit', 'Limit reached', '100%', 'Back Mon 9:00 am'],
  ])('%s', (_name, used, reset, tone, head, text, note) => {
    const view = usageView(usage({ session: { used, resetsAt: iso(reset) } }), settings, now);
    expect(view.limits).toHaveLength(1);
    expect(view.limits[0]).toMatchObject({ label: 'Session', tone, text, note });
    expect(view.head).toBe(head);
    expect(view.headTone).toBe(tone === 'ink' ? 'dim' : tone);
  });

  it('shortens the note for the compact bars and words the summary', () => {
    const view = usageView(
      usage({ session: { used: 42, resetsAt: iso(now + 90 * MIN) }, week: { used: 10, resetsAt: null } }),
      settings,
      now,
    );
    expect(view.limits.map((l) => [l.label, l.brief, l.note])).toEqual([
      ['Session', 'in 1 h 30 m', 'Resets in 1 h 30 m'],
      ['Week', null, null],
    ]);
    expect(view.summary).toBe('Session 42 percent used, week 10 percent used');
  });

  it.each([
    ['a used that is not a number', { used: Number.NaN, resetsAt: null }],
    ['a used of the wrong type', { used: '50' as unknown as number, resetsAt: null }],
    ['a window that has reset', { used: 50, resetsAt: iso(now - MIN) }],
    ['a window resetting right now', { used: 50, resetsAt: iso(now) }],
  ])('leaves out %s', (_name, session) => {
    const view = usageView(usage({ session }), settings, now);
    expect(view.limits).toEqual([]);
    expect(view.message).toBe('No limits running right now.');
    expect(view.extra).toBeNull();
  });

  it('keeps a window whose reset cannot be read, without a note', () => {
    const view = usageView(usage({ week: { used: 30, resetsAt: 'soon' } }), settings, now);
    expect(view.limits[0]).toMatchObject({ label: 'Week', text: '30%', note: null });
  });
});

describe('usageView states', () => {
  const session = { used: 42, resetsAt: iso(now + 90 * MIN) };
  it.each([
    ['no payload', null, 'loading', 'Checking…', null, 'Checking usage'],
    ['loading', usage({ state: 'loading' }), 'loading', 'Checking…', null, 'Checking usage'],
    [
      'signed out',
      usage({ state: 'signed-out', plan: ' claude  Pro ' }),
      'signed-out',
      'Pro',
      'Sign in to Claude Code, or read usage from its status line in Settings.',
      '',
    ],
    ['error with a reading', usage({ state: 'error', session, checkedAt: now - 5 * MIN }), 'error', 'Max', 'Last checked 5 m ago', 'Session 42 percent used'],
    [
      'error without a reading',
      usage({ state: 'error', session, checkedAt: null }),
      'error',
      'Max',
      'Couldn’t check usage. Trying again in a few minutes.',
      'Session 42 percent used',
    ],
  ])('%s', (_name, payload, state, head, message, summary) => {
    const view = usageView(payload, settings, now);
    expect([view.state, view.head, view.message, view.summary]).toEqual([state, head, message, summary]);
  });

  it('shows placeholders while loading', () => {
    expect(usageView(null, settings, now).limits.map((l) => [l.label, l.text, l.used])).toEqual([
      ['Session', '–', null],
      ['Week', '–', null],
    ]);
  });

  it('waits for the status line only when it is on and installed', () => {
    const payload = usage({ state: 'signed-out', statusLine: 'installed' });
    const on = someSettings({ ...settings, claudeStatusLine: true });
    expect(usageView(payload, on, now).message).toBe('Waiting for Claude Code’s status line…');
    expect(usageView(payload, settings, now).message).toMatch(/^Sign in/);
  });

  it('notes the age of an ok reading only past 15 minutes', () => {
    expect(usageView(usage({ session, checkedAt: now - 15 * MIN }), settings, now).age).toBeNull();
    expect(usageView(usage({ session, checkedAt: now - 16 * MIN }), settings, now).age).toBe('Updated 16 m ago');
  });

  it('is off when the payload is off', () => {
    expect(usageView(usage({ state: 'off' }), settings, now).state).toBe('off');
  });
});

describe('usageView extra line', () => {
  // The session started at 8:00 and resets at 13:00; read at 10:00 with 40 % used, full at 13:00 at
  // this pace, which is not before the reset.
  const start = new Date(2025, 11, 12, 8, 0).getTime();
  const reset = start + 300 * MIN;
  it.each([
    ['no spend below a cent', { costToday: 0.004, session: { used: 40, resetsAt: iso(reset) } }, null],
    ['spend in dollars', { costToday: 12.5, session: { used: 40, resetsAt: iso(reset) } }, '$12.50 today'],
    ['spend that is not a number', { costToday: Number.NaN, session: { used: 40, resetsAt: iso(reset) } }, null],
    ['pace at 50 %', { session: { used: 50, resetsAt: iso(reset) } }, 'Full by 12:00 pm at this pace'],
    ['spend and pace', { costToday: 3, session: { used: 50, resetsAt: iso(reset) } }, '$3.00 today · Full by 12:00 pm at this pace'],
    ['no pace below 5 %', { session: { used: 4, resetsAt: iso(reset) } }, null],
    ['no pace at 100 %', { session: { used: 99.6, resetsAt: iso(reset) } }, null],
    // Read 20 minutes into the window: under a tenth of its 5 hours.
    ['no pace early in the window', { session: { used: 50, resetsAt: iso(now + 280 * MIN) } }, null],
    ['no pace without a reading time', { checkedAt: null, session: { used: 50, resetsAt: iso(reset) } }, null],
    ['no spend without a limit', { costToday: 12.5 }, null],
  ])('%s', (_name, patch, extra) => {
    expect(usageView(usage(patch as Partial<Usage>), settings, now).extra).toBe(extra);
  });

  it('names the day of a forecast that falls on another day and takes the earliest window', () => {
    // The week began Monday 8 December 10:00; 80 % four days in projects to Saturday 10:00.
    const weekReset = new Date(2025, 11, 15, 10, 0).getTime();
    const view = usageView(usage({ week: { used: 80, resetsAt: iso(weekReset) } }), settings, now);
    expect(view.extra).toBe('Full by Sat 10:00 am at this pace');
    const both = usageView(
      usage({ week: { used: 80, resetsAt: iso(weekReset) }, session: { used: 50, resetsAt: iso(reset) } }),
      settings,
      now,
    );
    expect(both.extra).toBe('Full by 12:00 pm at this pace');
  });
});

describe('planName', () => {
  it.each([
    ['Claude Max', 'Max'],
    ['claude   pro ', 'pro'],
    ['Team', 'Team'],
    [null, ''],
  ])('%s', (plan, name) => expect(planName(plan)).toBe(name));
});
