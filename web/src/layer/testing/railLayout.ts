import { vi } from 'vitest';

// jsdom lays nothing out: this gives the page a 1280 × 720 window with the rail 72 px from its
// top (room for 600 px of cards above the foot), a clock beside it that leaves no room for a
// further column, the shown cards one under another with the given heights, and the end controls
// their heights; `box` answers first for any element it knows.
export function layOutRail(container: HTMLElement, heights: readonly number[], box?: (element: HTMLElement) => DOMRect | null) {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const own = box?.(this);
    if (own) return own;
    if (this.tagName === 'MAIN') return DOMRect.fromRect({ x: 0, y: 0, width: 1280, height: 720 });
    if (this.classList.contains('rail')) return DOMRect.fromRect({ x: 848, y: 72, width: 360, height: 600 });
    if (this.classList.contains('clock')) return DOMRect.fromRect({ x: 96, y: 76, width: 700, height: 600 });
    const at = [...container.querySelectorAll('.rail-slot')].indexOf(this);
    if (at < 0) return DOMRect.fromRect();
    const top = 72 + heights.slice(0, at).reduce((sum, size) => sum + size, 0);
    return DOMRect.fromRect({ x: 848, y: top, width: 360, height: heights[at] ?? 0 });
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains('add-widget')) return 64;
    return this.classList.contains('desk-settings') ? 28 : 0;
  });
}
