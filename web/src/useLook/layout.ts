import type { ClockAt } from './types';

// Geometry of the layer page, in its CSS pixels.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Zone {
  left: number;
  width: number;
}

export interface DeskLayout {
  zone: Zone;
  clockLeft: number;
  clockTop: number;
  railRight: number;
  railTop: number;
  focusLeft: number;
}

export const anchorRatios: Readonly<Record<string, number | null>> = Object.freeze({
  edges: null,
  'centre-16': 16 / 9,
  'centre-21': 21 / 9,
});

const DEFAULT_MARGIN = 72;
const CLOCK_WIDTH = 160;
const CLOCK_HEIGHT = 120;
const GRID = 8;
const DRAG_THRESHOLD = 4;

function ratioOf(anchor: unknown): number | null {
  return typeof anchor === 'string' && Object.prototype.hasOwnProperty.call(anchorRatios, anchor)
    ? (anchorRatios[anchor] ?? null)
    : null;
}

// The focus zone: the full width, or a centred band of the anchor's ratio.
export function anchorZone(width: number, height: number, anchor: unknown): Zone {
  const ratio = ratioOf(anchor);
  const zoneWidth = ratio ? Math.min(width, Math.round(height * ratio)) : width;
  return { left: Math.round((width - zoneWidth) / 2), width: zoneWidth };
}

// Keeps a clock box on the screen; x is measured from the zone's left edge,
// y from the top of the screen.
export function clampClock(position: Point, zone: Zone, screen: Size): Point {
  const x = Math.max(0, Math.min(zone.left + position.x, screen.width - CLOCK_WIDTH)) - zone.left;
  const y = Math.max(0, Math.min(position.y, screen.height - CLOCK_HEIGHT));
  return { x, y };
}

export function deskLayout(
  screen: Size,
  anchor: unknown,
  margin: unknown,
  clockAt: ClockAt | null | undefined,
): DeskLayout {
  const zone = anchorZone(screen.width, screen.height, anchor);
  const m = typeof margin === 'number' && Number.isFinite(margin) ? margin : DEFAULT_MARGIN;
  const placed = clockAt != null && Number.isFinite(clockAt.x) && Number.isFinite(clockAt.y)
    ? clampClock(clockAt, zone, screen)
    : null;
  return {
    zone,
    clockLeft: zone.left + (placed ? placed.x : m + 24),
    clockTop: placed ? placed.y : m + 4,
    railRight: screen.width - (zone.left + zone.width) + m,
    railTop: m,
    focusLeft: zone.left + m + 24,
  };
}

export function layoutVars(layout: DeskLayout): Record<`--${string}`, string> {
  return {
    '--clock-left': `${layout.clockLeft}px`,
    '--clock-top': `${layout.clockTop}px`,
    '--rail-right': `${layout.railRight}px`,
    '--rail-top': `${layout.railTop}px`,
    '--focus-left': `${layout.focusLeft}px`,
  };
}

export function snap(value: unknown): number {
  if (typeof value !== 'number') return 0;
  const snapped = Math.round(value / GRID) * GRID;
  // Neither NaN nor negative zero may reach a stored position.
  return Number.isNaN(snapped) || snapped === 0 ? 0 : snapped;
}

// from is a position {x, y}, delta a pointer movement {x, y}.
export function snappedMove(from: Point, delta: Point): Point {
  return { x: snap(from.x + delta.x), y: snap(from.y + delta.y) };
}

export function pastDragThreshold(delta: Point): boolean {
  return Math.hypot(delta.x, delta.y) >= DRAG_THRESHOLD;
}
