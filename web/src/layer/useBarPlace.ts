import { useLayoutEffect, useState, type RefObject } from 'react';
import { barPlace, type BarPlace } from './views/edit';
import type { Rect } from './views/regions';
import { watchSizes } from './watchSizes';

// The dashed outlines lie this far outside the clock and the rail (layer.css).
const CLOCK_OUTLINE = 18;
const RAIL_OUTLINE = 12;

function grown(element: Element | null, by: number): Rect | null {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { left: r.left - by, top: r.top - by, right: r.right + by, bottom: r.bottom + by };
}

function measure(main: HTMLElement): BarPlace | null {
  const bar = main.querySelector<HTMLElement>(':scope > .edit-bar');
  if (!bar) return null;
  const view = main.getBoundingClientRect();
  const obstacles = [
    grown(main.querySelector(':scope > .clock'), CLOCK_OUTLINE),
    grown(main.querySelector(':scope > .rail'), RAIL_OUTLINE),
    grown(main.querySelector(':scope > .focus-pill'), 0),
    grown(main.querySelector('.edit-zone-label'), 0),
    ...[...main.querySelectorAll('.edit-tag')].map((tag) => grown(tag, 0)),
  ].filter((rect): rect is Rect => rect !== null);
  return barPlace({ width: view.width, height: view.height }, { width: bar.offsetWidth, height: bar.offsetHeight }, obstacles);
}

// The edit bar's place in edit mode, measured after every render and whenever the bar, the clock,
// the rail or the pill changes size.
export function useBarPlace(main: RefObject<HTMLElement | null>, editing: boolean): BarPlace | null {
  const [place, setPlace] = useState<BarPlace | null>(null);
  useLayoutEffect(() => {
    const root = main.current;
    if (!root || !editing) return undefined;
    const check = () =>
      setPlace((current) => {
        const next = measure(root);
        return next && current && next.left === current.left && next.top === current.top ? current : next;
      });
    check();
    return watchSizes(root.querySelectorAll(':scope > .edit-bar, :scope > .clock, :scope > .rail, :scope > .focus-pill'), check);
  });
  return editing ? place : null;
}
