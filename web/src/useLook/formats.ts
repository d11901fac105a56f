// Text formats shared by both pages. Times are local unless a zone is named.

// A Date or Unix milliseconds.
export type Time = Date | number;

export const weekdayShort: readonly string[] = Object.freeze(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat']);
export const monthShort: readonly string[] = Object.freeze([
  'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec',
]);

function toDate(time: Time): Date {
  return time instanceof Date ? time : new Date(time);
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function hours12(hours: number): number {
  return hours % 12 || 12;
}

export function formatClock(time: Time, clock24: boolean, seconds: boolean): string {
  const d = toDate(time);
  const h = d.getHours();
  let text = `${clock24 ? pad2(h) : hours12(h)}:${pad2(d.getMinutes())}`;
  if (seconds) text += `:${pad2(d.getSeconds())}`;
  return text;
}

export function formatShortTime(time: Time, clock24: boolean): string {
  const text = formatClock(time, clock24, false);
  if (clock24) return text;
  return `${text} ${toDate(time).getHours() < 12 ? 'am' : 'pm'}`;
}

// One formatter per zone: the clock asks every second, and building an Intl
// formatter is far dearer than using one. A refused zone is remembered as null.
const zoneFormatters = new Map<string, Intl.DateTimeFormat | null>();

function zoneFormatter(zone: string): Intl.DateTimeFormat | null {
  if (!zoneFormatters.has(zone)) {
    let formatter: Intl.DateTimeFormat | null = null;
    try {
      formatter = new Intl.DateTimeFormat('en-GB', {
        timeZone: zone,
        hour: 'numeric',
        minute: 'numeric',
        hourCycle: 'h23',
      });
    } catch {
      formatter = null;
    }
    if (zoneFormatters.size > 64) zoneFormatters.clear();
    zoneFormatters.set(zone, formatter);
  }
  return zoneFormatters.get(zone) ?? null;
}

export function formatZoneTime(time: Time, zone: string, clock24: boolean): string | null {
  const formatter = zoneFormatter(zone);
  if (!formatter) return null;
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = formatter.formatToParts(toDate(time));
  } catch {
    return null;
  }
  const part = (type: Intl.DateTimeFormatPartTypes) => {
    const found = parts.find((p) => p.type === type);
    return found && /^\d+$/.test(found.value) ? Number(found.value) : NaN;
  };
  const h = part('hour');
  const m = part('minute');
  if (!Number.isInteger(h) || !Number.isInteger(m)) return null;
  if (clock24) return `${pad2(h)}:${pad2(m)}`;
  return `${hours12(h)}:${pad2(m)} ${h < 12 ? 'am' : 'pm'}`;
}

export function zoneLabel(zone: string): string {
  return zone.slice(zone.lastIndexOf('/') + 1).replaceAll('_', ' ');
}

const dateFormatter = new Intl.DateTimeFormat('en-GB', { weekday: 'long', day: 'numeric', month: 'long' });

// Built from the parts so that a formatter which adds a comma after the
// weekday still gives "Friday 12 December".
export function formatDate(time: Time): string {
  const parts = dateFormatter.formatToParts(toDate(time));
  const value = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '';
  return [value('weekday'), value('day'), value('month')].join(' ');
}

export function dateKey(time: Time): string {
  const d = toDate(time);
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function formatDuration(minutes: number): string {
  const total = Math.floor(minutes);
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (h > 0 && m > 0) return `${h} h ${m} m`;
  if (h > 0) return `${h} h`;
  return `${m} m`;
}

export function formatAgo(ms: number | undefined): string {
  const minutes = Math.floor(Number(ms) / 60000);
  if (!(minutes >= 1)) return 'just now';
  if (minutes < 60) return `${minutes} m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.floor(hours / 24)} days ago`;
}
