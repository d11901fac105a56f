import { dateKey, formatAgo, formatDuration, formatShortTime, weekdayShort } from '../../useLook';
import type { Settings, Usage, UsageLimit } from '../../useLook';
import { clampPercent, finite, type Tone } from './common';

export interface LimitView {
  key: 'session' | 'week';
  label: string;
  used: number | null; // null for a placeholder without a bar
  text: string;
  tone: Tone;
  note: string | null;
  brief: string | null; // the note as the compact bars show it
}

export interface UsageView {
  state: 'off' | 'loading' | 'signed-out' | 'ok' | 'error';
  head: string;
  headTone: Tone;
  limits: LimitView[];
  extra: string | null;
  message: string | null;
  age: string | null;
  summary: string;
}

const HOUR = 3_600_000;
const WINDOWS = [
  { key: 'session', label: 'Session', length: 5 * HOUR },
  { key: 'week', label: 'Week', length: 168 * HOUR },
] as const;
const TONE_RANK: Record<Tone, number> = { ink: 0, dim: 0, warn: 1, crit: 2 };
const spendFormatter = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

export function planName(plan: unknown): string {
  return typeof plan === 'string' ? plan.trim().replace(/^claude\s*/i, '').trim() : '';
}

function resetTime(window: UsageLimit | null | undefined): number {
  return typeof window?.resetsAt === 'string' ? Date.parse(window.resetsAt) : NaN;
}

function limitView(
  key: LimitView['key'],
  label: string,
  window: UsageLimit | null | undefined,
  settings: Pick<Settings, 'warnAt' | 'clock24'>,
  now: number,
): LimitView | null {
  if (!window || !finite(window.used)) return null;
  const reset = resetTime(window);
  // A window that has already reset is over; the next reading brings the new one.
  if (reset <= now) return null;
  const used = clampPercent(window.used);
  const tone: Tone = used >= 100 ? 'crit' : used >= settings.warnAt ? 'warn' : 'ink';
  let note: string | null = null;
  if (Number.isFinite(reset)) {
    const at = Math.round(reset / 60_000) * 60_000;
    const full = used >= 100;
    if (at - now < 24 * HOUR) {
      note = full
        ? `Back at ${formatShortTime(at, settings.clock24)}`
        : `Resets in ${formatDuration(Math.max(1, Math.ceil((at - now) / 60_000)))}`;
    } else {
      const day = weekdayShort[new Date(at).getDay()];
      note = `${full ? 'Back' : 'Resets'} ${day} ${formatShortTime(at, settings.clock24)}`;
    }
  }
  return { key, label, used, text: `${used}%`, tone, note, brief: note?.replace(/^Resets /, '') ?? null };
}

function paceForecast(usage: Usage, clock24: boolean, now: number): string | null {
  const checked = usage.checkedAt;
  if (!finite(checked)) return null;
  let earliest = Infinity;
  for (const { key, length } of WINDOWS) {
    const window = usage[key];
    if (!window || !finite(window.used) || window.used < 5 || Math.round(window.used) >= 100) continue;
    const reset = resetTime(window);
    if (!Number.isFinite(reset)) continue;
    const start = reset - length;
    const elapsed = checked - start;
    // Too early in the window for the rate so far to mean anything.
    if (elapsed < length / 10) continue;
    const full = start + (elapsed * 100) / window.used;
    if (full > now && full < reset) earliest = Math.min(earliest, full);
  }
  if (earliest === Infinity) return null;
  const day = dateKey(earliest) === dateKey(now) ? '' : `${weekdayShort[new Date(earliest).getDay()]} `;
  return `Full by ${day}${formatShortTime(earliest, clock24)} at this pace`;
}

function summary(limits: LimitView[]): string {
  return limits
    .map((l, i) => `${i === 0 ? l.label : l.label.toLowerCase()} ${l.used ?? 0} percent used`)
    .join(', ');
}

export function usageView(
  usage: Usage | null | undefined,
  settings: Pick<Settings, 'warnAt' | 'clock24' | 'claudeStatusLine'>,
  now: number,
): UsageView {
  const empty = { limits: [], extra: null, message: null, age: null, summary: '' };
  if (!usage || usage.state === 'loading') {
    const placeholder = (key: LimitView['key'], label: string): LimitView => ({
      key,
      label,
      used: null,
      text: '–',
      tone: 'ink',
      note: null,
      brief: null,
    });
    return {
      ...empty,
      state: 'loading',
      head: 'Checking…',
      headTone: 'dim',
      limits: [placeholder('session', 'Session'), placeholder('week', 'Week')],
      summary: 'Checking usage',
    };
  }
  if (usage.state === 'off') return { ...empty, state: 'off', head: '', headTone: 'dim' };
  if (usage.state === 'signed-out') {
    const waiting = settings.claudeStatusLine && usage.statusLine === 'installed';
    return {
      ...empty,
      state: 'signed-out',
      head: planName(usage.plan),
      headTone: 'dim',
      message: waiting
        ? 'Waiting for Claude Code’s status line…'
        : 'Sign in to Claude Code, or read usage from its status line in Settings.',
    };
  }
  const limits = WINDOWS.flatMap(({ key, label }) => limitView(key, label, usage[key], settings, now) ?? []);
  const worst = limits.reduce<Tone>((tone, l) => (TONE_RANK[l.tone] > TONE_RANK[tone] ? l.tone : tone), 'ink');
  const head = worst === 'crit' ? 'Limit reached' : worst === 'warn' ? 'Near limit' : planName(usage.plan);
  let message: string | null = limits.length ? null : 'No limits running right now.';
  let age: string | null = null;
  const checked = usage.checkedAt;
  if (usage.state === 'error') {
    message = finite(checked)
      ? `Last checked ${formatAgo(now - checked)}`
      : 'Couldn’t check usage. Trying again in a few minutes.';
  } else if (finite(checked) && now - checked > 900_000) {
    age = `Updated ${formatAgo(now - checked)}`;
  }
  let extra: string | null = null;
  if (limits.length) {
    const spend =
      finite(usage.costToday) && usage.costToday >= 0.01 ? `${spendFormatter.format(usage.costToday)} today` : null;
    const parts = [spend, paceForecast(usage, settings.clock24, now)].filter((p) => p !== null);
    extra = parts.length ? parts.join(' · ') : null;
  }
  return {
    state: usage.state === 'error' ? 'error' : 'ok',
    head,
    headTone: worst === 'ink' ? 'dim' : worst,
    limits,
    extra,
    message,
    age,
    summary: summary(limits),
  };
}
