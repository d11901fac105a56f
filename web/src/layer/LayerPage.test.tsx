import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush, type FakeBridge } from '../useLook/testing/fakeBridge';
import { someLook } from '../useLook/testing/records';
import { defaultSettings } from '../useLook';
import type { Settings } from '../useLook';
import { LayerPage } from './LayerPage';
import { layOutRail } from './testing/railLayout';

const bridge = fakeBridgeEachTest();

const ready = (container: HTMLElement) => container.querySelector<HTMLElement>('.layer')?.dataset.ready;

describe('LayerPage', () => {
  it('reaches the core once for the look', async () => {
    bridge.respond('get_look', someLook({ settings: { theme: 'dusk' }, systemTheme: 'dark', sunTheme: null }));
    const { container } = render(<LayerPage />);
    await act(flush);
    expect(bridge.commands().filter((c) => c === 'get_look')).toEqual(['get_look']);
    expect(bridge.listenerCount('look')).toBe(1);
    expect(ready(container)).toBe('true');
  });

  it('is waiting until the look arrives', async () => {
    const { container } = render(<LayerPage />);
    await act(flush);
    expect(ready(container)).toBe('false');
    await act(async () => bridge.emit('look', someLook({ settings: {}, systemTheme: 'light', sunTheme: null })));
    expect(ready(container)).toBe('true');
  });

  it('ends its subscription when it goes away', async () => {
    bridge.respond('get_look', someLook({ settings: {}, systemTheme: 'dark', sunTheme: null }));
    const { unmount } = render(<LayerPage />);
    await act(flush);
    unmount();
    expect(bridge.listenerCount('look')).toBe(0);
  });
});

function setWindow(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

async function showLayer(settings: Partial<Settings>) {
  bridge.respond('get_look', someLook({ settings: { ...defaultSettings, ...settings }, systemTheme: 'dark', sunTheme: null }));
  const rendered = render(<LayerPage />);
  await act(flush);
  return rendered;
}

describe('LayerPage frame', () => {
  beforeEach(() => setWindow(1920, 1080));

  it('draws nothing before the first look', async () => {
    const { container } = render(<LayerPage />);
    await act(flush);
    expect(container.querySelector('main')?.childElementCount).toBe(0);
  });

  it('places the zone by the window’s own size', async () => {
    setWindow(3840, 1600);
    const { container } = await showLayer({ anchor: 'centre-16', margin: 72, clockAt: null });
    const main = container.querySelector<HTMLElement>('main.desk');
    expect(main?.style.getPropertyValue('--clock-left')).toBe('594px');
    expect(main?.style.getPropertyValue('--rail-right')).toBe('570px');
  });

  it('draws no clock, pill or slot for switches that are off', async () => {
    const { container } = await showLayer({ clock: false, focus: false, weather: false, rates: true, upNext: false, claudeUsage: false, claudeAgents: false, nowPlaying: false, system: false });
    expect(container.querySelector('.clock')).toBeNull();
    expect(container.querySelector('.focus-pill')).toBeNull();
    expect([...container.querySelectorAll<HTMLElement>('.rail-slot')].map((s) => s.dataset.card)).toEqual(['rates']);
    expect(container.querySelector('.desk-settings')).not.toBeNull();
  });

  it('shows hostile agent texts as text', async () => {
    bridge.respond('get_agents', {
      enabled: true,
      hooks: 'installed',
      listening: true,
      sessions: [{ id: 'a', project: '<img src=x onerror=alert(1)>', state: 'working', doing: '\u202e<b>x</b>', since: 0, stale: false, subagents: 0 }],
    });
    const { container } = await showLayer({ claudeAgents: true, railOrder: ['agents'] });
    expect(container.querySelector('.agent-project')?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(container.querySelector('.claude-card img, .claude-card b')).toBeNull();
  });

  it('draws only the align surface in align mode', async () => {
    (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__ = true;
    try {
      const { container } = await showLayer({ clock: true });
      expect(container.querySelectorAll('main > *')).toHaveLength(1);
      expect(container.querySelector('main > section.glass.align')).not.toBeNull();
    } finally {
      delete (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__;
    }
  });

  it.each([['the string "true"', 'true'], ['1', 1]])('ignores an align value of %s', async (_name, value) => {
    (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__ = value;
    try {
      const { container } = await showLayer({ clock: true });
      expect(container.querySelector('.clock')).not.toBeNull();
    } finally {
      delete (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__;
    }
  });
});

describe('LayerPage hit regions', () => {
  it('sends the settings button once in device pixels and an empty list on leaving', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.dataset.interactive === 'settings'
        ? DOMRect.fromRect({ x: 1000.5, y: 72, width: 28, height: 28 })
        : DOMRect.fromRect({ x: 0, y: 0, width: 0, height: 0 });
    });
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1.5 });
    const { unmount, rerender } = await showLayer({});
    rerender(<LayerPage />);
    await act(flush);
    const sent = () => bridge.calls.filter((c) => c.command === 'set_hit_regions').map((c) => c.args.regions);
    expect(sent().at(-1)).toEqual([{ id: 'settings', x: 1500, y: 108, width: 43, height: 42 }]);
    const before = sent().length;
    unmount();
    expect(sent().length).toBe(before + 1);
    expect(sent().at(-1)).toEqual([]);
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
  });
});

describe('LayerPage edit mode', () => {
  const editingLayer = async () => {
    bridge.respond('get_editing', true);
    const rendered = await showLayer({ clockAt: { x: 8, y: 16 } });
    return rendered;
  };

  it('in edit mode the grid is the only region and Add widget replaces the settings button', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.dataset.interactive ? DOMRect.fromRect({ x: 0, y: 0, width: 100, height: 50 }) : DOMRect.fromRect();
    });
    const { container } = await editingLayer();
    const last = bridge.calls.filter((c) => c.command === 'set_hit_regions').at(-1);
    expect(last?.args.regions).toEqual([{ id: 'edit', x: 0, y: 0, width: 100, height: 50 }]);
    expect(container.querySelector('.desk-settings')).toBeNull();
    expect(container.querySelector('.add-widget')?.textContent).toBe('Add widget');
  });

  it('Cancel sends only set_editing false', async () => {
    const { container } = await editingLayer();
    const before = bridge.calls.length;
    fireEvent.click(container.querySelector('.edit-cancel')!);
    await act(flush);
    expect(bridge.calls.slice(before).map((c) => [c.command, c.args])).toEqual([['set_editing', { on: false }]]);
  });

  it.each([
    ['an answer of true', (b: FakeBridge) => b.answer('set_editing', true)],
    ['a rejection', (b: FakeBridge) => b.fail('set_editing', new Error('refused'))],
  ])('Done sends the whole record first, and %s shows the failure', async (_name, finish) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = await editingLayer();
    const before = bridge.calls.length;
    fireEvent.click(container.querySelector('.edit-done')!);
    await act(flush);
    await act(async () => bridge.answer('set_settings', null));
    await act(async () => finish(bridge));
    await act(flush);
    const sent = bridge.calls.slice(before).filter((c) => c.command === 'set_settings' || c.command === 'set_editing');
    expect(sent.map((c) => c.command)).toEqual(['set_settings', 'set_editing']);
    expect((sent[0].args.settings as Settings).clockAt).toEqual({ x: 8, y: 16 });
    expect(container.querySelector('.edit-status')?.textContent).toBe('Didn’t go through');
    expect(container.querySelector('.edit-done')?.hasAttribute('disabled')).toBe(false);
  });
});

describe('LayerPage liquid container', () => {
  it('draws the bending filter first, with the ripple as its scale', async () => {
    const { container } = await showLayer({ container: 'liquid', ripple: 70 });
    const first = container.querySelector('main.desk.liquid > :first-child');
    expect(first?.matches('svg.liquid-filter[aria-hidden="true"]')).toBe(true);
    const filter = first?.querySelector('filter#mv-liquid');
    expect(filter?.getAttribute('color-interpolation-filters')).toBe('sRGB');
    expect(filter?.querySelector('feTurbulence')?.getAttribute('baseFrequency')).toBe('0.008 0.008');
    const map = filter?.querySelector('feDisplacementMap');
    expect(map?.getAttribute('scale')).toBe('70');
    expect([map?.getAttribute('xChannelSelector'), map?.getAttribute('yChannelSelector')]).toEqual(['R', 'G']);
  });

  it.each([['glass'], ['bare']])('draws no filter for %s', async (kind) => {
    const { container } = await showLayer({ container: kind as Settings['container'] });
    expect(container.querySelector('.liquid-filter')).toBeNull();
  });
});

describe('LayerPage rail taller than its window', () => {
  beforeEach(() => setWindow(1280, 720));

  it('scrolls its cards only when they don’t fit, with the settings button after them', async () => {
    const { container, rerender } = await showLayer({});
    const cards = container.querySelectorAll('.rail-slot').length;
    layOutRail(container, Array(cards).fill(580 / cards));
    rerender(<LayerPage />);
    expect(container.querySelector('.rail-cards')?.classList.contains('overflows')).toBe(false);
    layOutRail(container, Array(cards).fill(620 / cards));
    rerender(<LayerPage />);
    expect(container.querySelector('.rail-cards')?.classList.contains('overflows')).toBe(true);
    expect(container.querySelector('.rail > .rail-cards + .desk-settings')).not.toBeNull();
  });

  it('sends only the part of a card that the scrolling list shows, and the list’s box after it for the wheel', async () => {
    const sheet = document.createElement('style');
    sheet.textContent = '.rail-cards.overflows { overflow-y: auto; }';
    document.head.append(sheet);
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('rail-cards') ? 1400 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('rail-cards') ? 900 : 0;
    });
    try {
      const { container, rerender } = await showLayer({ railOrder: ['playing'], weather: false, rates: false, upNext: false, system: false, claudeUsage: false });
      layOutRail(container, [1000], (element) => {
        if (element.classList.contains('rail-cards')) return DOMRect.fromRect({ x: 1440, y: 40, width: 456, height: 900 });
        if (element.dataset.interactive === 'now-playing') return DOMRect.fromRect({ x: 1488, y: 860, width: 360, height: 180 });
        return null;
      });
      rerender(<LayerPage />);
      await act(flush);
      const last = bridge.calls.filter((c) => c.command === 'set_hit_regions').at(-1);
      expect(last?.args.regions).toEqual([
        { id: 'now-playing', x: 1488, y: 860, width: 360, height: 80 },
        { id: 'rail', x: 1440, y: 40, width: 456, height: 900 },
      ]);
    } finally {
      sheet.remove();
    }
  });
});
