import { describe, expect, it } from 'vitest';
import type { Rates } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { amountHead, changeText, rateValue, ratesView, sparkline } from './rates';

const now = Date.UTC(2025, 11, 12, 10, 0);
const settings = someSettings({ ratesBase: 'GBP', ratesQuotes: ['USD', 'EUR'], ratesAmount: 1 });

function rates(patch: Partial<Rates>): Rates {
  return {
    state: 'ok',
    base: 'GBP',
    rows: [
      { quote: 'EUR', rate: 1.1421, week: [1.14, 1.15], change: -0.04 },
      { quote: 'USD', rate: 1.2634, week: [], change: 0.26 },
    ],
    date: '2025-12-11',
    checkedAt: now,
    ...patch,
  };
}

describe('rates texts', () => {
  it.each([
    ['GBP', 1, '1 GBP · 7 days · ECB'],
    ['GBP', 250, '£250 · 7 days · ECB'],
    ['GBP', 12.5, '£12.50 · 7 days · ECB'],
    ['EUR', 1000, '€1,000 · 7 days · ECB'],
    ['??', 250, '250 ?? · 7 days · ECB'],
  ])('head for %s %s', (base, amount, head) => expect(amountHead(base, amount)).toBe(head));

  it.each([
    [1.2634, 1, '1.2634'],
    [1.2634, 250, '316'],
    [0.0421, 250, '10.53'],
    [0.0421, 1, '0.04210'],
    [0.00012345, 1, '0.0001235'],
    [12.345, 1, '12.35'],
    [1234.5, 1, '1,234.50'],
    [150, 10, '1,500'],
    [2.5e9, 1, '2.5bn'],
    [Number.NaN, 1, '–'],
    [null, 1, '–'],
  ])('value %s × %s', (rate, amount, text) => expect(rateValue(rate, amount)).toBe(text));

  it.each([
    [0.26, '+0.3%'],
    [-0.04, '0.0%'],
    [-0.05, '−0.1%'],
    [0.05, '+0.1%'],
    [0, '0.0%'],
    [-2.349, '−2.3%'],
    [Number.NaN, ''],
  ])('change %s', (change, text) => expect(changeText(change)).toBe(text));

  it.each([
    ['rising', [1, 2, 3], '2,19 38,11 74,3'],
    ['flat', [5, 5, 5, 5], '2,11 26,11 50,11 74,11'],
    ['skips what is not a number', [1, Number.NaN, 1.5, null], '2,19 74,3'],
    ['one value', [1], null],
    ['not a list', 'x', null],
  ])('sparkline %s', (_name, week, points) => expect(sparkline(week)).toBe(points));
});

describe('ratesView', () => {
  it('follows the order of the chosen quotes', () => {
    const view = ratesView(rates({}), settings, now);
    expect(view.state).toBe('ok');
    expect(view.head).toBe('1 GBP · 7 days · ECB');
    expect(view.rows.map((r) => [r.quote, r.value, r.change, r.points])).toEqual([
      ['USD', '1.2634', '+0.3%', null],
      ['EUR', '1.1421', '0.0%', '2,19 74,3'],
    ]);
  });

  it.each([
    ['off', rates({ state: 'off' }), settings, { state: 'off', rows: [] }],
    ['no quotes', rates({}), someSettings({ ...settings, ratesQuotes: [] }), { state: 'ok', message: 'Choose currencies in Settings' }],
    [
      'no payload',
      null,
      settings,
      { state: 'loading', rows: [{ quote: 'USD', value: '–', change: '', points: null }, { quote: 'EUR', value: '–', change: '', points: null }] },
    ],
    ['a payload of the old base', rates({ base: 'EUR' }), settings, { state: 'loading', rows: [{ value: '–' }, { value: '–' }] }],
    ['offline with rows', rates({ state: 'offline', checkedAt: now - 2 * 60_000 }), settings, { state: 'offline', note: 'Offline · updated 2 m ago', message: null }],
    ['offline without rows', rates({ state: 'offline', rows: [] }), settings, { state: 'offline', rows: [], message: 'Rates are offline', note: null }],
    [
      'no usable rows',
      rates({ rows: [{ quote: 'USD', rate: Number.NaN, week: [], change: 0 }] }),
      settings,
      { state: 'ok', rows: [], message: 'No rates for these currencies' },
    ],
    [
      'an amount that is not positive reads as 1',
      rates({}),
      someSettings({ ...settings, ratesAmount: -5 }),
      { head: '1 GBP · 7 days · ECB' },
    ],
  ])('%s', (_name, payload, chosen, expected) => {
    expect(ratesView(payload, chosen, now)).toMatchObject(expected);
  });

  it('keeps the rows it already has while loading', () => {
    const view = ratesView(rates({ state: 'loading', rows: [rates({}).rows[1]] }), settings, now);
    expect(view.rows.map((r) => r.value)).toEqual(['1.2634', '–']);
  });
});
