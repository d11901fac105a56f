import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { GlassSurface } from './GlassSurface';
import type { ShownWallpaper } from './views/glass';

const wallpaper: ShownWallpaper = {
  url: 'wallpaper://localhost/current',
  fit: 'stretch',
  background: '#000000',
  area: { x: 0, y: 0, width: 1920, height: 1080 },
  width: 1920,
  height: 1080,
};

let top = 100;
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  top = 100;
});

function placeSurfaces() {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('glass') ? DOMRect.fromRect({ x: 1488, y: top, width: 360, height: 200 }) : DOMRect.fromRect();
  });
}

const position = (container: HTMLElement) => container.querySelector<HTMLElement>('.glass-layer')?.style.backgroundPosition;

// A box that moves without a render of its own: the copy must follow it, or it shows the wrong part.
describe('GlassSurface lines its copy up after its box moves', () => {
  it.each([
    ['a transition ends', () => fireEvent.transitionEnd(document.body)],
    ['something scrolls', () => fireEvent.scroll(document.body)],
    ['the window changes', () => fireEvent(window, new Event('resize'))],
  ])('when %s', (_name, move) => {
    placeSurfaces();
    const { container } = render(<GlassSurface wallpaper={wallpaper} />);
    expect(position(container)).toBe('-1488px -100px');
    top = 533;
    act(move);
    expect(position(container)).toBe('-1488px -533px');
  });

  it('when another surface changes size', () => {
    const observers: ResizeObserverCallback[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          observers.push(callback);
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    placeSurfaces();
    const { container } = render(
      <>
        <GlassSurface wallpaper={wallpaper} className="above" />
        <GlassSurface wallpaper={wallpaper} className="below" />
      </>,
    );
    top = 260;
    act(() => observers.forEach((callback) => callback([], {} as ResizeObserver)));
    expect(container.querySelector<HTMLElement>('.below .glass-layer')?.style.backgroundPosition).toBe('-1488px -260px');
  });

  it('stops listening when the last surface goes away', () => {
    placeSurfaces();
    const removed = vi.spyOn(document, 'removeEventListener');
    const { unmount } = render(<GlassSurface wallpaper={wallpaper} />);
    unmount();
    expect(removed.mock.calls.map(([type]) => type)).toEqual(expect.arrayContaining(['scroll', 'transitionend']));
  });
});
