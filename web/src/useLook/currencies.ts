export interface Currency {
  code: string;
  name: string;
}

export interface QuoteOption extends Currency {
  label: string;
  disabled: boolean;
}

const list: ReadonlyArray<readonly [string, string]> = [
  ['AUD', 'Australian dollar'],
  ['BRL', 'Brazilian real'],
  ['CAD', 'Canadian dollar'],
  ['CHF', 'Swiss franc'],
  ['CNY', 'Chinese yuan'],
  ['CZK', 'Czech koruna'],
  ['DKK', 'Danish krone'],
  ['EUR', 'Euro'],
  ['GBP', 'Pound sterling'],
  ['HKD', 'Hong Kong dollar'],
  ['HUF', 'Hungarian forint'],
  ['IDR', 'Indonesian rupiah'],
  ['ILS', 'Israeli shekel'],
  ['INR', 'Indian rupee'],
  ['ISK', 'Icelandic króna'],
  ['JPY', 'Japanese yen'],
  ['KRW', 'South Korean won'],
  ['MXN', 'Mexican peso'],
  ['MYR', 'Malaysian ringgit'],
  ['NOK', 'Norwegian krone'],
  ['NZD', 'New Zealand dollar'],
  ['PHP', 'Philippine peso'],
  ['PLN', 'Polish złoty'],
  ['RON', 'Romanian leu'],
  ['SEK', 'Swedish krona'],
  ['SGD', 'Singapore dollar'],
  ['THB', 'Thai baht'],
  ['TRY', 'Turkish lira'],
  ['USD', 'US dollar'],
  ['ZAR', 'South African rand'],
];

export const currencies: readonly Readonly<Currency>[] = Object.freeze(list.map(([code, name]) => Object.freeze({ code, name })));

export function currencyLabel(currency: Readonly<Currency>): string {
  return `${currency.code} · ${currency.name}`;
}

export function currencyChoices(code: string | null | undefined): Currency[] {
  if (!code || currencies.some((c) => c.code === code)) return [...currencies];
  return [...currencies, { code, name: code }];
}

const MAX_QUOTES = 3;

// Same rule as the core's: three ASCII letters, upper-cased, not the base,
// no repeats, the first three.
export function normaliseQuotes(base: string, quotes: unknown): string[] {
  const kept: string[] = [];
  for (const quote of Array.isArray(quotes) ? (quotes as unknown[]) : []) {
    if (kept.length >= MAX_QUOTES) break;
    if (typeof quote !== 'string' || !/^[A-Za-z]{3}$/.test(quote)) continue;
    const code = quote.toUpperCase();
    if (code !== base && !kept.includes(code)) kept.push(code);
  }
  return kept;
}

export function setQuote(base: string, quotes: unknown, slot: number, code: string | null | undefined): string[] {
  const next = normaliseQuotes(base, quotes);
  if (slot < next.length) {
    if (code == null) next.splice(slot, 1);
    else next[slot] = code;
  } else if (code != null) {
    next.push(code);
  }
  return normaliseQuotes(base, next);
}

// Choosing one of the quotes as the base swaps the two.
export function changeBase(
  oldBase: string,
  quotes: unknown,
  newBase: string,
): { ratesBase: string; ratesQuotes: string[] } {
  const swapped = (Array.isArray(quotes) ? (quotes as unknown[]) : []).map((q) => (q === newBase ? oldBase : q));
  return { ratesBase: newBase, ratesQuotes: normaliseQuotes(newBase, swapped) };
}

export function quoteOptions(base: string, quotes: readonly string[], slot: number): QuoteOption[] {
  const current = quotes[slot] ?? '';
  return currencyChoices(current).map((c) => ({
    code: c.code,
    name: c.name,
    label: currencyLabel(c),
    disabled: c.code === base || quotes.some((q, i) => i !== slot && q === c.code),
  }));
}

export function quoteSlotEnabled(quotes: readonly string[], slot: number): boolean {
  return slot <= quotes.length;
}

const MAX_AMOUNT = 1_000_000_000_000;
const AMOUNT_PATTERN = /^(?:\d+|\d{1,3}(?:,\d{3})+)?(?:\.\d*)?$/;

export const amountMessages: Readonly<Record<'empty' | 'pattern' | 'tooSmall' | 'tooLarge', string>> = Object.freeze({
  empty: 'Enter an amount.',
  pattern: 'Use digits, with a point for decimals: 1,000.50',
  tooSmall: 'Enter an amount above 0.',
  tooLarge: 'Enter an amount up to 1,000,000,000,000.',
});

// Answers {value, error}: a number rounded to two decimals and null, or null
// and the text to show.
export type ParsedAmount = { value: number; error: null } | { value: null; error: string };

export function parseAmount(text: unknown): ParsedAmount {
  const compact = String(text ?? '').replace(/\s/gu, '');
  if (compact === '') return { value: null, error: amountMessages.empty };
  if (!/\d/.test(compact) || !AMOUNT_PATTERN.test(compact)) return { value: null, error: amountMessages.pattern };
  const value = Math.round(Number(compact.replaceAll(',', '')) * 100) / 100;
  if (!(value > 0)) return { value: null, error: amountMessages.tooSmall };
  if (value > MAX_AMOUNT) return { value: null, error: amountMessages.tooLarge };
  return { value, error: null };
}

export function amountText(value: number): string {
  return Number.isInteger(value) ? String(value) : value.toFixed(2);
}
