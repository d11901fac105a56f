import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import type { CardId } from '../useLook';
import { capture, primaryPress, type DragHandlers } from './useClockDrag';
import type { RailColumns } from './useRailColumns';
import { columnTarget } from './views/columns';
import { railDragAt, railGrab, revealScroll, type RailDrag, type RailGrab, type SlotMeasure } from './views/edit';

// Near an edge of a scrolling list (or past it) a held card scrolls the list, faster the
// closer it gets: up to this many pixels a frame within this distance of the edge.
const EDGE = 56;
const MOST_PER_FRAME = 18;
// The scrolling list's fades at its top and foot (layer.css).
const FADE = 32;

function measureSlots(rail: HTMLElement): { slots: SlotMeasure[]; elements: Element[] } {
  const elements = [...rail.querySelectorAll(':scope > .rail-cards > .rail-slot')];
  const slots = elements.map((element) => {
    const rect = element.getBoundingClientRect();
    return {
      card: (element as HTMLElement).dataset.card ?? '',
      displayed: getComputedStyle(element).display !== 'none',
      top: rect.top,
      height: rect.height,
    };
  });
  return { slots, elements };
}

// A press in one list: its card follows the pointer and the list's scroll.
interface ListHold {
  kind: 'list';
  grab: RailGrab;
  list: HTMLElement | null;
  // The list's scroll range at the press: the held card, drawn moved, would stretch it.
  scrollMax: number;
  y: number; // the pointer's last
}

// A press among columns: the card goes where the pointer takes it.
interface ColumnHold {
  kind: 'columns';
  pointerId: number;
  start: { x: number; y: number };
  from: number;
  columns: RailColumns;
}

type Hold = ListHold | ColumnHold;

function pointerOf(hold: Hold): number {
  return hold.kind === 'list' ? hold.grab.pointerId : hold.pointerId;
}

// Where the list shows its cards: its box less the shadow room below them.
function shownBox(list: HTMLElement): { top: number; bottom: number; height: number; inset: number } {
  const box = list.getBoundingClientRect();
  const style = getComputedStyle(list);
  const bottom = box.bottom - (parseFloat(style.paddingBottom) || 0);
  return { top: box.top, bottom, height: bottom - box.top, inset: parseFloat(style.paddingTop) || 0 };
}

// Where the pointer is against a list that can't scroll further that way: -1 above its top, 1
// below its foot, else 0.
function pastEnd(hold: ListHold): number {
  const { list, y } = hold;
  if (!list) return 0;
  const box = shownBox(list);
  if (!(box.height > 0)) return 0;
  if (y < box.top && list.scrollTop <= 0) return -1;
  if (y > box.bottom && list.scrollTop >= hold.scrollMax - 1) return 1;
  return 0;
}

function listDrag(hold: ListHold): RailDrag {
  const scroll = hold.list?.scrollTop ?? 0;
  return railDragAt(hold.grab, hold.y, scroll, pastEnd(hold));
}

// The list's speed for the pointer: negative up, positive down, 0 away from the edges.
function edgeSpeed(list: HTMLElement, hold: ListHold): number {
  const box = shownBox(list);
  const top = box.top + box.inset;
  const closeness = (distance: number) => Math.min(1, Math.max(0, (EDGE - distance) / EDGE));
  if (hold.y < top + EDGE && list.scrollTop > 0) return -Math.ceil(MOST_PER_FRAME * closeness(hold.y - top));
  if (hold.y > box.bottom - EDGE && list.scrollTop < hold.scrollMax) {
    return Math.min(hold.scrollMax - list.scrollTop, Math.ceil(MOST_PER_FRAME * closeness(box.bottom - hold.y)));
  }
  return 0;
}

// Scrolls the list so that the card just dropped in it shows whole, in its new place.
function reveal(list: HTMLElement, card: CardId): void {
  const slot = list.querySelector(`:scope > .rail-slot[data-card="${card}"]`);
  if (!slot) return;
  const box = shownBox(list);
  const rect = slot.getBoundingClientRect();
  const scroll = list.scrollTop;
  const view = { scroll, scrollMax: list.scrollHeight - list.clientHeight, height: box.height, inset: box.inset, fade: FADE };
  const wanted = revealScroll(view, { top: rect.top - box.top + scroll, bottom: rect.bottom - box.top + scroll });
  if (wanted !== scroll) list.scrollTop = wanted;
}

// Reordering the rail in edit mode; cards are the visible cards in rail order, columns the rail's
// columns when it has them. onReorder gets the dragged cards (those on screen), the pressed index
// and the target index.
export function useRailDrag(
  enabled: boolean,
  cards: readonly CardId[],
  columns: RailColumns | null,
  onReorder: (cards: readonly CardId[], from: number, to: number) => void,
): { handlers: DragHandlers; drag: RailDrag | null } {
  const hold = useRef<Hold | null>(null);
  const dropped = useRef<{ list: HTMLElement; card: CardId } | null>(null);
  const frame = useRef(0);
  const [drag, setDrag] = useState<RailDrag | null>(null);
  const [listHeld, setListHeld] = useState<HTMLElement | null>(null);
  const latest = useRef({ cards, columns, onReorder });
  useLayoutEffect(() => {
    latest.current = { cards, columns, onReorder };
  });
  // A drag cut short by leaving edit mode is not shown again when edit mode returns.
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (wasEnabled !== enabled) {
    setWasEnabled(enabled);
    setDrag(null);
    setListHeld(null);
  }
  useEffect(() => {
    if (!enabled) hold.current = null;
  }, [enabled]);

  // The list scrolls under a held card (the wheel, or the edges below): the card stays under the
  // pointer and its target follows.
  useEffect(() => {
    if (!listHeld) return undefined;
    const follow = () => {
      const held = hold.current;
      if (held?.kind === 'list') setDrag(listDrag(held));
    };
    listHeld.addEventListener('scroll', follow);
    return () => listHeld.removeEventListener('scroll', follow);
  }, [listHeld]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  // Once the drop is drawn: the order changed, the card no longer shifted.
  useLayoutEffect(() => {
    const drop = dropped.current;
    dropped.current = null;
    if (drop) reveal(drop.list, drop.card);
  });

  if (!enabled) return { handlers: {}, drag: null };

  const scrollNearEdges = () => {
    cancelAnimationFrame(frame.current);
    const step = () => {
      const held = hold.current;
      if (held?.kind !== 'list' || !held.list || held.scrollMax <= 0) return;
      const speed = edgeSpeed(held.list, held);
      if (speed === 0) return;
      held.list.scrollTop += speed;
      setDrag(listDrag(held));
      frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
  };

  const end = (event: PointerEvent<HTMLElement>): Hold | null => {
    const held = hold.current;
    if (!held || pointerOf(held) !== event.pointerId) return null;
    hold.current = null;
    cancelAnimationFrame(frame.current);
    setDrag(null);
    setListHeld(null);
    return held;
  };

  const pressColumns = (rail: HTMLElement, target: Element, event: PointerEvent<HTMLElement>, laid: RailColumns): ColumnHold | null => {
    const elements = [...rail.querySelectorAll<HTMLElement>(':scope > .rail-cards > .rail-slot')];
    const pressed = elements.find((element) => element.contains(target));
    const from = pressed ? laid.cards.indexOf((pressed.dataset.card ?? '') as CardId) : -1;
    if (from < 0 || laid.cards.some((card) => !latest.current.cards.includes(card))) return null;
    return { kind: 'columns', pointerId: event.pointerId, start: { x: event.clientX, y: event.clientY }, from, columns: laid };
  };

  const columnDrag = (held: ColumnHold, x: number, y: number): RailDrag => {
    const dx = x - held.start.x;
    const dy = y - held.start.y;
    const to = columnTarget(held.columns.flow, held.columns.laid, held.from, dx, dy);
    return { from: held.from, to, dx, dy, size: 0, cards: held.columns.cards };
  };

  return {
    drag,
    handlers: {
      onPointerDown(event) {
        if (!primaryPress(event) || hold.current) return;
        const target = event.target as Element;
        // The size pill is a control of its own.
        if (target.closest('.size-pill')) return;
        const rail = event.currentTarget;
        let next: Hold | null = null;
        if (latest.current.columns) {
          next = pressColumns(rail, target, event, latest.current.columns);
        } else {
          const { slots, elements } = measureSlots(rail);
          const pressed = elements.findIndex((element) => element.contains(target));
          const list = rail.querySelector<HTMLElement>(':scope > .rail-cards');
          const gap = list ? parseFloat(getComputedStyle(list).rowGap) : 0;
          const grab = railGrab(slots, pressed, latest.current.cards, gap, event.pointerId, event.clientY, list?.scrollTop ?? 0);
          const scrollMax = list ? list.scrollHeight - list.clientHeight : 0;
          if (grab) next = { kind: 'list', grab, list, scrollMax, y: event.clientY };
        }
        if (!next) return;
        capture(rail, event.pointerId);
        hold.current = next;
        if (next.kind === 'list') setListHeld(next.list);
        setDrag(next.kind === 'list' ? listDrag(next) : columnDrag(next, event.clientX, event.clientY));
      },
      onPointerMove(event) {
        const held = hold.current;
        if (!held || pointerOf(held) !== event.pointerId) return;
        if (held.kind === 'columns') {
          setDrag(columnDrag(held, event.clientX, event.clientY));
          return;
        }
        held.y = event.clientY;
        setDrag(listDrag(held));
        scrollNearEdges();
      },
      onPointerUp(event) {
        const held = end(event);
        if (!held) return;
        if (held.kind === 'columns') {
          const to = columnDrag(held, event.clientX, event.clientY).to;
          if (to !== held.from) latest.current.onReorder(held.columns.cards, held.from, to);
          return;
        }
        held.y = event.clientY;
        const { to, cards: shown } = listDrag(held);
        if (held.list) dropped.current = { list: held.list, card: shown[held.grab.from] };
        if (to !== held.grab.from) latest.current.onReorder(shown, held.grab.from, to);
      },
      onPointerCancel: end,
      onLostPointerCapture: end,
    },
  };
}
