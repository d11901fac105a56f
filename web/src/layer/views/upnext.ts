import { formatClock, formatDuration, formatShortTime, monthShort, weekdayShort } from '../../useLook';
import type { Settings, UpNext, UpNextEvent } from '../../useLook';
import { finite, offlineNote, text } from './common';

export interface UpNextRowView {
  title: string;
  time: string;
  relative: string;
  tone: 'now' | 'next' | 'later';
  allDay: boolean;
}

export interface UpNextView {
  state: UpNext['state'];
  head: string | null;
  rows: UpNextRowView[];
  message: string | null;
  note: string | null;
}

const DAY = 86_400_000;
const SHOWN = 3;

function midnight(time: number): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// Local calendar days from today; rounded so a summer-time day still counts as one.
export function daysFrom(now: number, time: number): number {
  return Math.round((midnight(time) - midnight(now)) / DAY);
}

// "Today", "Tomorrow", "Wed" or "Mon 15 Dec"; lower case inside a sentence.
export function dayWord(now: number, time: number, inSentence = false): string {
  const days = daysFrom(now, time);
  if (days === 0) return inSentence ? 'today' : 'Today';
  if (days === 1) return inSentence ? 'tomorrow' : 'Tomorrow';
  const d = new Date(time);
  const weekday = weekdayShort[d.getDay()];
  return days >= 2 && days <= 6 ? weekday : `${weekday} ${d.getDate()} ${monthShort[d.getMonth()]}`;
}

function shortRange(start: number, end: number, clock24: boolean): string {
  const sameHalf = new Date(start).getHours() < 12 === new Date(end).getHours() < 12;
  const first = !clock24 && sameHalf && end - start < DAY / 2 ? formatClock(start, false, false) : formatShortTime(start, clock24);
  return `${first}–${formatShortTime(end, clock24)}`;
}

export function eventTime(event: UpNextEvent, now: number, clock24: boolean): string {
  const { start, end } = event;
  const at = (time: number) => formatShortTime(time, clock24);
  if (event.allDay) {
    if (start > now) return `${dayWord(now, start)} · all day`;
    const last = end - 1;
    return daysFrom(now, last) <= 0 ? 'All day' : `All day · until ${dayWord(now, last, true)}`;
  }
  const startDay = daysFrom(now, start);
  if (startDay < 0) {
    return daysFrom(now, end) === 0 ? `Until ${at(end)}` : `Until ${dayWord(now, end, true)} ${at(end)}`;
  }
  if (startDay > 0) return `${dayWord(now, start)} ${at(start)}`;
  if (end <= start) return at(start);
  if (end - start < DAY) return shortRange(start, end, clock24);
  return `${at(start)} – ${dayWord(now, end, true)} ${at(end)}`;
}

export function eventRelative(event: UpNextEvent, now: number): string {
  const { start, end } = event;
  if (start <= now) {
    if (event.allDay) return 'today';
    const left = Math.ceil((end - now) / 60_000);
    return left < 1440 ? `now · ${formatDuration(left)} left` : `now · until ${dayWord(now, end, true)}`;
  }
  const days = daysFrom(now, start);
  if (!event.allDay && (days === 0 || start - now <= 6 * 3_600_000)) {
    return `in ${formatDuration(Math.ceil((start - now) / 60_000))}`;
  }
  return days <= 1 ? 'tomorrow' : `in ${days} days`;
}

export function upNextView(
  upNext: UpNext | null | undefined,
  settings: Pick<Settings, 'clock24'>,
  now: number,
): UpNextView {
  const state = upNext?.state ?? 'loading';
  const none = { head: null, rows: [], message: null, note: null };
  if (state === 'off') return { ...none, state };
  if (state === 'no-feed') return { ...none, state, message: 'Add a calendar feed in Settings' };
  const events = (Array.isArray(upNext?.events) ? upNext.events : [])
    .filter((e) => e && finite(e.start) && finite(e.end))
    .map((e) => ({ ...e, allDay: e.allDay === true, end: Math.max(e.start, e.end) }))
    .filter((e) => e.end > now || (e.end === e.start && e.start > now))
    .slice(0, SHOWN);
  const happening = events.some((e) => !e.allDay && e.start <= now);
  let nextGiven = false;
  const rows = events.map((e): UpNextRowView => {
    let tone: UpNextRowView['tone'] = 'later';
    if (!e.allDay && e.start <= now) tone = 'now';
    else if (!e.allDay && !happening && !nextGiven) {
      tone = 'next';
      nextGiven = true;
    }
    return {
      title: text(e.title) || '(No title)',
      time: eventTime(e, now, settings.clock24),
      relative: eventRelative(e, now),
      tone,
      allDay: e.allDay,
    };
  });
  if (!upNext || state === 'loading') return { ...none, state: 'loading', head: rows.length ? null : 'Checking…', rows };
  if (state === 'offline') {
    return rows.length
      ? { ...none, state, rows, note: offlineNote(upNext.checkedAt, now) }
      : { ...none, state, message: 'Calendar is offline' };
  }
  return { ...none, state: 'ok', rows, message: rows.length ? null : 'Nothing in the next 7 days' };
}
