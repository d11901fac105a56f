import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import type { Rates, UpNext, UpNextEvent, Weather } from '../../useLook';
import { setBridge } from '../../useLook/bridge';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import { someSettings } from '../../useLook/testing/records';
import { RatesCard } from './RatesCard';
import { UpNextCard } from './UpNextCard';
import { WeatherCard } from './WeatherCard';

// Friday 12 December 2025, 8:40 local time.
const at = (day: number, h: number, m = 0) => new Date(2025, 11, day, h, m).getTime();
const now = at(12, 8, 40);
const MIN = 60_000;
const HOSTILE = '<img src=x onerror="alert(1)">\u202eevil';

const bridge = fakeBridgeEachTest();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(now);
});

async function show(element: ReactElement) {
  const rendered = render(element);
  await act(flush);
  return rendered.container;
}

const send = (event: 'weather' | 'rates' | 'up-next', payload: unknown) => act(async () => bridge.emit(event, payload));
const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const texts = (root: ParentNode, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);
const glass = { wallpaper: null, bare: false };

describe('WeatherCard', () => {
  const settings = someSettings({
    weatherPlace: { name: 'Leeds', region: 'England', country: 'United Kingdom', latitude: 53.8, longitude: -1.55 },
    weatherUnit: 'c',
    clock24: false,
  });
  const weather = (patch: Partial<Weather>): Weather => ({
    state: 'ok',
    place: 'Leeds, England',
    unit: 'c',
    now: { temp: -3, code: 3, day: false },
    high: 9,
    low: -0.4,
    hours: ['15:00', '16:00', '17:00', '18:00', '19:00', '20:00'].map((hour, i) => ({ at: hour, temp: i, code: 42, day: false })),
    checkedAt: now,
    ...patch,
  });

  it('draws nothing outside the app', async () => {
    setBridge(null);
    expect((await show(<WeatherCard settings={settings} compact={false} {...glass} />)).innerHTML).toBe('');
  });

  it('is busy with placeholders, then draws the reading in full', async () => {
    const root = await show(<WeatherCard settings={settings} compact={false} {...glass} />);
    const card = root.querySelector('section.weather-card')!;
    expect(bridge.commands()).toContain('get_weather');
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(card.getAttribute('aria-label')).toBe('Weather');
    expect(texts(card, '.weather-place')).toEqual(['Leeds']);
    expect(texts(card, '.weather-temp')).toEqual(['–']); // no unit letter after "–"
    expect(card.querySelectorAll('.weather-hours li')).toHaveLength(5);

    await send('weather', weather({}));
    expect(card.hasAttribute('aria-busy')).toBe(false);
    expect(card.querySelector('.card-label')).toBeNull();
    expect(texts(card, '.weather-place')).toEqual(['Leeds, England']);
    expect(texts(card, '.weather-temp')).toEqual(['−3°C']);
    expect(texts(card, '.weather-unit')).toEqual(['C']);
    expect(texts(card, '.weather-words')).toEqual(['Overcast']);
    expect(texts(card, '.weather-range > span')).toEqual(['H 9° · L 0°', 'High 9°, low 0°']);
    expect(texts(card, '.weather-hour')).toEqual(['3 pm', '4 pm', '5 pm', '6 pm', '7 pm']);
    expect(texts(card, '.weather-hour-temp')).toEqual(['0°', '1°', '2°', '3°', '4°']);
    // Code 42 is in no table: the cloud, and no words for the hours.
    expect(card.querySelectorAll('.weather-hours .hidden')).toHaveLength(0);
    expect(card.querySelectorAll('svg.weather-icon[width="30"]')).toHaveLength(1);
    expect(card.querySelectorAll('svg.weather-icon[width="20"]')).toHaveLength(5);
    expect(texts(card, '.weather-foot span')).toEqual(['', 'Open-Meteo']);
  });

  it('draws the compact line with the place and credit over it', async () => {
    bridge.respond('get_weather', weather({}));
    const card = (await show(<WeatherCard settings={settings} compact {...glass} />)).querySelector('section.weather-card.compact')!;
    expect(texts(card, '.card-head span')).toEqual(['Leeds, England', 'Open-Meteo']);
    expect(card.querySelectorAll('svg.weather-icon')).toHaveLength(1);
    expect(card.querySelector('svg.weather-icon')?.getAttribute('width')).toBe('24');
    expect(texts(card, '.weather-line > span')).toEqual(['−3°C', 'Overcast', 'H 9° · L 0°']);
    expect(card.querySelector('.weather-hours')).toBeNull();
  });

  it.each([
    ['no place', weather({ state: 'no-place', now: null }), [], 'Choose a location in Settings'],
    ['offline without data', weather({ state: 'offline', now: null, place: HOSTILE }), [HOSTILE], 'Weather is offline'],
  ])('without values shows the place and the message: %s', async (_name, payload, place, message) => {
    bridge.respond('get_weather', payload);
    const card = (await show(<WeatherCard settings={settings} compact={false} {...glass} />)).querySelector('section')!;
    expect(texts(card, '.weather-place')).toEqual(place);
    expect(texts(card, '.card-line')).toEqual([message]);
    expect(card.querySelector('img')).toBeNull();
  });

  it('keeps the age of offline data up to date every half-minute', async () => {
    bridge.respond('get_weather', weather({ state: 'offline', checkedAt: now - 45_000 }));
    const card = (await show(<WeatherCard settings={settings} compact={false} {...glass} />)).querySelector('section')!;
    expect(texts(card, '.weather-foot span')).toEqual(['Offline · updated just now', 'Open-Meteo']);
    await advance(30_000);
    expect(texts(card, '.weather-foot span')[0]).toBe('Offline · updated 1 m ago');
  });
});

describe('RatesCard', () => {
  const settings = someSettings({ ratesBase: 'GBP', ratesQuotes: ['USD', 'EUR'], ratesAmount: 250 });
  const rates = (patch: Partial<Rates>): Rates => ({
    state: 'ok',
    base: 'GBP',
    rows: [
      { quote: 'USD', rate: 1.2634, week: [1.25, 1.26, 1.2634], change: 0.26 },
      { quote: 'EUR', rate: 1.1421, week: [], change: -0.05 },
    ],
    date: '2025-12-11',
    checkedAt: now,
    ...patch,
  });

  it('shows the amount head and a row per chosen quote, with a sparkline only on the full card', async () => {
    bridge.respond('get_rates', rates({}));
    const card = (await show(<RatesCard settings={settings} compact={false} {...glass} />)).querySelector('section.rates-card')!;
    expect(card.getAttribute('aria-label')).toBe('Exchange rates');
    expect(texts(card, '.card-label')).toEqual(['Exchange']);
    expect(texts(card, '.card-meta.rates-head')).toEqual(['£250 · 7 days · ECB']);
    expect(texts(card, '.rate-code')).toEqual(['USD', 'EUR']);
    expect(texts(card, '.rate-value')).toEqual(['316', '286']);
    expect(texts(card, '.rate-change')).toEqual(['+0.3%', '−0.1%']);
    expect(card.querySelectorAll('svg.rate-line polyline')).toHaveLength(1);
    cleanup();
    const compact = (await show(<RatesCard settings={settings} compact {...glass} />)).querySelector('section.rates-card.compact')!;
    expect(compact.querySelector('.rate-line')).toBeNull();
    expect(texts(compact, '.rate-value')).toEqual(['316', '286']);
  });

  it('shows "–" rows while the payload is still in the old base', async () => {
    bridge.respond('get_rates', rates({ base: 'EUR' }));
    const card = (await show(<RatesCard settings={settings} compact={false} {...glass} />)).querySelector('section')!;
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(texts(card, '.rate-value')).toEqual(['–', '–']);
    await send('rates', rates({}));
    expect(card.hasAttribute('aria-busy')).toBe(false);
    expect(texts(card, '.rate-value')).toEqual(['316', '286']);
  });
});

describe('UpNextCard', () => {
  const settings = someSettings({ clock24: false });
  const event = (title: string, start: number, end: number): UpNextEvent => ({ title, start, end, allDay: false });
  const four = [
    { title: 'Holiday', start: at(12, 0), end: at(14, 0), allDay: true },
    event('Stand-up', at(12, 9), at(12, 10)),
    event('Lunch', at(12, 11), at(12, 13)),
    event('Fourth', at(12, 15), at(12, 16)),
  ];
  const upNext = (events: UpNextEvent[]): UpNext => ({ state: 'ok', events, checkedAt: now });

  it('lists three of four events with their texts and tones', async () => {
    bridge.respond('get_up_next', upNext(four));
    const card = (await show(<UpNextCard settings={settings} compact={false} {...glass} />)).querySelector('section.up-next')!;
    expect(card.getAttribute('aria-label')).toBe('Up next');
    expect(texts(card, '.card-label')).toEqual(['Up next']);
    expect([...card.querySelectorAll('ol.event-rows > li')].map((e) => e.className)).toEqual([
      'event-row later',
      'event-row next',
      'event-row later',
    ]);
    expect(texts(card, '.event-title')).toEqual(['Holiday', 'Stand-up', 'Lunch']);
    expect(texts(card, '.event-time')).toEqual(['All day · until tomorrow', '9:00–10:00 am', '11:00 am–1:00 pm']);
    expect(texts(card, '.event-relative')).toEqual(['today', 'in 20 m', 'in 2 h 20 m']);
  });

  it('shows only the next or the current event on the compact card, and moves with the minutes', async () => {
    bridge.respond('get_up_next', upNext(four));
    const card = (await show(<UpNextCard settings={settings} compact {...glass} />)).querySelector('section.up-next.compact')!;
    expect(texts(card, '.event-title')).toEqual(['Stand-up']);
    await advance(MIN);
    expect(texts(card, '.event-relative')).toEqual(['in 19 m']);
    await advance(20 * MIN);
    expect(texts(card, '.event-relative')).toEqual(['now · 59 m left']);
    expect(card.querySelector('.event-row.now')).not.toBeNull();
  });

  it('shows hostile titles literally', async () => {
    bridge.respond('get_up_next', upNext([event(HOSTILE, at(12, 9), at(12, 10))]));
    const card = (await show(<UpNextCard settings={settings} compact={false} {...glass} />)).querySelector('section')!;
    expect(texts(card, '.event-title')).toEqual([HOSTILE]);
    expect(card.querySelector('img')).toBeNull();
  });

  it('is busy without rows while loading, and says when there is nothing', async () => {
    const card = (await show(<UpNextCard settings={settings} compact={false} {...glass} />)).querySelector('section')!;
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(texts(card, '.card-meta')).toEqual(['Checking…']);
    await send('up-next', upNext([event('Over', at(12, 7), at(12, 8))]));
    expect(card.hasAttribute('aria-busy')).toBe(false);
    expect(texts(card, '.card-line')).toEqual(['Nothing in the next 7 days']);
  });
});
