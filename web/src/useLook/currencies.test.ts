import { describe, expect, it } from 'vitest';
import {
  amountText,
  changeBase,
  currencies,
  currencyChoices,
  currencyLabel,
  normaliseQuotes,
  parseAmount,
  quoteOptions,
  quoteSlotEnabled,
  setQuote,
} from './currencies';

describe('currencies', () => {
  it('lists the 30 codes in order with their labels', () => {
    expect(currencies).toHaveLength(30);
    expect(currencies.map((c) => c.code)).toEqual([...currencies.map((c) => c.code)].sort());
    expect(currencyLabel(currencies.find((c) => c.code === 'ISK')!)).toBe('ISK · Icelandic króna');
    expect(currencyLabel(currencies.find((c) => c.code === 'PLN')!)).toBe('PLN · Polish złoty');
  });

  it('adds an unknown current code to the choices', () => {
    expect(currencyChoices('GBP')).toHaveLength(30);
    expect(currencyChoices('')).toHaveLength(30);
    expect(currencyChoices('XAU').at(-1)).toEqual({ code: 'XAU', name: 'XAU' });
  });
});

describe('quotes', () => {
  it.each([
    ['GBP', ['usd', 'gbp', 'usd', 'EU', 'JPY', 'CHF', 'AUD'], ['USD', 'JPY', 'CHF']],
    ['GBP', [], []],
    ['GBP', undefined, []],
    ['EUR', ['us1', 'ÿes', 'ıab', null, 7, 'sek'], ['SEK']],
  ])('normaliseQuotes against %s', (base, quotes, want) => {
    expect(normaliseQuotes(base, quotes)).toEqual(want);
  });

  it.each([
    ['fills a slot', ['USD', 'EUR'], 1, 'JPY', ['USD', 'JPY']],
    ['empties a slot', ['USD', 'EUR', 'ZAR'], 0, null, ['EUR', 'ZAR']],
    ['appends past the end', ['USD'], 1, 'EUR', ['USD', 'EUR']],
    ['ignores an empty append', ['USD'], 3, null, ['USD']],
    ['drops the base', ['USD'], 0, 'GBP', []],
    ['drops a repeat', ['USD', 'EUR'], 1, 'USD', ['USD']],
    ['keeps three', ['USD', 'EUR', 'ZAR'], 3, 'JPY', ['USD', 'EUR', 'ZAR']],
  ])('setQuote %s', (_name, quotes, slot, code, want) => {
    expect(setQuote('GBP', quotes, slot, code)).toEqual(want);
  });

  it('swaps a quote chosen as the base with the old base', () => {
    expect(changeBase('GBP', ['ZAR', 'USD', 'EUR'], 'USD')).toEqual({ ratesBase: 'USD', ratesQuotes: ['ZAR', 'GBP', 'EUR'] });
    expect(changeBase('GBP', ['ZAR', 'USD'], 'JPY')).toEqual({ ratesBase: 'JPY', ratesQuotes: ['ZAR', 'USD'] });
  });

  it('disables the base and the other slots in the options', () => {
    const options = quoteOptions('GBP', ['USD', 'EUR'], 1);
    const disabled = options.filter((o) => o.disabled).map((o) => o.code);
    expect(disabled).toEqual(['GBP', 'USD']);
    expect(options.find((o) => o.code === 'EUR')).toEqual({ code: 'EUR', name: 'Euro', label: 'EUR · Euro', disabled: false });
    expect(quoteOptions('GBP', ['XAU'], 0).at(-1)).toMatchObject({ code: 'XAU', label: 'XAU · XAU', disabled: false });
    expect(quoteOptions('GBP', ['USD'], 1)).toHaveLength(30);
  });

  it('opens the filled slots and the first empty one', () => {
    expect([0, 1, 2].map((slot) => quoteSlotEnabled(['USD'], slot))).toEqual([true, true, false]);
    expect(quoteSlotEnabled([], 0)).toBe(true);
  });
});

describe('parseAmount', () => {
  const pattern = 'Use digits, with a point for decimals: 1,000.50';
  it.each([
    ['1 000', 1000],
    ['1,000.5', 1000.5],
    [' 12.345 ', 12.35],
    ['\t1\u00a0234,567', null, pattern],
    ['1\u202f234', 1234],
    ['0.006', 0.01],
    ['.5', 0.5],
    ['5.', 5],
    ['1,234,567.891', 1234567.89],
    ['1000000000000', 1e12],
    ['1,000,000,000,000.004', 1e12],
    ['', null, 'Enter an amount.'],
    ['  \n', null, 'Enter an amount.'],
    [undefined, null, 'Enter an amount.'],
    ['1,00', null, pattern],
    ['1,0000', null, pattern],
    ['1000,000', null, pattern],
    [',100', null, pattern],
    ['.', null, pattern],
    ['abc', null, pattern],
    ['-5', null, pattern],
    ['1e5', null, pattern],
    ['١٢٣', null, pattern],
    ['0.004', null, 'Enter an amount above 0.'],
    ['0', null, 'Enter an amount above 0.'],
    ['1000000000000.01', null, 'Enter an amount up to 1,000,000,000,000.'],
    ['99999999999999999999', null, 'Enter an amount up to 1,000,000,000,000.'],
  ] as Array<[string | undefined, number | null, (string | null)?]>)('%j', (text, value, error = null) => {
    expect(parseAmount(text)).toEqual({ value, error });
  });

  it.each([
    [1, '1'],
    [1000, '1000'],
    [2.5, '2.50'],
    [0.01, '0.01'],
    [1e12, '1000000000000'],
  ])('amountText(%s)', (value, want) => {
    expect(amountText(value)).toBe(want);
  });
});
