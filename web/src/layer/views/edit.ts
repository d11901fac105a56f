import { clampClock, mergeVisibleOrder, moveItem, normaliseRailOrder, pastDragThreshold, slotIndex, snappedMove } from '../../useLook';
import type { Anchor, CardId } from '../../useLook';
import type { Point, Size, Zone } from '../../useLook/layout';
import { railPress, type Rect, type SlotBox } from './regions';

// What edit mode shows and how its drags land, apart from the pointer plumbing.

export const anchorChoices: readonly (readonly [Anchor, string])[] = [
  ['edges', 'Edges'],
  ['centre-16', '16:9'],
  ['centre-21', '21:9'],
];

export function anchorName(anchor: unknown): string {
  return anchorChoices.find(([id]) => id === anchor)?.[1] ?? 'Edges';
}

export const cardNames: Readonly<Record<CardId, string>> = {
  weather: 'Weather',
  usage: 'Claude usage',
  agents: 'Claude agents',
  playing: 'Now playing',
  rates: 'Exchange rates',
  upnext: 'Up next',
  system: 'System',
};

export const RAIL_WIDTH = 360;

// Only the centred anchors have a focus zone to show.
export function focusZoneLabel(anchor: unknown, zone: Zone): string | null {
  if (anchor !== 'centre-16' && anchor !== 'centre-21') return null;
  return `Focus zone · ${anchorName(anchor)} · ${zone.width} px`;
}

export function railTag(anchor: unknown): string {
  return `Rail · ${anchorName(anchor)} · ${RAIL_WIDTH} px`;
}

export interface ClockGrab {
  pointerId: number;
  start: Point; // client pixels
  from: Point; // the clock's position when pressed
  moved: boolean;
}

// One pointer move of a clock drag: the grab as it is afterwards, and the position to store
// (null when nothing changes).
export function clockStep(
  grab: ClockGrab,
  point: Point,
  current: Point,
  zone: Zone,
  screen: Size,
): { grab: ClockGrab; position: Point | null } {
  const delta = { x: point.x - grab.start.x, y: point.y - grab.start.y };
  if (!grab.moved && !pastDragThreshold(delta)) return { grab, position: null };
  const moved = grab.moved ? grab : { ...grab, moved: true };
  const next = clampClock(snappedMove(grab.from, delta), zone, screen);
  return { grab: moved, position: next.x === current.x && next.y === current.y ? null : next };
}

// The drag as the slots draw it; dx only moves a card between columns.
export interface RailDrag {
  from: number;
  to: number;
  dx: number;
  dy: number;
  size: number;
  cards: readonly CardId[];
}

export interface RailGrab {
  pointerId: number;
  startY: number;
  scroll: number; // of the list at the press
  from: number;
  middle: number;
  middles: number[];
  size: number;
  cards: CardId[];
}

export interface SlotMeasure extends SlotBox {
  card: string;
  displayed: boolean;
}

// A press on the slot at `pressed` (among all of the rail's slots). A slot whose card draws
// nothing isn't displayed: it is neither counted nor measured, so it can't block the drag.
export function railGrab(
  slots: readonly SlotMeasure[],
  pressed: number,
  cards: readonly CardId[],
  gap: number,
  pointerId: number,
  startY: number,
  scroll = 0,
): RailGrab | null {
  if (!slots[pressed]?.displayed) return null;
  const shown = slots.filter((s) => s.displayed);
  const shownCards = cards.filter((id) => shown.some((s) => s.card === id));
  const from = shown.indexOf(slots[pressed]);
  const press = railPress(shown, from, shownCards.length, gap);
  if (!press || shown.some((s, i) => s.card !== shownCards[i])) return null;
  return { pointerId, startY, scroll, from, ...press, cards: shownCards };
}

// How far the held card has travelled down the list: the pointer's travel plus the list's scroll
// since the press, so that the card stays under the pointer while the list scrolls.
function travel(grab: RailGrab, y: number, scroll: number): number {
  return y - grab.startY + (scroll - grab.scroll);
}

// `past` is -1 while the pointer is above a list scrolled to its top, 1 while it is below a
// list scrolled to its foot: the card then goes first or last, however tall it is.
export function railTarget(grab: RailGrab, y: number, scroll = grab.scroll, past = 0): number {
  if (past < 0) return 0;
  if (past > 0) return grab.middles.length;
  return slotIndex(grab.middles, grab.middle + travel(grab, y, scroll));
}

export function railDragAt(grab: RailGrab, y: number, scroll = grab.scroll, past = 0): RailDrag {
  const dy = travel(grab, y, scroll);
  return { from: grab.from, to: railTarget(grab, y, scroll, past), dx: 0, dy, size: grab.size, cards: grab.cards };
}

export interface ListView {
  scroll: number;
  scrollMax: number;
  height: number; // of the list's box
  inset: number; // room above the cards, for their shadows
  fade: number; // of the top (once scrolled) and of the foot (while more is below)
}

// The scroll that shows a card whole, moving the list as little as it can: clear of the foot's
// fade, and of the top's while the list is scrolled at all. The card's top and bottom are
// measured from the list's top at no scroll; a card taller than the view shows its top.
export function revealScroll(list: ListView, card: { top: number; bottom: number }): number {
  let scroll = Math.max(list.scroll, card.bottom + list.fade - list.height);
  scroll = Math.min(scroll, card.top - list.inset - list.fade);
  return Math.min(Math.max(scroll, 0), Math.max(list.scrollMax, 0));
}

// The stored order after dropping the card at `from` on `to`; null when nothing moves. Cards
// that aren't on the rail keep their places.
export function railDrop(railOrder: unknown, cards: readonly CardId[], from: number, to: number): CardId[] | null {
  if (from === to) return null;
  return mergeVisibleOrder(normaliseRailOrder(railOrder), cards, moveItem(cards, from, to));
}

export interface BarPlace {
  left: number;
  top: number;
}

// Where the edit bar goes: centred 24 px from the top when that covers nothing; else as close to
// that as it can be, first sideways, then higher (to 4 px from the top), then along the foot.
// Obstacles are the outlines, tags and controls the bar must leave visible.
export function barPlace(view: Size, bar: Size, obstacles: readonly Rect[]): BarPlace {
  const clear = 4;
  const edge = 8;
  const centred = Math.round((view.width - bar.width) / 2);
  const tops: number[] = [];
  for (let top = 24; top >= 4; top--) tops.push(top);
  for (let below = 24; below >= 4; below--) tops.push(Math.round(view.height - bar.height - below));
  for (const top of tops) {
    const across = obstacles.filter((o) => o.top < top + bar.height + clear && o.bottom > top - clear && o.right > o.left);
    const free = (left: number) =>
      left >= edge &&
      left + bar.width <= view.width - edge &&
      across.every((o) => o.right + clear <= left || o.left - clear >= left + bar.width);
    const candidates = [centred, ...across.flatMap((o) => [Math.ceil(o.right + clear), Math.floor(o.left - clear - bar.width)])];
    candidates.sort((a, b) => Math.abs(a - centred) - Math.abs(b - centred));
    const left = candidates.find(free);
    if (left !== undefined) return { left, top };
  }
  return { left: centred, top: 24 };
}
