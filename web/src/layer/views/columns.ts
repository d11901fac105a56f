import { moveItem } from '../../useLook';
import type { Rect } from './regions';
import { RAIL_WIDTH } from './edit';

// The rail as columns when one column doesn't hold every card: the cards keep their order top to
// bottom, then carry on in the next column, each further column beside the last toward the
// middle of the screen. Places are relative to the rail's top right corner; column 0 is the
// rightmost.

export interface Flow {
  heights: readonly number[]; // of the cards on screen, in rail order
  gap: number;
  end: { height: number; space: number } | null; // the control under the cards and the room above it
  room: number; // the height the rail may take
  columns: number; // how many columns fit side by side
}

export interface Place {
  column: number;
  top: number;
}

export interface Columns {
  count: number;
  slots: Place[];
  end: Place | null;
  height: number; // of the tallest column
}

// How far the end control may run past the room, into the rail's foot: the settings button's
// 4 + 28 px always, so that it never opens a column by itself, with the edit outline still inside
// the window (layer.css).
export const END_REACH = 32;

// Fills each column down to the room before starting the next; a column takes at least one card.
// The end control follows the last card, past the room by up to END_REACH; where it can't
// (Add widget under a full column), it stands under the first column that has room for it, and
// failing that under the last card all the same.
export function stack(flow: Omit<Flow, 'columns'>): Columns {
  const slots: Place[] = [];
  const bottoms: number[] = [];
  for (const size of flow.heights) {
    const column = Math.max(bottoms.length - 1, 0);
    const below = bottoms.length > 0 ? bottoms[column] + flow.gap : 0;
    const place = bottoms.length > 0 && below + size > flow.room ? { column: column + 1, top: 0 } : { column, top: below };
    slots.push(place);
    bottoms[place.column] = place.top + size;
  }
  let end: Place | null = null;
  if (flow.end) {
    const { height, space } = flow.end;
    if (bottoms.length === 0) {
      end = { column: 0, top: 0 };
    } else {
      const fits = (c: number) => bottoms[c] + space + height <= flow.room + END_REACH;
      const last = bottoms.length - 1;
      const roomy = bottoms.findIndex((_, c) => fits(c));
      const column = fits(last) || roomy < 0 ? last : roomy;
      end = { column, top: bottoms[column] + space };
    }
    bottoms[end.column] = end.top + height;
  }
  return { count: Math.max(bottoms.length, 1), slots, end, height: Math.max(0, ...bottoms) };
}

// Whether every card fits one column of the room: the rail is then one list that doesn't scroll,
// the end control under the last card.
export function fitsOneColumn(flow: Pick<Flow, 'heights' | 'gap' | 'room'>): boolean {
  return oneColumnHeight(flow) <= flow.room;
}

// The cards one under another.
function oneColumnHeight(flow: Pick<Flow, 'heights' | 'gap'>): number {
  return flow.heights.reduce((sum, size) => sum + size, 0) + flow.gap * Math.max(flow.heights.length - 1, 0);
}

// Layout rounds sizes to fractions of a pixel; a list within this of fitting holds its cards.
const SUBPIXEL = 0.5;

// Whether the one list scrolls: its cards and the end control under them take more than the
// room, which reaches END_REACH into the foot where the cards alone fit it. Measured sizes
// alone decide, never the list's own state, whose scrolling frame would count itself.
export function oneListScrolls(flow: Omit<Flow, 'columns'>): boolean {
  const end = flow.end ? flow.end.space + flow.end.height : 0;
  return oneColumnHeight(flow) + end > flow.room + (fitsOneColumn(flow) ? END_REACH : 0) + SUBPIXEL;
}

// Columns for the rail, or null when it stays one list: because everything fits there, or
// because the cards don't fit the columns there is room for (one card taller than the room
// included), or the end control fits under none of them, in which case the one list scrolls
// and the end control stands under it, inside the window.
export function railColumns(flow: Flow): Columns | null {
  const laid = stack(flow);
  if (laid.count <= 1 || laid.count > flow.columns) return null;
  if (flow.heights.some((size) => size > flow.room)) return null;
  if (laid.end && flow.end && laid.end.top + flow.end.height > flow.room + END_REACH) return null;
  return laid;
}

// How many columns fit side by side: the rail's own, then each further one while it stays clear
// (by `clearance`) of every obstacle beside it and right of `leftLimit`.
export function columnsBeside(
  rail: { right: number; top: number; bottom: number },
  gap: number,
  leftLimit: number,
  obstacles: readonly Rect[],
  clearance: number,
): number {
  let count = 1;
  for (;;) {
    const right = rail.right - count * (RAIL_WIDTH + gap);
    const left = right - RAIL_WIDTH;
    if (left < leftLimit) return count;
    const blocked = obstacles.some(
      (o) =>
        o.right > o.left &&
        o.bottom > o.top &&
        o.left < right + clearance &&
        o.right > left - clearance &&
        o.top < rail.bottom &&
        o.bottom > rail.top,
    );
    if (blocked) return count;
    count += 1;
  }
}

export function rightOf(column: number, gap: number): number {
  return column * (RAIL_WIDTH + gap);
}

// The index a dragged card lands on, as in one list but column by column: the column whose
// middle lies nearest to the card as it is drawn now (its place at the press moved by the
// pointer's travel, dx to the right), then the other cards before it: those of the earlier
// columns and those of its column whose middles (at the press) lie above the card's.
export function columnTarget(flow: Flow, laid: Columns, from: number, dx: number, dy: number): number {
  const start = laid.slots[from];
  const x = rightOf(start.column, flow.gap) - dx;
  const y = start.top + flow.heights[from] / 2 + dy;
  let column = 0;
  for (let c = 1; c < laid.count; c++) {
    if (Math.abs(rightOf(c, flow.gap) - x) < Math.abs(rightOf(column, flow.gap) - x)) column = c;
  }
  return laid.slots.filter(
    (place, i) => i !== from && (place.column < column || (place.column === column && place.top + flow.heights[i] / 2 < y)),
  ).length;
}

// Where every card but the dragged one stands while it is held over `to`.
export function columnsDuring(flow: Flow, from: number, to: number): Columns {
  const moved = stack({ ...flow, heights: moveItem(flow.heights, from, to) });
  // Back in rail order: each card's place under the index it had.
  const places: Place[] = [];
  moveItem(
    flow.heights.map((_, i) => i),
    from,
    to,
  ).forEach((original, i) => (places[original] = moved.slots[i]));
  return { ...moved, slots: places };
}
