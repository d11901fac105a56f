import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { inShell, invoke } from '../useLook';
import type { HitRegion } from '../useLook';
import { watchPixelRatio } from './pixelRatio';
import { clipRect, hitRegion, sameRegions, wheelRegion, type Rect } from './views/regions';

const clipping = /^(hidden|clip|auto|scroll)$/;

// The ancestors up to main that clip an element (the rail's cards scroll when they don't fit);
// the core clips to the window itself.
function clipsOf(element: HTMLElement, main: HTMLElement): Rect[] {
  const clips: Rect[] = [];
  for (let at = element.parentElement; at && at !== main; at = at.parentElement) {
    const style = getComputedStyle(at);
    if (!clipping.test(style.overflowX) && !clipping.test(style.overflowY)) continue;
    // The scrolling list's padding above and below is room for shadows: nothing there takes the
    // mouse.
    const rect = at.getBoundingClientRect();
    const top = rect.top + (parseFloat(style.paddingTop) || 0);
    const bottom = rect.bottom - (parseFloat(style.paddingBottom) || 0);
    clips.push({ left: rect.left, top, right: rect.right, bottom });
  }
  return clips;
}

function measure(main: HTMLElement): HitRegion[] {
  const ratio = window.devicePixelRatio || 1;
  const regions: HitRegion[] = [];
  for (const element of main.querySelectorAll<HTMLElement>('[data-interactive]')) {
    const shown = clipRect(element.getBoundingClientRect(), clipsOf(element, main));
    const region = hitRegion(element.dataset.interactive ?? '', shown, ratio);
    if (region) regions.push(region);
  }
  // After the areas inside them: the core takes the first area under the pointer.
  for (const list of main.querySelectorAll<HTMLElement>('[data-wheel]')) {
    const style = getComputedStyle(list);
    if (!/^(auto|scroll)$/.test(style.overflowY)) continue;
    const px = (value: string) => parseFloat(value) || 0;
    const shown = [...list.children].filter((child) => getComputedStyle(child).display !== 'none');
    const box = {
      rect: list.getBoundingClientRect(),
      padding: { left: px(style.paddingLeft), top: px(style.paddingTop), right: px(style.paddingRight), bottom: px(style.paddingBottom) },
      scrollHeight: list.scrollHeight,
      clientHeight: list.clientHeight,
      lastBottom: shown.length > 0 ? shown[shown.length - 1].getBoundingClientRect().bottom : null,
    };
    const region = wheelRegion(list.dataset.wheel ?? '', box, ratio);
    if (region) regions.push(region);
  }
  return regions;
}

// Every interactive element and list that takes the wheel, their ancestors up to main and their
// siblings: a size change of any of them can move an area (a card that grows pushes the ones
// after it down a list that doesn't grow with it when it scrolls).
function watched(main: HTMLElement): Element[] {
  const elements = new Set<Element>([main]);
  for (const element of main.querySelectorAll('[data-interactive], [data-wheel]')) {
    for (let at: Element | null = element; at && at !== main; at = at.parentElement) {
      elements.add(at);
      for (const sibling of at.parentElement?.children ?? []) elements.add(sibling);
    }
  }
  return [...elements];
}

function sameElements(a: readonly Element[], b: readonly Element[]): boolean {
  return a.length === b.length && a.every((element, i) => element === b[i]);
}

// Tells the core where the page takes the mouse; everywhere else the layer is click-through.
export function useHitRegions(main: RefObject<HTMLElement | null>): void {
  const sent = useRef<HitRegion[] | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef<Element[]>([]);
  const shell = inShell();

  const send = useRef((regions: HitRegion[]) => {
    if (sameRegions(sent.current, regions)) return;
    sent.current = regions;
    invoke('set_hit_regions', { regions }).catch((error: unknown) => {
      console.error('Sending the hit regions failed:', error);
      // Forget the list so that the next measurement sends it again.
      if (sent.current === regions) sent.current = null;
    });
  });

  // After every render: measure, and follow the elements that are there now.
  useLayoutEffect(() => {
    const root = main.current;
    if (!shell || !root) return;
    send.current(measure(root));
    if (typeof ResizeObserver !== 'function') return;
    observer.current ??= new ResizeObserver(() => {
      if (main.current) send.current(measure(main.current));
    });
    const elements = watched(root);
    if (sameElements(observed.current, elements)) return;
    observer.current.disconnect();
    for (const element of elements) observer.current.observe(element);
    observed.current = elements;
  });

  useEffect(() => {
    if (!shell) return undefined;
    const update = () => {
      if (main.current) send.current(measure(main.current));
    };
    window.addEventListener('resize', update);
    // Scrolling moves areas without a render or a size change.
    document.addEventListener('scroll', update, true);
    const stopRatio = watchPixelRatio(update);
    const sender = send.current;
    return () => {
      window.removeEventListener('resize', update);
      document.removeEventListener('scroll', update, true);
      stopRatio();
      observer.current?.disconnect();
      observer.current = null;
      observed.current = [];
      sent.current = null;
      sender([]);
    };
  }, [shell, main]);
}
