import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { inShell, invoke } from '../useLook';
import type { HitRegion } from '../useLook';
import { hitRegion, sameRegions } from './views/regions';

function measure(main: HTMLElement): HitRegion[] {
  const ratio = window.devicePixelRatio || 1;
  const regions: HitRegion[] = [];
  for (const element of main.querySelectorAll<HTMLElement>('[data-interactive]')) {
    const region = hitRegion(element.dataset.interactive ?? '', element.getBoundingClientRect(), ratio);
    if (region) regions.push(region);
  }
  return regions;
}

// Tells the core where the page takes the mouse; everywhere else the layer is click-through.
export function useHitRegions(main: RefObject<HTMLElement | null>): void {
  const sent = useRef<HitRegion[] | null>(null);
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

  useLayoutEffect(() => {
    if (shell && main.current) send.current(measure(main.current));
  });

  useEffect(() => {
    if (!shell) return undefined;
    const update = () => {
      if (main.current) send.current(measure(main.current));
    };
    window.addEventListener('resize', update);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    if (observer && main.current) observer.observe(main.current);
    const sender = send.current;
    return () => {
      window.removeEventListener('resize', update);
      observer?.disconnect();
      sent.current = null;
      sender([]);
    };
  }, [shell, main]);
}
