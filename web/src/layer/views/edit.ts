import { clampClock, mergeVisibleOrder, moveItem, normaliseRailOrder, pastDragThreshold, slotIndex, snappedMove } from '../../useLook';
import type { Anchor, CardId } from '../../useLook';
import type { Point, Size, Zone } from '../../useLook/layout';
import { railPress, type SlotBox } from './regions';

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

// The drag as the slots draw it.
export interface RailDrag {
  from: number;
  to: number;
  dy: number;
  size: number;
  cards: readonly CardId[];
}

export interface RailGrab {
  pointerId: number;
  startY: number;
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
): RailGrab | null {
  if (!slots[pressed]?.displayed) return null;
  const shown = slots.filter((s) => s.displayed);
  const shownCards = cards.filter((id) => shown.some((s) => s.card === id));
  const from = shown.indexOf(slots[pressed]);
  const press = railPress(shown, from, shownCards.length, gap);
  if (!press || shown.some((s, i) => s.card !== shownCards[i])) return null;
  return { pointerId, startY, from, ...press, cards: shownCards };
}

export function railTarget(grab: RailGrab, y: number): number {
  return slotIndex(grab.middles, grab.middle + (y - grab.startY));
}

export function railDragAt(grab: RailGrab, y: number): RailDrag {
  return { from: grab.from, to: railTarget(grab, y), dy: y - grab.startY, size: grab.size, cards: grab.cards };
}

// The stored order after dropping the card at `from` on `to`; null when nothing moves. Cards
// that aren't on the rail keep their places.
export function railDrop(railOrder: unknown, cards: readonly CardId[], from: number, to: number): CardId[] | null {
  if (from === to) return null;
  return mergeVisibleOrder(normaliseRailOrder(railOrder), cards, moveItem(cards, from, to));
}
