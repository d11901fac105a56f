import { describe, expect, it } from 'vitest';
import {
  dateKey,
  formatAgo,
  formatClock,
  formatDate,
  formatDuration,
  formatShortTime,
  formatZoneTime,
  monthShort,
  weekdayShort,
  zoneLabel,
} from './formats';

// Built in local time, so the rows hold in any zone the tests run in.
const at = (h: number, m: number, s = 0) => new Date(2025, 11, 12, h, m, s);

describe('formatClock and formatShortTime', () => {
  it.each([
    [at(9, 41), true, false, '09:41', '09:41'],
    [at(9, 41), false, false, '9:41', '9:41 am'],
    [at(21, 5, 7), true, true, '21:05:07', '21:05'],
    [at(21, 5, 7), false, true, '9:05:07', '9:05 pm'],
    [at(0, 0), false, false, '12:00', '12:00 am'],
    [at(0, 0), true, false, '00:00', '00:00'],
    [at(12, 0, 9), false, true, '12:00:09', '12:00 pm'],
    [at(11, 59), false, false, '11:59', '11:59 am'],
  ])('%s 24-hour %s seconds %s', (time, clock24, seconds, clock, short) => {
    expect(formatClock(time, clock24, seconds)).toBe(clock);
    expect(formatShortTime(time, clock24)).toBe(short);
  });

  it('takes Unix milliseconds as well as dates', () => {
    expect(formatClock(at(9, 41).getTime(), true, false)).toBe('09:41');
  });
});

describe('formatZoneTime', () => {
  const instant = Date.UTC(2025, 11, 12, 14, 7);
  it.each([
    ['Europe/London', true, '14:07'],
    ['Europe/London', false, '2:07 pm'],
    ['Asia/Kolkata', true, '19:37'],
    ['Asia/Calcutta', false, '7:37 pm'],
    ['America/New_York', false, '9:07 am'],
    ['Etc/GMT-10', true, '00:07'],
    ['Etc/GMT-10', false, '12:07 am'],
    ['Etc/GMT+12', false, '2:07 am'],
  ])('%s 24-hour %s', (zone, clock24, want) => {
    expect(formatZoneTime(instant, zone, clock24)).toBe(want);
  });

  it.each(['', 'Mars/Olympus', 'Europe/London ', 'not a zone'])('refused zone %j gives null', (zone) => {
    expect(formatZoneTime(instant, zone, true)).toBeNull();
  });

  it('gives null for a time the formatter refuses', () => {
    expect(formatZoneTime(new Date(NaN), 'Europe/London', true)).toBeNull();
  });
});

describe('labels and dates', () => {
  it.each([
    ['America/New_York', 'New York'],
    ['America/Argentina/Buenos_Aires', 'Buenos Aires'],
    ['UTC', 'UTC'],
  ])('zoneLabel %s', (zone, want) => {
    expect(zoneLabel(zone)).toBe(want);
  });

  it('spells the date the en-GB way without a comma', () => {
    expect(formatDate(at(9, 0))).toBe('Friday 12 December');
    expect(formatDate(new Date(2026, 0, 1))).toBe('Thursday 1 January');
  });

  it('keys the local date', () => {
    expect(dateKey(new Date(2025, 0, 5, 23, 59))).toBe('2025-01-05');
    expect(dateKey(new Date(2024, 1, 29))).toBe('2024-02-29');
  });

  it('names weekdays from Sunday and the months', () => {
    expect(weekdayShort).toEqual(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']);
    expect(weekdayShort[at(0, 0).getDay()]).toBe('Fri');
    expect(monthShort).toHaveLength(12);
    expect(monthShort[11]).toBe('Dec');
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 m'],
    [45, '45 m'],
    [60, '1 h'],
    [65, '1 h 5 m'],
    [180, '3 h'],
    [1501, '25 h 1 m'],
  ])('%i minutes', (minutes, want) => {
    expect(formatDuration(minutes)).toBe(want);
  });
});

describe('formatAgo', () => {
  const minute = 60000;
  const hour = 60 * minute;
  it.each([
    [59999, 'just now'],
    [0, 'just now'],
    [-5 * minute, 'just now'],
    [NaN, 'just now'],
    [undefined, 'just now'],
    [minute, '1 m ago'],
    [59 * minute + 59999, '59 m ago'],
    [hour, '1 h ago'],
    [47 * hour, '47 h ago'],
    [48 * hour - 1, '47 h ago'],
    [48 * hour, '2 days ago'],
    [71 * hour, '2 days ago'],
    [72 * hour, '3 days ago'],
  ])('%s ms', (ms, want) => {
    expect(formatAgo(ms)).toBe(want);
  });
});
