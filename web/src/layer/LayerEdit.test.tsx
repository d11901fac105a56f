import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../useLook/testing/fakeBridge';
import { someLook } from '../useLook/testing/records';
import { defaultSettings } from '../useLook';
import type { Settings } from '../useLook';
import { LayerPage } from './LayerPage';
import { layOutRail } from './testing/railLayout';

const bridge = fakeBridgeEachTest();
let sheet: HTMLStyleElement;

function setWindow(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

beforeEach(() => {
  setWindow(1920, 1080);
  // The page's own style sheet, so a slot whose card draws nothing is undisplayed here too.
  sheet = document.createElement('style');
  sheet.textContent = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'layer.css'), 'utf8');
  document.head.append(sheet);
  HTMLElement.prototype.setPointerCapture = vi.fn();
});

afterEach(() => {
  sheet.remove();
});

// Every card off but rates and up next, whose loading states draw a card.
const railOnly: Partial<Settings> = {
  weather: false,
  claudeUsage: false,
  claudeAgents: false,
  nowPlaying: false,
  rates: true,
  upNext: true,
  system: false,
};

async function editLayer(settings: Partial<Settings>) {
  bridge.respond('get_editing', true);
  bridge.respond('get_look', someLook({ settings: { ...defaultSettings, ...settings }, systemTheme: 'dark', sunTheme: null }));
  const rendered = render(<LayerPage />);
  await act(flush);
  return rendered;
}

const pointer = { pointerId: 1, isPrimary: true, button: 0 };

// Presses Done and answers both calls; the whole record that set_settings carried.
async function pressDone(container: HTMLElement): Promise<Settings> {
  const before = bridge.calls.length;
  fireEvent.click(container.querySelector('.edit-done')!);
  await act(flush);
  await act(async () => bridge.answer('set_settings', null));
  await act(async () => bridge.answer('set_editing', false));
  const sent = bridge.calls.slice(before).filter((c) => c.command === 'set_settings' || c.command === 'set_editing');
  expect(sent.map((c) => c.command)).toEqual(['set_settings', 'set_editing']);
  return sent[0].args.settings as Settings;
}

const clockVars = (container: HTMLElement) => {
  const main = container.querySelector<HTMLElement>('main.desk')!;
  return [main.style.getPropertyValue('--clock-left'), main.style.getPropertyValue('--clock-top')];
};

describe('edit mode on the layer', () => {
  it('draws the grid on the zone’s edge, the zone band and the tags', async () => {
    setWindow(3840, 1600);
    const { container } = await editLayer({ ...railOnly, anchor: 'centre-16', margin: 72 });
    const grid = container.querySelector<HTMLElement>('.edit-grid')!;
    expect(grid.dataset.interactive).toBe('edit');
    expect(grid.style.backgroundPosition).toBe('498px 0px');
    const band = container.querySelector<HTMLElement>('.edit-zone')!;
    expect([band.style.left, band.style.width]).toEqual(['498px', '2844px']);
    expect(band.textContent).toBe('Focus zone · 16:9 · 2844 px');
    expect(container.querySelector('.clock-tag')?.textContent).toBe('Clock · drag to move');
    expect(container.querySelector('.rail-tag')?.textContent).toBe('Rail · 16:9 · 360 px');
    expect([...container.querySelectorAll('.edit-anchors button')].map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['Edges', 'false'],
      ['16:9', 'true'],
      ['21:9', 'false'],
    ]);
    expect(container.querySelector('.edit-reset')).toBeNull();
  });

  it('shows no zone band for the edges anchor', async () => {
    const { container } = await editLayer({ ...railOnly, anchor: 'edges' });
    expect(container.querySelector('.edit-zone')).toBeNull();
    expect(container.querySelector('.rail-tag')?.textContent).toBe('Rail · Edges · 360 px');
  });

  it('moves the clock past the threshold only, snapped, and Done sends it with every other change', async () => {
    const { container } = await editLayer({ ...railOnly, anchor: 'edges', compactCards: ['upnext'], clockAt: null });
    const clock = container.querySelector<HTMLElement>('.clock')!;
    fireEvent.pointerDown(clock, { ...pointer, clientX: 500, clientY: 300 });
    fireEvent.pointerMove(clock, { ...pointer, clientX: 503, clientY: 300 });
    expect(clockVars(container)).toEqual(['96px', '76px']);
    fireEvent.pointerMove(clock, { ...pointer, clientX: 505, clientY: 300 });
    expect(clockVars(container)).toEqual(['104px', '80px']);
    // A move of another pointer is not this drag.
    fireEvent.pointerMove(clock, { ...pointer, pointerId: 2, clientX: 900, clientY: 300 });
    expect(clockVars(container)).toEqual(['104px', '80px']);
    fireEvent.lostPointerCapture(clock, pointer);
    fireEvent.pointerMove(clock, { ...pointer, clientX: 900, clientY: 300 });
    expect(clockVars(container)).toEqual(['104px', '80px']);

    fireEvent.click(container.querySelector('[aria-label="Exchange rates size: Compact"]')!);
    fireEvent.click(container.querySelector('[aria-label="Up next size: Full"]')!);
    fireEvent.click([...container.querySelectorAll('.edit-anchors button')].find((b) => b.textContent === '21:9')!);
    expect(container.querySelector('[aria-label="Exchange rates size: Compact"]')?.getAttribute('aria-pressed')).toBe('true');
    expect(container.querySelector('.edit-reset')?.textContent).toBe('Reset clock');

    const sent = await pressDone(container);
    expect(sent).toEqual({ ...defaultSettings, ...railOnly, anchor: 'centre-21', compactCards: ['rates'], clockAt: { x: 104, y: 80 } });
  });

  it('Reset clock clears the stored place', async () => {
    const { container } = await editLayer({ ...railOnly, clockAt: { x: 200, y: 160 } });
    expect(clockVars(container)).toEqual(['200px', '160px']);
    fireEvent.click(container.querySelector('.edit-reset')!);
    expect(clockVars(container)).toEqual(['96px', '76px']);
    expect(container.querySelector('.edit-reset')).toBeNull();
    expect((await pressDone(container)).clockAt).toBeNull();
  });

  it('Cancel after a clock move sends only set_editing false and puts the clock back', async () => {
    const { container } = await editLayer({ ...railOnly, clockAt: null });
    const clock = container.querySelector<HTMLElement>('.clock')!;
    fireEvent.pointerDown(clock, { ...pointer, clientX: 500, clientY: 300 });
    fireEvent.pointerMove(clock, { ...pointer, clientX: 540, clientY: 340 });
    expect(clockVars(container)).toEqual(['136px', '120px']);
    const before = bridge.calls.length;
    fireEvent.click(container.querySelector('.edit-cancel')!);
    await act(flush);
    await act(async () => bridge.answer('set_editing', false));
    expect(bridge.calls.slice(before).map((c) => [c.command, c.args])).toEqual([['set_editing', { on: false }]]);
    expect(clockVars(container)).toEqual(['96px', '76px']);
    expect(container.querySelector('.edit-grid')).toBeNull();
  });

  it('a Done that doesn’t go through keeps the changes for the next try', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = await editLayer({ ...railOnly, anchor: 'edges' });
    const anchorButton = (name: string) => [...container.querySelectorAll('.edit-anchors button')].find((b) => b.textContent === name)!;
    fireEvent.click(anchorButton('16:9'));
    fireEvent.click(container.querySelector('.edit-done')!);
    await act(flush);
    expect(container.querySelector('.edit-done')?.hasAttribute('disabled')).toBe(true);
    await act(async () => bridge.answer('set_settings', null));
    await act(async () => bridge.fail('set_editing', new Error('refused')));
    expect(container.querySelector('.edit-status')?.textContent).toBe('Didn’t go through');
    expect(anchorButton('16:9').getAttribute('aria-pressed')).toBe('true');
    expect((await pressDone(container)).anchor).toBe('centre-16');
  });

  it('a size pill press doesn’t start a rail drag', async () => {
    const { container } = await editLayer(railOnly);
    const rail = container.querySelector<HTMLElement>('.rail')!;
    fireEvent.pointerDown(container.querySelector('[aria-label="Up next size: Compact"]')!, { ...pointer, clientY: 10 });
    expect(rail.setPointerCapture).not.toHaveBeenCalled();
    expect(container.querySelector('.rail-slot.dragged')).toBeNull();
  });
});

describe('the rail through edit mode', () => {
  beforeEach(() => setWindow(1280, 720));

  const list = (container: HTMLElement) => container.querySelector<HTMLElement>('.rail-cards')!;
  const setEditing = (on: boolean) => act(async () => bridge.emit('editing', on));
  const lastRegions = () => bridge.calls.filter((c) => c.command === 'set_hit_regions').at(-1)?.args.regions as { id: string }[];

  async function showRail(heights: number[]) {
    bridge.respond('get_editing', false);
    bridge.respond('get_look', someLook({ settings: { ...defaultSettings, ...railOnly }, systemTheme: 'dark', sunTheme: null }));
    const rendered = render(<LayerPage />);
    await act(flush);
    layOutRail(rendered.container, heights);
    rendered.rerender(<LayerPage />);
    await act(flush);
    return rendered;
  }

  // Cards of 580 px in a room of 600: the settings button fits under them, Add widget doesn't.
  it('scrolls only while what it holds needs it, however often edit mode comes and goes', async () => {
    const { container } = await showRail([300, 280]);
    for (const round of [1, 2]) {
      expect(list(container).classList.contains('overflows'), `round ${round}, before`).toBe(false);
      await setEditing(true);
      expect(list(container).classList.contains('overflows'), `round ${round}, editing`).toBe(true);
      await setEditing(false);
      expect(list(container).classList.contains('overflows'), `round ${round}, after`).toBe(false);
      expect(lastRegions().map((r) => r.id)).not.toContain('rail');
    }
  });

  it('gives the list back where it was before edit mode', async () => {
    const { container } = await showRail([300, 400]);
    expect(list(container).classList.contains('overflows')).toBe(true);
    list(container).scrollTop = 120;
    fireEvent.scroll(list(container));
    await setEditing(true);
    list(container).scrollTop = 420;
    fireEvent.scroll(list(container));
    await setEditing(false);
    expect(list(container).scrollTop).toBe(120);
  });
});

describe('rail drag', () => {
  // Slots 100 px high from the top, in the order they are displayed.
  function placeSlots(container: HTMLElement) {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const shown = [...container.querySelectorAll<HTMLElement>('.rail-slot')].filter((s) => getComputedStyle(s).display !== 'none');
      const at = shown.indexOf(this);
      return at < 0 ? DOMRect.fromRect() : DOMRect.fromRect({ x: 1488, y: at * 116, width: 360, height: 100 });
    });
  }

  it('moves a card over one that draws nothing, keeping hidden cards in place', async () => {
    // Weather is switched on but its feed is off, so its card draws nothing; usage and agents are
    // off altogether.
    bridge.respond('get_weather', { state: 'off' });
    const railOrder = ['weather', 'usage', 'rates', 'agents', 'upnext', 'system', 'playing'];
    const { container } = await editLayer({ ...railOnly, weather: true, railOrder: railOrder as Settings['railOrder'] });
    const slots = [...container.querySelectorAll<HTMLElement>('.rail-slot')];
    expect(slots.map((s) => [s.dataset.card, getComputedStyle(s).display === 'none'])).toEqual([
      ['weather', true],
      ['rates', false],
      ['upnext', false],
    ]);
    placeSlots(container);
    const rail = container.querySelector<HTMLElement>('.rail')!;
    const upnext = slots[2].querySelector('.rail-card')!;

    fireEvent.pointerDown(upnext, { ...pointer, clientY: 166 });
    expect(rail.setPointerCapture).toHaveBeenCalledWith(1);
    fireEvent.pointerMove(rail, { ...pointer, clientY: 20 });
    expect(slots[2].classList.contains('dragged')).toBe(true);
    expect(slots[2].style.transform).toBe('translateY(-146px)');
    expect(slots[1].style.transform).toBe('translateY(100px)');
    fireEvent.pointerUp(rail, { ...pointer, clientY: 20 });
    fireEvent.lostPointerCapture(rail, pointer);
    expect(container.querySelector('.rail-slot.dragged')).toBeNull();
    expect([...container.querySelectorAll<HTMLElement>('.rail-slot')].map((s) => s.dataset.card)).toEqual(['weather', 'upnext', 'rates']);

    expect((await pressDone(container)).railOrder).toEqual(['weather', 'usage', 'upnext', 'agents', 'rates', 'system', 'playing']);
  });

  it.each([
    ['a press and release without movement', (rail: HTMLElement) => fireEvent.pointerUp(rail, { ...pointer, clientY: 166 })],
    ['losing the capture mid-drag', (rail: HTMLElement) => fireEvent.lostPointerCapture(rail, { ...pointer, clientY: 20 })],
  ])('%s changes nothing', async (_name, finish) => {
    const { container } = await editLayer({ ...railOnly, railOrder: ['rates', 'upnext'] as Settings['railOrder'] });
    placeSlots(container);
    const rail = container.querySelector<HTMLElement>('.rail')!;
    fireEvent.pointerDown(container.querySelectorAll('.rail-card')[1], { ...pointer, clientY: 166 });
    fireEvent.pointerMove(rail, { ...pointer, clientY: 166 });
    finish(rail);
    fireEvent.pointerUp(rail, { ...pointer, clientY: 20 });
    expect([...container.querySelectorAll<HTMLElement>('.rail-slot')].map((s) => s.dataset.card)).toEqual(['rates', 'upnext']);
    expect(container.querySelector('.rail-slot.dragged')).toBeNull();
  });
});

describe('hit regions as the page changes', () => {
  let observers: { callback: ResizeObserverCallback; targets: Set<Element> }[];

  beforeEach(() => {
    observers = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        record: { callback: ResizeObserverCallback; targets: Set<Element> };
        constructor(callback: ResizeObserverCallback) {
          this.record = { callback, targets: new Set() };
          observers.push(this.record);
        }
        observe(target: Element) {
          this.record.targets.add(target);
        }
        unobserve(target: Element) {
          this.record.targets.delete(target);
        }
        disconnect() {
          this.record.targets.clear();
        }
      },
    );
  });

  afterEach(() => vi.unstubAllGlobals());

  it('follows the interactive elements’ sizes and sends a rejected list again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let width = 28;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.dataset.interactive === 'settings' ? DOMRect.fromRect({ x: 1000, y: 72, width, height: 28 }) : DOMRect.fromRect();
    });
    bridge.respond('get_look', someLook({ settings: { ...defaultSettings, ...railOnly, focus: false }, systemTheme: 'dark', sunTheme: null }));
    const { container } = render(<LayerPage />);
    await act(flush);
    const sent = () => bridge.calls.filter((c) => c.command === 'set_hit_regions');
    const button = container.querySelector('.desk-settings')!;
    // The page's own watcher is the one that follows main; the glass and the rail have theirs.
    const live = observers.filter((o) => o.targets.has(container.querySelector('main')!));
    expect(live).toHaveLength(1);
    // The page, the button and the rail that holds it, and what sits beside them: the card list
    // before the button moves it when a card grows.
    const parts = ['main', '.desk-settings', '.rail-cards', '.rail', '.clock'].map((s) => container.querySelector(s));
    expect(new Set(live[0].targets)).toEqual(new Set(parts));
    expect(parts).toContain(button);

    const count = sent().length;
    const regions = sent().at(-1)?.args.regions;
    expect(regions).toEqual([{ id: 'settings', x: 1000, y: 72, width: 28, height: 28 }]);
    sent().at(-1)!.reject(new Error('refused'));
    await act(flush);
    act(() => live[0].callback([], {} as ResizeObserver));
    expect(sent()).toHaveLength(count + 1);
    expect(sent().at(-1)?.args.regions).toEqual(regions);

    width = 40;
    act(() => live[0].callback([], {} as ResizeObserver));
    expect(sent()).toHaveLength(count + 2);
    expect(sent().at(-1)?.args.regions).toEqual([{ id: 'settings', x: 1000, y: 72, width: 40, height: 28 }]);
    // The same rectangles again send nothing.
    act(() => live[0].callback([], {} as ResizeObserver));
    expect(sent()).toHaveLength(count + 2);
  });
});
