import { formatAgo } from '../../useLook';

export type Tone = 'ink' | 'dim' | 'warn' | 'crit';

export function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// Payload texts are outside input: anything but a string reads as empty.
export function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function clampPercent(value: unknown): number {
  return finite(value) ? Math.round(Math.min(100, Math.max(0, value))) : 0;
}

// The age of a feed's data while it is offline.
export function offlineNote(checkedAt: number | null | undefined, now: number): string {
  return finite(checkedAt) ? `Offline · updated ${formatAgo(now - checkedAt)}` : 'Offline';
}
