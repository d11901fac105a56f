import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import { someLook } from '../../useLook/testing/records';
import { defaultSettings } from '../../useLook';
import type { Settings } from '../../useLook';
import { LayerPage } from '../LayerPage';

// The system and now-playing cards on the layer page, and the areas the hover event makes live.
const bridge = fakeBridgeEachTest();

beforeEach(() => {
  bridge.respond('set_volume', null);
  bridge.respond('get_volume', { level: 30, muted: false, available: true });
  bridge.respond('get_media', { title: 'Song', artist: 'Band', playing: false, cover: null, positionMs: 0, durationMs: 0, atMs: 0 });
  bridge.respond('get_system', { cpu: 5, ram: 50, ramUsedGb: 8, ramTotalGb: 16, gpu: null });
});

async function showLayer(settings: Partial<Settings>) {
  bridge.respond('get_look', someLook({ settings: { ...defaultSettings, ...settings }, systemTheme: 'dark', sunTheme: null }));
  const rendered = render(<LayerPage />);
  await act(flush);
  return rendered;
}

const hover = (id: string | null) => act(async () => bridge.emit('hover', id));

describe('LayerPage cards', () => {
  it('puts the now-playing and system cards on the rail in the stored order', async () => {
    const { container } = await showLayer({ railOrder: ['system', 'playing'], nowPlaying: true, system: true, compactCards: ['system'] });
    const slots = [...container.querySelectorAll<HTMLElement>('.rail-slot')].map((s) => s.dataset.card);
    expect(slots.slice(0, 2)).toEqual(['system', 'playing']);
    expect(container.querySelector('.system-card.compact .system-line')?.textContent).toBe('CPU 5%·RAM 50%');
    expect(container.querySelector('.now-playing .np-title')?.textContent).toBe('Song');
    expect(container.querySelector('.now-playing .np-level')?.textContent).toBe('30%');
  });

  it('marks the area under the pointer live, one at a time', async () => {
    const { container } = await showLayer({ nowPlaying: true, focus: true });
    const live = () => [...container.querySelectorAll('.live')].map((e) => e.classList[0]);
    expect(live()).toEqual([]);
    await hover('settings');
    expect(live()).toEqual(['desk-settings']);
    await hover('focus');
    expect(live()).toEqual(['glass']);
    expect(container.querySelector('.focus-pill.live')).not.toBeNull();
    await hover('now-playing');
    expect(container.querySelector('.now-playing.live')).not.toBeNull();
    expect(live()).toHaveLength(1);
    await hover(null);
    expect(live()).toEqual([]);
  });

  it('ends a volume drag when the layer gives the mouse back', async () => {
    // The held-back level may go out only with the drag's end.
    vi.useFakeTimers();
    vi.spyOn(performance, 'now').mockReturnValue(1000);
    const { container } = await showLayer({ nowPlaying: true });
    await hover('now-playing');
    const slider = container.querySelector<HTMLInputElement>('.np-slider')!;
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '31' } });
    fireEvent.change(slider, { target: { value: '64' } });
    await act(flush);
    const levels = () => bridge.calls.filter((c) => c.command === 'set_volume').map((c) => c.args.level);
    expect(levels()).toEqual([31]);
    await hover(null);
    await act(flush);
    expect(levels()).toEqual([31, 64]);
  });
});
