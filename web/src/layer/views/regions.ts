import type { HitRegion } from '../../useLook';

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Device pixels that cover the whole element: the edges round outwards.
export function hitRegion(id: string, rect: Rect, ratio: number): HitRegion | null {
  if (!id) return null;
  const x = Math.floor(rect.left * ratio);
  const y = Math.floor(rect.top * ratio);
  const width = Math.ceil(rect.right * ratio) - x;
  const height = Math.ceil(rect.bottom * ratio) - y;
  return width > 0 && height > 0 ? { id, x, y, width, height } : null;
}

// The part of rect inside every clip; an element scrolled out of view keeps no area.
export function clipRect(rect: Rect, clips: readonly Rect[]): Rect {
  return clips.reduce(
    (r, c) => ({
      left: Math.max(r.left, c.left),
      top: Math.max(r.top, c.top),
      right: Math.min(r.right, c.right),
      bottom: Math.min(r.bottom, c.bottom),
    }),
    { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
  );
}

export interface ScrollBox {
  rect: Rect;
  padding: { left: number; top: number; right: number; bottom: number }; // room for the cards' shadows
  scrollHeight: number;
  clientHeight: number;
  lastBottom: number | null; // of the last card shown, where it is now
}

// A list that scrolls takes the mouse where its cards show, so the wheel reaches it; one that
// holds everything takes nothing. Listed after the other areas, which win where they overlap.
// Past the last card the desktop keeps the pointer.
export function wheelRegion(id: string, list: ScrollBox, ratio: number): HitRegion | null {
  if (!(list.scrollHeight > list.clientHeight) || list.lastBottom === null) return null;
  const { rect, padding } = list;
  const bottom = Math.min(rect.bottom - padding.bottom, list.lastBottom);
  const shown = { left: rect.left + padding.left, top: rect.top + padding.top, right: rect.right - padding.right, bottom };
  return hitRegion(id, shown, ratio);
}

export function sameRegions(a: readonly HitRegion[] | null, b: readonly HitRegion[]): boolean {
  return (
    a !== null &&
    a.length === b.length &&
    a.every(
      (r, i) => r.id === b[i].id && r.x === b[i].x && r.y === b[i].y && r.width === b[i].width && r.height === b[i].height,
    )
  );
}

export interface SlotBox {
  top: number;
  height: number;
}

export interface RailPress {
  middles: number[]; // of the other slots, in order
  middle: number; // of the pressed slot
  size: number;
}

// Only the slots on screen take part: a card that draws nothing leaves an undisplayed slot,
// which must not block every drag.
export function railPress(slots: readonly SlotBox[], pressed: number, cards: number, gap: number): RailPress | null {
  if (pressed < 0 || pressed >= slots.length || slots.length !== cards) return null;
  if (slots.some((s) => !(s.height > 0))) return null;
  const middles = slots.map((s) => s.top + s.height / 2);
  return {
    middles: middles.filter((_, i) => i !== pressed),
    middle: middles[pressed],
    size: slots[pressed].height + (Number.isFinite(gap) ? gap : 0),
  };
}
