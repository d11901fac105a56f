import type { Track, Volume } from '../../useLook';
import { finite, text } from './common';

export interface VolumeView {
  level: number;
  text: string;
  valueText: string; // for assistive technology
  muted: boolean;
  disabled: boolean;
}

export interface Progress {
  elapsed: string;
  total: string;
  fraction: number;
  label: string;
}

export interface NowPlayingView {
  state: 'loading' | 'nothing' | 'playing' | 'paused';
  title: string;
  artist: string | null;
  cover: string | null;
  playLabel: 'Play' | 'Pause';
  progress: Progress | null;
  volume: VolumeView;
}

// Only inline PNG and JPEG pictures are drawn: an address would make the page fetch from outside.
const COVER = /^data:image\/(?:png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$/;

export function safeCover(cover: unknown): string | null {
  return typeof cover === 'string' && COVER.test(cover) ? cover : null;
}

export function volumeLevel(level: unknown): number {
  return finite(level) ? Math.round(Math.min(100, Math.max(0, level))) : 0;
}

export function volumeView(volume: Volume | null | undefined): VolumeView {
  if (!volume) return { level: 0, text: '–', valueText: 'Not known yet', muted: false, disabled: true };
  const level = volumeLevel(volume.level);
  const muted = volume.muted === true;
  if (!volume.available) return { level, text: 'No output', valueText: 'No output device', muted, disabled: true };
  if (muted) return { level, text: 'Off', valueText: `Muted, ${level}%`, muted, disabled: false };
  return { level, text: `${level}%`, valueText: `${level}%`, muted, disabled: false };
}

export function trackPosition(track: Track, now: number): number {
  let position = finite(track.positionMs) ? track.positionMs : 0;
  if (track.playing && finite(track.atMs)) position += Math.max(0, now - track.atMs);
  position = Math.max(0, position);
  return finite(track.durationMs) && track.durationMs > 0 ? Math.min(position, track.durationMs) : position;
}

export function playTime(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  const ss = String(seconds % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export function nowPlayingView(
  media: Track | null | undefined,
  volume: Volume | null | undefined,
  now: number,
): NowPlayingView {
  const base = { artist: null, cover: null, playLabel: 'Play' as const, progress: null, volume: volumeView(volume) };
  if (media === undefined) return { ...base, state: 'loading', title: '' };
  if (media === null) return { ...base, state: 'nothing', title: 'Nothing playing' };
  const playing = media.playing === true;
  let progress: Progress | null = null;
  if (finite(media.durationMs) && media.durationMs > 0) {
    const position = trackPosition(media, now);
    const elapsed = playTime(position);
    const total = playTime(media.durationMs);
    progress = { elapsed, total, fraction: position / media.durationMs, label: `${elapsed} of ${total}` };
  }
  return {
    ...base,
    state: playing ? 'playing' : 'paused',
    title: text(media.title) || 'Untitled',
    artist: text(media.artist) || null,
    cover: safeCover(media.cover),
    playLabel: playing ? 'Pause' : 'Play',
    progress,
  };
}

// The user's volume change, shown until the core confirms it.
export interface VolumeOverride {
  dragging: boolean;
  level?: number;
  muted?: boolean;
}

export const OVERRIDE_EXPIRES_MS = 1500;

export function keepOverride(override: VolumeOverride | null): VolumeOverride | null {
  if (!override) return null;
  return override.dragging || override.level !== undefined || override.muted !== undefined ? override : null;
}

export function displayedVolume(volume: Volume | null, override: VolumeOverride | null): Volume | null {
  if (!volume || !override) return volume;
  return { ...volume, level: override.level ?? volume.level, muted: override.muted ?? volume.muted };
}

// A payload drops the parts of the override it confirms; while dragging it touches nothing.
export function confirmOverride(override: VolumeOverride | null, volume: Volume | null): VolumeOverride | null {
  if (!override || override.dragging || !volume) return override;
  const levelMatches = override.level !== undefined && override.level === volumeLevel(volume.level);
  const muteMatches = override.muted !== undefined && override.muted === (volume.muted === true);
  if (!levelMatches && !muteMatches) return override;
  const kept: VolumeOverride = { dragging: false };
  if (override.level !== undefined && !levelMatches) kept.level = override.level;
  if (override.muted !== undefined && !muteMatches) kept.muted = override.muted;
  return keepOverride(kept);
}

export function steppedLevel(from: number, steps: number): number {
  return Math.round(Math.min(100, Math.max(0, from + 2 * steps)));
}

// At most one set_volume per interval; the newest held-back level goes out when it ends.
export const THROTTLE_MS = 50;

export interface Throttle {
  lastSent: number | null;
  pending: number | null;
}

export interface ThrottleStep {
  throttle: Throttle;
  send: number | null; // a level to send now
  waitMs: number | null; // when to call throttleDue for the pending level
}

export function throttlePush(throttle: Throttle, level: number, now: number): ThrottleStep {
  if (throttle.lastSent === null || now - throttle.lastSent >= THROTTLE_MS) {
    return { throttle: { lastSent: now, pending: null }, send: level, waitMs: null };
  }
  return { throttle: { ...throttle, pending: level }, send: null, waitMs: throttle.lastSent + THROTTLE_MS - now };
}

export function throttleDue(throttle: Throttle, now: number): ThrottleStep {
  if (throttle.pending === null) return { throttle, send: null, waitMs: null };
  return throttlePush({ ...throttle, pending: null }, throttle.pending, now);
}

export function throttleFlush(level: number, now: number): ThrottleStep {
  return { throttle: { lastSent: now, pending: null }, send: level, waitMs: null };
}

// Wheel deltas: pixels count as they are, lines and pages as one notch of 50.
export const WHEEL_NOTCH = 50;
const DOM_DELTA_PIXEL = 0;

export function wheelDelta(deltaY: number, deltaMode: number): number {
  if (!Number.isFinite(deltaY) || deltaY === 0) return 0;
  return deltaMode === DOM_DELTA_PIXEL ? deltaY : Math.sign(deltaY) * WHEEL_NOTCH;
}

// A wheel turn is a run of wheel events less than this many milliseconds apart, as the browser
// groups one for scrolling; the turn belongs to what it began on.
export const WHEEL_REST = 500;

export interface WheelTurn {
  last: number; // when its latest event came, in milliseconds
  onCard: boolean; // it began on the card
}

// The turn an event at `at` belongs to: the running one, or a new one beginning where it is.
export function wheelTurn(turn: WheelTurn | null, at: number, onCard: boolean): WheelTurn {
  const running = turn !== null && at >= turn.last && at - turn.last < WHEEL_REST;
  return { last: at, onCard: running ? turn.onCard : onCard };
}

// One volume step per notch's worth of travel; wheel up (negative) raises the volume.
export function accumulateWheel(sum: number, delta: number): { sum: number; steps: number } {
  if (delta === 0) return { sum, steps: 0 };
  const next = sum !== 0 && Math.sign(delta) !== Math.sign(sum) ? delta : sum + delta;
  if (Math.abs(next) >= WHEEL_NOTCH) return { sum: 0, steps: next < 0 ? 1 : -1 };
  return { sum: next, steps: 0 };
}
