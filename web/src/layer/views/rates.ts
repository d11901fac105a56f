import { normaliseQuotes } from '../../useLook';
import type { Rates, Settings } from '../../useLook';
import { finite, offlineNote } from './common';

export interface RateRowView {
  quote: string;
  value: string;
  change: string;
  points: string | null; // the sparkline's polyline, or none
}

export interface RatesView {
  state: Rates['state'];
  head: string;
  rows: RateRowView[];
  message: string | null;
  note: string | null;
}

export function ratesAmount(amount: unknown): number {
  return finite(amount) && amount > 0 ? amount : 1;
}

export function amountHead(base: string, amount: number): string {
  let shown: string;
  if (amount === 1) {
    shown = `1 ${base}`;
  } else {
    const digits = Number.isInteger(amount) ? 0 : 2;
    const decimals = { minimumFractionDigits: digits, maximumFractionDigits: digits };
    try {
      shown = new Intl.NumberFormat('en-GB', { style: 'currency', currency: base, ...decimals }).format(amount);
    } catch {
      shown = `${new Intl.NumberFormat('en-GB', decimals).format(amount)} ${base}`;
    }
  }
  return `${shown} · 7 days · ECB`;
}

export function rateValue(rate: unknown, amount: number): string {
  const value = finite(rate) ? rate * amount : NaN;
  if (!Number.isFinite(value)) return '–';
  const format = (options: Intl.NumberFormatOptions) => new Intl.NumberFormat('en-GB', options).format(value);
  const fixed = (digits: number) => format({ minimumFractionDigits: digits, maximumFractionDigits: digits });
  if (value >= 1e9) return format({ notation: 'compact', maximumFractionDigits: 1 });
  if (amount !== 1 && value >= 100) return fixed(0);
  if (value >= 10 || (amount !== 1 && value >= 0.1)) return fixed(2);
  if (value >= 0.1) return fixed(4);
  return format({ minimumSignificantDigits: 4, maximumSignificantDigits: 4 });
}

export function changeText(change: unknown): string {
  if (!finite(change)) return '';
  const size = Math.round(Math.abs(change) * 10) / 10;
  if (size === 0) return '0.0%';
  return `${change > 0 ? '+' : '−'}${size.toFixed(1)}%`;
}

export function sparkline(week: unknown): string | null {
  const values = (Array.isArray(week) ? (week as unknown[]) : []).filter(finite);
  if (values.length < 2) return null;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const round = (n: number) => Math.round(n * 10) / 10;
  return values
    .map((v, i) => {
      const x = 2 + (i * 72) / (values.length - 1);
      const y = max === min ? 11 : 19 - ((v - min) / (max - min)) * 16;
      return `${round(x)},${round(y)}`;
    })
    .join(' ');
}

export function ratesView(
  rates: Rates | null | undefined,
  settings: Pick<Settings, 'ratesBase' | 'ratesQuotes' | 'ratesAmount'>,
  now: number,
): RatesView {
  const amount = ratesAmount(settings.ratesAmount);
  const head = amountHead(settings.ratesBase, amount);
  const state = rates?.state ?? 'loading';
  const none = { head, rows: [], message: null, note: null };
  if (state === 'off') return { ...none, state };
  const quotes = normaliseQuotes(settings.ratesBase, settings.ratesQuotes);
  if (!quotes.length) return { ...none, state: 'ok', message: 'Choose currencies in Settings' };
  // A payload still in the old base would put the old numbers beside the new head.
  const current = rates && rates.base === settings.ratesBase && Array.isArray(rates.rows) ? rates.rows : [];
  const rowView = (quote: string): RateRowView | null => {
    const row = current.find((r) => r?.quote === quote && finite(r.rate));
    if (!row) return null;
    return { quote, value: rateValue(row.rate, amount), change: changeText(row.change), points: sparkline(row.week) };
  };
  if (!rates || state === 'loading' || rates.base !== settings.ratesBase) {
    const rows = quotes.map((quote) => rowView(quote) ?? { quote, value: '–', change: '', points: null });
    return { ...none, state: 'loading', rows };
  }
  const rows = quotes.flatMap((quote) => rowView(quote) ?? []);
  if (state === 'offline') {
    return rows.length
      ? { ...none, state, rows, note: offlineNote(rates.checkedAt, now) }
      : { ...none, state, message: 'Rates are offline' };
  }
  return { ...none, state: 'ok', rows, message: rows.length ? null : 'No rates for these currencies' };
}
