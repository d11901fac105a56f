import { describe, expect, it } from 'vitest';
import type { Weather } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { hourLabel, temperatureText, weatherLook, weatherView } from './weather';

const now = Date.UTC(2025, 11, 12, 10, 0);
const place = { name: 'Leeds', region: 'England', country: 'United Kingdom', latitude: 53.8, longitude: -1.55 };
const settings = someSettings({ weatherPlace: place, weatherUnit: 'c', clock24: false });

function weather(patch: Partial<Weather>): Weather {
  return {
    state: 'ok',
    place: 'Leeds, England',
    unit: 'c',
    now: { temp: 7.4, code: 61, day: true },
    high: 9,
    low: -3,
    hours: [],
    checkedAt: now,
    ...patch,
  };
}

describe('weather texts', () => {
  it.each([
    [0, true, 'clear-day', 'Clear'],
    [0, false, 'clear-night', 'Clear'],
    [2, false, 'partly-night', 'Partly cloudy'],
    [3, false, 'cloudy', 'Overcast'],
    [96, true, 'thunder', 'Thunderstorm with hail'],
    [42, true, 'cloudy', null],
    [Number.NaN, true, 'cloudy', null],
  ])('code %s by day %s', (code, day, icon, words) => {
    expect(weatherLook(code, day)).toEqual({ icon, words });
  });

  it.each([
    [-0.4, '0°'],
    [-3, '−3°'],
    [-2.5, '−2°'],
    [21.5, '22°'],
    [null, '–'],
    [Number.NaN, '–'],
    ['12', '–'],
  ])('temperature %s', (value, text) => expect(temperatureText(value)).toBe(text));

  it.each([
    ['15:00', false, '3 pm'],
    ['09:30', false, '9:30 am'],
    ['00:00', false, '12 am'],
    ['12:00', false, '12 pm'],
    ['15:00', true, '15:00'],
    ['09:30', true, '09:30'],
    ['24:00', false, '24:00'],
    ['3pm', false, '3pm'],
    [undefined, false, ''],
  ])('hour %s on the 24-hour clock %s', (at, clock24, label) => expect(hourLabel(at, clock24)).toBe(label));
});

describe('weatherView', () => {
  it('builds the full view', () => {
    const hours = ['11:00', '12:00', '13:00', '14:00', '15:00', '16:00'].map((at, i) => ({
      at,
      temp: 7 + i,
      code: 3,
      day: i < 4,
    }));
    const view = weatherView(weather({ hours }), settings, now);
    expect(view).toMatchObject({
      state: 'ok',
      values: true,
      place: 'Leeds, England',
      icon: 'rain',
      words: 'Light rain',
      temp: '7°',
      unit: 'C',
      range: 'H 9° · L −3°',
      rangeSpoken: 'High 9°, low −3°',
      note: null,
    });
    expect(view.hours.map((h) => [h.label, h.temp, h.icon])).toEqual([
      ['11 am', '7°', 'cloudy'],
      ['12 pm', '8°', 'cloudy'],
      ['1 pm', '9°', 'cloudy'],
      ['2 pm', '10°', 'cloudy'],
      ['3 pm', '11°', 'cloudy'],
    ]);
  });

  it.each([
    ['no payload', null, { state: 'loading', values: true, place: 'Leeds', temp: '–', unit: 'C', message: null }],
    ['off', weather({ state: 'off' }), { state: 'off', values: false }],
    ['no place', weather({ state: 'no-place' }), { values: false, message: 'Choose a location in Settings' }],
    ['offline without data', weather({ state: 'offline', now: null }), { values: false, place: 'Leeds, England', message: 'Weather is offline' }],
    ['offline with data', weather({ state: 'offline', checkedAt: now - 3 * 3_600_000 }), { values: true, note: 'Offline · updated 3 h ago' }],
    ['offline never read', weather({ state: 'offline', checkedAt: null }), { note: 'Offline' }],
    ['no range with one end missing', weather({ high: null }), { range: null, rangeSpoken: null }],
    ['the payload unit', weather({ unit: 'f' }), { unit: 'F' }],
    ['no place name anywhere', weather({ place: null }), { place: 'Leeds' }],
  ])('%s', (_name, payload, expected) => {
    expect(weatherView(payload, settings, now)).toMatchObject(expected);
  });

  it('keeps five empty hours while loading', () => {
    expect(weatherView(weather({ state: 'loading', now: null }), settings, now).hours).toHaveLength(5);
  });
});
