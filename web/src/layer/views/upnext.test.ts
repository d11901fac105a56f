import { describe, expect, it } from 'vitest';
import type { UpNext, UpNextEvent } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { dayWord, eventRelative, eventTime, upNextView } from './upnext';

// Local times, so the rows hold in whatever zone the tests run in. Friday 12 December 2025.
const at = (day: number, h: number, m = 0) => new Date(2025, 11, day, h, m).getTime();
const now = at(12, 8, 40);
const timed = (start: number, end: number, title = 'Stand-up'): UpNextEvent => ({ title, start, end, allDay: false });
const allDay = (start: number, end: number, title = 'Holiday'): UpNextEvent => ({ title, start, end, allDay: true });
const h12 = someSettings({ clock24: false });

describe('day words', () => {
  it.each([
    [at(12, 23, 59), 'Today', 'today'],
    [at(13, 0, 0), 'Tomorrow', 'tomorrow'],
    [at(14, 9), 'Sun', 'Sun'],
    [at(18, 9), 'Thu', 'Thu'],
    [at(19, 9), 'Fri 19 Dec', 'Fri 19 Dec'],
    [at(11, 9), 'Thu 11 Dec', 'Thu 11 Dec'],
  ])('%s', (time, word, inSentence) => {
    expect(dayWord(now, time)).toBe(word);
    expect(dayWord(now, time, true)).toBe(inSentence);
  });
});

describe('event time and relative texts', () => {
  it.each([
    ['one hour this morning', timed(at(12, 9), at(12, 10)), false, '9:00–10:00 am', 'in 20 m'],
    ['across noon', timed(at(12, 11), at(12, 13)), false, '11:00 am–1:00 pm', 'in 2 h 20 m'],
    ['24-hour clock', timed(at(12, 11), at(12, 13)), true, '11:00–13:00', 'in 2 h 20 m'],
    ['over twelve hours, both ends after noon', timed(at(12, 13), at(13, 12, 30)), false, '1:00 pm–12:30 pm', 'in 4 h 20 m'],
    ['no length', timed(at(12, 9), at(12, 9)), false, '9:00 am', 'in 20 m'],
    ['past midnight, long', timed(at(12, 20), at(13, 21)), false, '8:00 pm – tomorrow 9:00 pm', 'in 11 h 20 m'],
    ['started yesterday, ends today', timed(at(11, 22), at(12, 9)), false, 'Until 9:00 am', 'now · 20 m left'],
    ['started yesterday, ends tomorrow', timed(at(11, 22), at(13, 9)), false, 'Until tomorrow 9:00 am', 'now · until tomorrow'],
    ['tomorrow, far', timed(at(13, 15), at(13, 16)), false, 'Tomorrow 3:00 pm', 'tomorrow'],
    ['in four days', timed(at(16, 15), at(16, 16)), false, 'Tue 3:00 pm', 'in 4 days'],
    ['all day today and tomorrow', allDay(at(12, 0), at(14, 0)), false, 'All day · until tomorrow', 'today'],
    ['all day today', allDay(at(12, 0), at(13, 0)), false, 'All day', 'today'],
    ['all day tomorrow', allDay(at(13, 0), at(14, 0)), false, 'Tomorrow · all day', 'tomorrow'],
    ['all day in three days', allDay(at(15, 0), at(16, 0)), false, 'Mon · all day', 'in 3 days'],
  ])('%s', (_name, event, clock24, time, relative) => {
    expect(eventTime(event, now, clock24)).toBe(time);
    expect(eventRelative(event, now)).toBe(relative);
  });

  it('counts an early start tomorrow within six hours in hours, not as tomorrow', () => {
    const late = at(12, 22, 0);
    const event = timed(late + 200 * 60_000, late + 260 * 60_000);
    expect(eventRelative(event, late)).toBe('in 3 h 20 m');
  });
});

describe('upNextView', () => {
  const payload = (patch: Partial<UpNext>): UpNext => ({ state: 'ok', events: [], checkedAt: now, ...patch });

  it('shows the first three events still to come with their tones', () => {
    const events = [
      timed(at(12, 7), at(12, 8)), // over
      allDay(at(12, 0), at(13, 0), 'Birthday'),
      timed(at(12, 9), at(12, 10), '  '),
      timed(at(12, 11), at(12, 12), 'Lunch'),
      timed(at(12, 14), at(12, 15), 'Fourth'),
    ];
    const view = upNextView(payload({ events }), h12, now);
    expect(view.rows.map((r) => [r.title, r.tone])).toEqual([
      ['Birthday', 'later'],
      ['(No title)', 'next'],
      ['Lunch', 'later'],
    ]);
    expect(view.message).toBeNull();
  });

  it('marks what is happening now and then no next', () => {
    const view = upNextView(payload({ events: [timed(at(12, 8), at(12, 9)), timed(at(12, 10), at(12, 11))] }), h12, now);
    expect(view.rows.map((r) => r.tone)).toEqual(['now', 'later']);
  });

  it.each([
    ['an end before the start', timed(at(12, 10), at(12, 9)), ['10:00 am']],
    ['times that are not numbers', timed(Number.NaN, at(12, 9)), []],
    ['a past point in time', timed(at(12, 8), at(12, 8)), []],
    ['a title of the wrong type', { ...timed(at(12, 9), at(12, 10)), title: null as unknown as string }, ['9:00–10:00 am']],
  ])('copes with %s', (_name, event, times) => {
    expect(upNextView(payload({ events: [event] }), h12, now).rows.map((r) => r.time)).toEqual(times);
  });

  it.each([
    ['off', payload({ state: 'off' }), { state: 'off', rows: [], message: null }],
    ['no feed', payload({ state: 'no-feed' }), { message: 'Add a calendar feed in Settings' }],
    ['no payload', null, { state: 'loading', head: 'Checking…', rows: [] }],
    ['loading with rows', payload({ state: 'loading', events: [timed(at(12, 9), at(12, 10))] }), { state: 'loading', head: null }],
    ['offline without rows', payload({ state: 'offline', checkedAt: null }), { message: 'Calendar is offline', note: null }],
    [
      'offline with rows',
      payload({ state: 'offline', checkedAt: now - 90 * 60_000, events: [timed(at(12, 9), at(12, 10))] }),
      { message: null, note: 'Offline · updated 1 h ago' },
    ],
    ['nothing coming', payload({}), { state: 'ok', message: 'Nothing in the next 7 days' }],
  ])('%s', (_name, upNext, expected) => {
    expect(upNextView(upNext, h12, now)).toMatchObject(expected);
  });
});
