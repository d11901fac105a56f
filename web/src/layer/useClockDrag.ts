import { useEffect, useLayoutEffect, useRef, type PointerEvent } from 'react';
import type { Point, Size, Zone } from '../useLook/layout';
import { clockStep, type ClockGrab } from './views/edit';

export interface DragHandlers {
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove?: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp?: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel?: (event: PointerEvent<HTMLElement>) => void;
  onLostPointerCapture?: (event: PointerEvent<HTMLElement>) => void;
}

export function primaryPress(event: PointerEvent<HTMLElement>): boolean {
  return event.button === 0 && event.isPrimary;
}

// Capture keeps the moves coming when the pointer leaves the element; a refused capture
// (the pointer already gone) still lets the drag run on plain moves.
export function capture(element: HTMLElement, pointerId: number): void {
  try {
    element.setPointerCapture(pointerId);
  } catch (error) {
    console.error('Capturing the pointer failed:', error);
  }
}

// Dragging the clock in edit mode; position is the clock's left minus the zone's left, and its top.
export function useClockDrag(
  enabled: boolean,
  position: Point,
  zone: Zone,
  screen: Size,
  onMove: (position: Point) => void,
): DragHandlers {
  const grab = useRef<ClockGrab | null>(null);
  const latest = useRef({ position, zone, screen, onMove });
  useLayoutEffect(() => {
    latest.current = { position, zone, screen, onMove };
  });
  useEffect(() => {
    if (!enabled) grab.current = null;
  }, [enabled]);
  if (!enabled) return {};
  const forget = (event: PointerEvent<HTMLElement>) => {
    if (grab.current?.pointerId === event.pointerId) grab.current = null;
  };
  return {
    onPointerDown(event) {
      if (!primaryPress(event)) return;
      capture(event.currentTarget, event.pointerId);
      grab.current = {
        pointerId: event.pointerId,
        start: { x: event.clientX, y: event.clientY },
        from: latest.current.position,
        moved: false,
      };
    },
    onPointerMove(event) {
      const held = grab.current;
      if (!held || held.pointerId !== event.pointerId) return;
      const now = latest.current;
      const step = clockStep(held, { x: event.clientX, y: event.clientY }, now.position, now.zone, now.screen);
      grab.current = step.grab;
      if (step.position) {
        // Moves can come faster than renders: the next one compares with this position.
        now.position = step.position;
        now.onMove(step.position);
      }
    },
    onPointerUp: forget,
    onPointerCancel: forget,
    onLostPointerCapture: forget,
  };
}
