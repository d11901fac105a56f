import { describe, expect, it } from 'vitest';
import type { ClockAt } from './types';
import {
  anchorZone,
  clampClock,
  deskLayout,
  layoutVars,
  pastDragThreshold,
  snap,
  snappedMove,
} from './layout';

describe('anchorZone', () => {
  it.each([
    [5120, 1440, 'centre-16', { left: 1280, width: 2560 }],
    [5120, 1440, 'centre-21', { left: 880, width: 3360 }],
    [5120, 1440, 'edges', { left: 0, width: 5120 }],
    [5120, 1440, 'middle', { left: 0, width: 5120 }],
    [5120, 1440, 'constructor', { left: 0, width: 5120 }],
    [5120, 1440, undefined, { left: 0, width: 5120 }],
    // Narrower than the ratio: the full width.
    [1920, 1200, 'centre-16', { left: 0, width: 1920 }],
    [1280, 1024, 'centre-21', { left: 0, width: 1280 }],
    // Rounded to whole pixels.
    [3441, 1000, 'centre-16', { left: 832, width: 1778 }],
  ])('%i × %i %s', (width, height, anchor, want) => {
    expect(anchorZone(width, height, anchor)).toEqual(want);
  });
});

describe('snap', () => {
  it.each([
    [-3, 0],
    [4, 8],
    [3, 0],
    [-4, 0],
    [-5, -8],
    [-12, -8],
    [101, 104],
    [76, 80],
    [NaN, 0],
    ['16', 0],
    [undefined, 0],
  ])('snap(%s) is %s', (value, want) => {
    expect(Object.is(snap(value), want)).toBe(true);
  });

  it('moves and snaps both coordinates', () => {
    expect(snappedMove({ x: 96, y: 76 }, { x: 5, y: 0 })).toEqual({ x: 104, y: 80 });
    expect(Object.is(snappedMove({ x: 0, y: 0 }, { x: -3, y: -2 }).x, 0)).toBe(true);
  });

  it.each([
    [{ x: 3, y: 0 }, false],
    [{ x: 0, y: -3.99 }, false],
    [{ x: 4, y: 0 }, true],
    [{ x: -3, y: 3 }, true],
    [{ x: 2.4, y: 3.2 }, true],
  ])('drag threshold %j', (delta, want) => {
    expect(pastDragThreshold(delta)).toBe(want);
  });
});

describe('clampClock', () => {
  const screen = { width: 1920, height: 1080 };
  it.each([
    [{ x: 96, y: 76 }, { left: 0, width: 1920 }, { x: 96, y: 76 }],
    [{ x: 5000, y: 5000 }, { left: 0, width: 1920 }, { x: 1760, y: 960 }],
    [{ x: -50, y: -50 }, { left: 0, width: 1920 }, { x: 0, y: 0 }],
    // Measured from the zone's left edge: it may go left of the zone but not off screen.
    [{ x: -500, y: 10 }, { left: 200, width: 1520 }, { x: -200, y: 10 }],
    [{ x: 2000, y: 10 }, { left: 200, width: 1520 }, { x: 1560, y: 10 }],
  ])('%j in %j', (position, zone, want) => {
    expect(clampClock(position, zone, screen)).toEqual(want);
  });
});

describe('deskLayout', () => {
  it('places the defaults on a full-width zone', () => {
    const layout = deskLayout({ width: 1920, height: 1080 }, 'edges', 72, null);
    expect(layout).toEqual({
      zone: { left: 0, width: 1920 },
      clockLeft: 96,
      clockTop: 76,
      railRight: 72,
      railTop: 72,
      focusLeft: 96,
    });
    expect(layoutVars(layout)).toEqual({
      '--clock-left': '96px',
      '--clock-top': '76px',
      '--rail-right': '72px',
      '--rail-top': '72px',
      '--focus-left': '96px',
    });
  });

  it('measures from the zone and clamps a stored clock', () => {
    const screen = { width: 5120, height: 1440 };
    expect(deskLayout(screen, 'centre-16', 48, { x: 16, y: 8000 })).toEqual({
      zone: { left: 1280, width: 2560 },
      clockLeft: 1296,
      clockTop: 1320,
      railRight: 1328,
      railTop: 48,
      focusLeft: 1352,
    });
  });

  it.each([
    ['margin not a number', 'wide', null, { clockLeft: 96, clockTop: 76, railTop: 72 }],
    ['margin infinite', Infinity, null, { clockLeft: 96, railTop: 72 }],
    ['clock with a missing coordinate', 72, { x: 10 }, { clockLeft: 96, clockTop: 76 }],
    ['clock with NaN', 72, { x: NaN, y: 0 }, { clockLeft: 96, clockTop: 76 }],
    ['clock at the corner', 72, { x: 0, y: 0 }, { clockLeft: 0, clockTop: 0 }],
  ])('%s', (_name, margin, clockAt, want) => {
    expect(deskLayout({ width: 1920, height: 1080 }, 'edges', margin, clockAt as ClockAt | null)).toMatchObject(want);
  });
});
