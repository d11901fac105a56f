import { useLayoutEffect, useState, type RefObject } from 'react';
import type { CardId } from '../useLook';
import type { Zone } from '../useLook/layout';
import { columnsBeside, fitsOneColumn, oneListScrolls, railColumns, type Columns, type Flow } from './views/columns';
import { watchSizes } from './watchSizes';

// The rail ends this far above the window's foot, level with the focus pill (layer.css).
const RAIL_FOOT = 48;
// Room kept between a further column and the clock or the focus pill: their outlines in edit
// mode stay apart.
const CLEARANCE = 48;

export interface RailColumns {
  cards: CardId[]; // on screen, in rail order
  flow: Flow;
  laid: Columns;
}

// The rail as measured: its columns, or null for one list, which holds every card (fits) or not,
// and scrolls when its cards and the end control under them don't fit.
export interface RailLayout {
  columns: RailColumns | null;
  fits: boolean;
  scrolls: boolean;
}

const unmeasured: RailLayout = { columns: null, fits: false, scrolls: false };

function box(element: Element | null) {
  return element ? element.getBoundingClientRect() : null;
}

function measure(main: HTMLElement, zone: Zone): RailLayout {
  const rail = main.querySelector<HTMLElement>(':scope > .rail');
  const list = rail?.querySelector<HTMLElement>(':scope > .rail-cards');
  if (!rail || !list) return unmeasured;
  const slots = [...list.querySelectorAll<HTMLElement>(':scope > .rail-slot')].filter(
    (slot) => getComputedStyle(slot).display !== 'none',
  );
  if (slots.length === 0) return unmeasured;
  const gap = parseFloat(getComputedStyle(list).rowGap) || 0;
  const endElement = rail.querySelector<HTMLElement>(':scope > .desk-settings, :scope > .add-widget');
  const end = endElement
    ? { height: endElement.offsetHeight, space: gap + (parseFloat(getComputedStyle(endElement).marginTop) || 0) }
    : null;
  const railBox = rail.getBoundingClientRect();
  const room = main.getBoundingClientRect().bottom - railBox.top - RAIL_FOOT;
  // Further columns stay inside the rail's distance from the zone's far edge.
  const leftLimit = zone.left + (zone.left + zone.width - railBox.right);
  const obstacles = [box(main.querySelector(':scope > .clock')), box(main.querySelector(':scope > .focus-pill'))].filter(
    (rect): rect is DOMRect => rect !== null,
  );
  const flow: Flow = {
    heights: slots.map((slot) => slot.getBoundingClientRect().height),
    gap,
    end,
    room,
    columns: columnsBeside({ right: railBox.right, top: railBox.top, bottom: railBox.top + room }, gap, leftLimit, obstacles, CLEARANCE),
  };
  const laid = railColumns(flow);
  return {
    columns: laid ? { cards: slots.map((slot) => (slot.dataset.card ?? '') as CardId), flow, laid } : null,
    fits: fitsOneColumn(flow),
    scrolls: !laid && oneListScrolls(flow),
  };
}

// Columns for the rail when one column doesn't hold its cards, else whether the one list holds
// them all; measured after every render and whenever a card, the rail's end control, the clock or
// the pill changes size. While a card is dragged the last answer stands.
export function useRailColumns(main: RefObject<HTMLElement | null>, zone: Zone): RailLayout {
  const [layout, setLayout] = useState<RailLayout>(unmeasured);
  useLayoutEffect(() => {
    const root = main.current;
    const held = () => root?.querySelector('.rail-slot.dragged') != null;
    if (!root || held()) return undefined;
    const check = () =>
      setLayout((current) => {
        if (held()) return current;
        const next = measure(root, zone);
        return JSON.stringify(next) === JSON.stringify(current) ? current : next;
      });
    check();
    return watchSizes(
      root.querySelectorAll(
        ':scope > .rail, :scope > .rail > .rail-cards > .rail-slot, :scope > .rail > .desk-settings, :scope > .rail > .add-widget, :scope > .clock, :scope > .focus-pill',
      ),
      check,
    );
  });
  return layout;
}
