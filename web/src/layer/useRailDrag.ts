import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import type { CardId } from '../useLook';
import { capture, primaryPress, type DragHandlers } from './useClockDrag';
import { railDragAt, railGrab, railTarget, type RailDrag, type RailGrab, type SlotMeasure } from './views/edit';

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

// Reordering the rail in edit mode; cards are the visible cards in rail order. onReorder gets
// the dragged cards (those on screen), the pressed index and the target index.
export function useRailDrag(
  enabled: boolean,
  cards: readonly CardId[],
  onReorder: (cards: readonly CardId[], from: number, to: number) => void,
): { handlers: DragHandlers; drag: RailDrag | null } {
  const grab = useRef<RailGrab | null>(null);
  const [drag, setDrag] = useState<RailDrag | null>(null);
  const latest = useRef({ cards, onReorder });
  useLayoutEffect(() => {
    latest.current = { cards, onReorder };
  });
  // A drag cut short by leaving edit mode is not shown again when edit mode returns.
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (wasEnabled !== enabled) {
    setWasEnabled(enabled);
    setDrag(null);
  }
  useEffect(() => {
    if (!enabled) grab.current = null;
  }, [enabled]);
  if (!enabled) return { handlers: {}, drag: null };

  const end = (event: PointerEvent<HTMLElement>): RailGrab | null => {
    const held = grab.current;
    if (!held || held.pointerId !== event.pointerId) return null;
    grab.current = null;
    setDrag(null);
    return held;
  };
  return {
    drag,
    handlers: {
      onPointerDown(event) {
        if (!primaryPress(event) || grab.current) return;
        const target = event.target as Element;
        // The size pill is a control of its own.
        if (target.closest('.size-pill')) return;
        const rail = event.currentTarget;
        const { slots, elements } = measureSlots(rail);
        const pressed = elements.findIndex((element) => element.contains(target));
        const list = rail.querySelector('.rail-cards');
        const gap = list ? parseFloat(getComputedStyle(list).rowGap) : 0;
        const next = railGrab(slots, pressed, latest.current.cards, gap, event.pointerId, event.clientY);
        if (!next) return;
        capture(rail, event.pointerId);
        grab.current = next;
        setDrag(railDragAt(next, event.clientY));
      },
      onPointerMove(event) {
        const held = grab.current;
        if (!held || held.pointerId !== event.pointerId) return;
        setDrag(railDragAt(held, event.clientY));
      },
      onPointerUp(event) {
        const held = end(event);
        if (!held) return;
        const to = railTarget(held, event.clientY);
        if (to !== held.from) latest.current.onReorder(held.cards, held.from, to);
      },
      onPointerCancel: end,
      onLostPointerCapture: end,
    },
  };
}
