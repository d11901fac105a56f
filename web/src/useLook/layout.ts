// Geometry of the layer page, in its CSS pixels.

export const anchorRatios = Object.freeze({
  edges: null,
  'centre-16': 16 / 9,
  'centre-21': 21 / 9,
});

const DEFAULT_MARGIN = 72;
const CLOCK_WIDTH = 160;
const CLOCK_HEIGHT = 120;
const GRID = 8;
const DRAG_THRESHOLD = 4;

function ratioOf(anchor) {
  return typeof anchor === 'string' && Object.prototype.hasOwnProperty.call(anchorRatios, anchor)
    ? anchorRatios[anchor]
    : null;
}

// The focus zone: the full width, or a centred band of the anchor's ratio.
export function anchorZone(width, height, anchor) {
  const ratio = ratioOf(anchor);
  const zoneWidth = ratio ? Math.min(width, Math.round(height * ratio)) : width;
  return { left: Math.round((width - zoneWidth) / 2), width: zoneWidth };
}

// Keeps a clock box on the screen; x is measured from the zone's left edge,
// y from the top of the screen.
export function clampClock(position, zone, screen) {
  const x = Math.max(0, Math.min(zone.left + position.x, screen.width - CLOCK_WIDTH)) - zone.left;
  const y = Math.max(0, Math.min(position.y, screen.height - CLOCK_HEIGHT));
  return { x, y };
}

export function deskLayout(screen, anchor, margin, clockAt) {
  const zone = anchorZone(screen.width, screen.height, anchor);
  const m = Number.isFinite(margin) ? margin : DEFAULT_MARGIN;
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

export function layoutVars(layout) {
  return {
    '--clock-left': `${layout.clockLeft}px`,
    '--clock-top': `${layout.clockTop}px`,
    '--rail-right': `${layout.railRight}px`,
    '--rail-top': `${layout.railTop}px`,
    '--focus-left': `${layout.focusLeft}px`,
  };
}

export function snap(value) {
  if (typeof value !== 'number') return 0;
  const snapped = Math.round(value / GRID) * GRID;
  // Neither NaN nor negative zero may reach a stored position.
  return Number.isNaN(snapped) || snapped === 0 ? 0 : snapped;
}

// from is a position {x, y}, delta a pointer movement {x, y}.
export function snappedMove(from, delta) {
  return { x: snap(from.x + delta.x), y: snap(from.y + delta.y) };
}

export function pastDragThreshold(delta) {
  return Math.hypot(delta.x, delta.y) >= DRAG_THRESHOLD;
}
