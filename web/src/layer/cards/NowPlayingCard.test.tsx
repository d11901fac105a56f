import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import type { Track, Volume } from '../../useLook';
import { WHEEL_REST } from '../views/playing';
import { NowPlayingCard } from './NowPlayingCard';

const bridge = fakeBridgeEachTest();
let clock = 0;

beforeEach(() => {
  bridge.respond('set_volume', null);
  bridge.respond('set_mute', null);
  bridge.respond('media_control', null);
  vi.useFakeTimers({ now: new Date('2026-12-14T10:00:00Z') });
  clock = 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});

async function advance(ms: number) {
  clock += ms;
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

const track = (patch: Partial<Track> = {}): Track => ({
  title: 'Song',
  artist: 'Band',
  playing: false,
  cover: null,
  positionMs: 61_000,
  durationMs: 3_725_000,
  atMs: Date.now(),
  ...patch,
});
const vol = (patch: Partial<Volume> = {}): Volume => ({ level: 40, muted: false, available: true, ...patch });

interface Shown {
  media?: Track | null;
  volume?: Volume | null;
  live?: boolean;
  compact?: boolean;
  editing?: boolean;
}

function show(initial: Shown = {}) {
  let props: Required<Shown> = { media: track(), volume: vol(), live: true, compact: false, editing: false, ...initial };
  const element = () => <NowPlayingCard {...props} media={props.media} wallpaper={null} bare={false} />;
  const rendered = render(element());
  const q = <T extends Element = HTMLElement>(selector: string) => rendered.container.querySelector<T>(selector);
  return {
    ...rendered,
    q,
    update: async (patch: Shown) => {
      props = { ...props, ...patch };
      await act(async () => rendered.rerender(element()));
    },
    slider: () => q<HTMLInputElement>('.np-slider')!,
    level: () => q('.np-level')?.textContent,
  };
}

const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => Object.values(c.args)[0]);

describe('NowPlayingCard view', () => {
  it('shows a paused track’s times and a playing one advancing each second up to the total', async () => {
    const card = show();
    expect(card.q('.np-progress')?.textContent).toBe('1:011:02:051:01 of 1:02:05');
    expect(card.q('[aria-label="Play"]')).not.toBeNull();
    await card.update({ media: track({ playing: true, positionMs: 3_723_000, atMs: Date.now() }) });
    expect(card.q('[aria-label="Pause"]')).not.toBeNull();
    const elapsed = () => card.q('.np-progress > span')?.textContent;
    expect(elapsed()).toBe('1:02:03');
    await advance(1000);
    expect(elapsed()).toBe('1:02:04');
    await advance(3000);
    expect(elapsed()).toBe('1:02:05');
    expect(card.q<HTMLElement>('.np-bar-fill')?.style.width).toBe('100%');
  });

  it.each([
    ['loading', undefined, '', true],
    ['nothing playing', null, 'Nothing playing', false],
  ])('%s: no controls or progress', (_name, media, title, busy) => {
    const card = show({ media });
    expect(card.q('.np-title')?.textContent).toBe(title);
    expect(card.q('.now-playing')?.getAttribute('aria-busy')).toBe(busy ? 'true' : null);
    expect(card.q('.np-controls')).toBeNull();
    expect(card.q('.np-progress')).toBeNull();
    expect(card.q('.np-cover-empty')).not.toBeNull();
  });

  it('shows hostile texts literally and draws only inline PNG or JPEG covers', async () => {
    const hostile = '\u202e<img src=x onerror=alert(1)>' + 'x'.repeat(10_000);
    const card = show({ media: track({ title: hostile, artist: '<script>alert(1)</script>', cover: 'https://example.com/a.png' }) });
    expect(card.q('.np-title')?.textContent).toBe(hostile);
    expect(card.q('.np-title')?.getAttribute('title')).toBe(hostile);
    expect(card.q('.np-artist')?.textContent).toBe('<script>alert(1)</script>');
    expect(card.container.querySelectorAll('img, script')).toHaveLength(0);
    await card.update({ media: track({ cover: 'data:image/gif;base64,R0lGODlh' }) });
    expect(card.container.querySelectorAll('img')).toHaveLength(0);
    await card.update({ media: track({ cover: 'data:image/png;base64,iVBORw0KGgo=' }) });
    expect(card.q('img.np-cover')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
  });

  it('disables the volume without an output device', () => {
    const card = show({ volume: vol({ available: false }) });
    expect(card.level()).toBe('No output');
    expect(card.slider().disabled).toBe(true);
    expect(card.slider().getAttribute('aria-valuetext')).toBe('No output device');
    expect(card.q<HTMLButtonElement>('[aria-label="Mute"]')?.disabled).toBe(true);
    fireEvent.wheel(card.q('.now-playing')!, { deltaY: -100 });
    expect(sent('set_volume')).toEqual([]);
  });

  it('compact shows neither progress nor volume, and has no area in edit mode', async () => {
    const card = show({ compact: true });
    expect(card.q('.now-playing.compact')).not.toBeNull();
    expect(card.q('.np-progress')).toBeNull();
    expect(card.q('.np-volume')).toBeNull();
    expect(card.q('[data-interactive="now-playing"]')).not.toBeNull();
    await card.update({ compact: false, editing: true });
    expect(card.q('[data-interactive]')).toBeNull();
  });

  it('sends the media keys, and a refused one only logs', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.refuseAlways('media_control', new Error('no session'));
    const card = show();
    for (const label of ['Previous', 'Play', 'Next']) fireEvent.click(card.q(`[aria-label="${label}"]`)!);
    await act(flush);
    expect(sent('media_control')).toEqual(['previous', 'toggle', 'next']);
    expect(error).toHaveBeenCalledTimes(3);
    expect(card.q('.np-title')?.textContent).toBe('Song');
  });
});

describe('NowPlayingCard volume', () => {
  it('sends a 200 ms drag from 20 to 80 at most every 50 ms, the last 80, and shows it until confirmed', async () => {
    const card = show({ volume: vol({ level: 20 }) });
    fireEvent.pointerDown(card.slider());
    for (let t = 0; t <= 200; t += 10) {
      fireEvent.change(card.slider(), { target: { value: String(20 + (60 * t) / 200) } });
      await advance(10);
    }
    expect(card.level()).toBe('80%');
    fireEvent.pointerUp(window);
    await act(flush);
    const levels = sent('set_volume') as number[];
    expect(levels.length).toBeGreaterThanOrEqual(4);
    expect(levels.length).toBeLessThanOrEqual(6);
    expect(levels.at(-1)).toBe(80);
    expect(levels).toEqual([...levels].sort((a, b) => a - b));
    // The payload still says 20 until the core confirms.
    expect(card.level()).toBe('80%');
    await card.update({ volume: vol({ level: 80 }) });
    await advance(1500);
    expect(card.level()).toBe('80%');
  });

  it('unmutes first when moved while muted, keeps the unconfirmed mute part, and lets it expire', async () => {
    const card = show({ volume: vol({ level: 30, muted: true }) });
    expect(card.level()).toBe('Off');
    fireEvent.change(card.slider(), { target: { value: '50' } });
    await act(flush);
    expect(bridge.calls.filter((c) => c.command === 'set_mute' || c.command === 'set_volume').map((c) => [c.command, c.args])).toEqual([
      ['set_mute', { muted: false }],
      ['set_volume', { level: 50 }],
    ]);
    expect(card.level()).toBe('50%');
    await advance(1000);
    // The level is confirmed, the mute not yet: only the mute part stays.
    await card.update({ volume: vol({ level: 50, muted: true }) });
    expect(card.level()).toBe('50%');
    expect(card.q('[aria-label="Mute"]')?.getAttribute('aria-pressed')).toBe('false');
    await advance(1499);
    expect(card.level()).toBe('50%');
    await advance(1);
    expect(card.level()).toBe('Off');
  });

  it('toggles mute over what is shown', async () => {
    const card = show();
    fireEvent.click(card.q('[aria-label="Mute"]')!);
    await act(flush);
    expect(card.level()).toBe('Off');
    expect(card.slider().getAttribute('aria-valuetext')).toBe('Muted, 40%');
    fireEvent.click(card.q('[aria-label="Mute"]')!);
    await act(flush);
    expect(sent('set_mute')).toEqual([true, false]);
    expect(card.level()).toBe('40%');
  });

  it('falls back to the reported volume when set_volume is refused', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.refuseAlways('set_volume', new Error('refused'));
    const card = show();
    fireEvent.change(card.slider(), { target: { value: '90' } });
    await act(flush);
    expect(card.level()).toBe('90%');
    expect(error).toHaveBeenCalled();
    await advance(1500);
    expect(card.level()).toBe('40%');
  });

  it('ends a drag when the card stops being live', async () => {
    const card = show();
    fireEvent.pointerDown(card.slider());
    fireEvent.change(card.slider(), { target: { value: '41' } });
    await advance(10);
    fireEvent.change(card.slider(), { target: { value: '60' } });
    await advance(10);
    expect(sent('set_volume')).toEqual([41]);
    await card.update({ live: false });
    await act(flush);
    expect(sent('set_volume')).toEqual([41, 60]);
    // No longer dragging: the override now runs out.
    await advance(1500);
    expect(card.level()).toBe('40%');
  });

  it('ignores payloads while dragging', async () => {
    const card = show();
    fireEvent.pointerDown(card.slider());
    fireEvent.change(card.slider(), { target: { value: '70' } });
    await card.update({ volume: vol({ level: 10 }) });
    await advance(3000);
    expect(card.level()).toBe('70%');
  });
});

describe('NowPlayingCard wheel', () => {
  const spin = async (card: ReturnType<typeof show>, deltas: [number, number][], target?: Element) => {
    for (const [deltaY, deltaMode] of deltas) fireEvent.wheel(target ?? card.q('.np-title')!, { deltaY, deltaMode });
    await advance(100);
  };

  it.each([
    ['three 100 px notches up raise it by 6', [[-100, 0], [-100, 0], [-100, 0]], '46%'],
    ['a line notch down is one step', [[3, 1]], '38%'],
    ['a reversal restarts the sum', [[-40, 0], [30, 0], [-40, 0]], '40%'],
    ['small deltas add up to a step', [[-25, 0], [-25, 0]], '42%'],
  ] as [string, [number, number][], string][])('%s', async (_name, deltas, level) => {
    const card = show();
    await spin(card, deltas);
    expect(card.level()).toBe(level);
    if (level !== '40%') expect(sent('set_volume').at(-1)).toBe(Number.parseInt(level, 10));
  });

  it('takes the wheel only over the card, and keeps the page from scrolling there', async () => {
    const card = show();
    const outside = document.createElement('div');
    document.body.append(outside);
    await spin(card, [[-100, 0]], outside);
    expect(card.level()).toBe('40%');
    await advance(WHEEL_REST);
    const event = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
    card.q('.np-title')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    outside.remove();
  });

  // Notches 100 ms apart, on the card or beside it (the list it sits in), each a 100 px turn down
  // unless given; a gap of WHEEL_REST between notches ends the turn.
  it.each([
    ['a turn begun beside the card scrolls on when the card comes under the pointer', ['beside', 'card', 'card', 'card'], '40%', [false, false, false, false]],
    ['a turn begun on the card holds the list still when the pointer slips off it', ['card', 'beside', 'card'], '36%', [true, true, true]],
    ['after a rest a turn on the card steps', ['beside', 'card', 'rest', 'card', 'card'], '36%', [false, false, true, true]],
    ['a rest just short of the interval is the same turn', ['beside', 'almost', 'card'], '40%', [false, false]],
  ] as [string, string[], string, boolean[]][])('%s', async (_name, notches, level, prevented) => {
    const card = show();
    const beside = document.createElement('div');
    document.body.append(beside);
    const seen: boolean[] = [];
    for (const notch of notches) {
      if (notch === 'rest' || notch === 'almost') {
        await advance(notch === 'rest' ? WHEEL_REST : WHEEL_REST - 101);
        continue;
      }
      const event = new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true });
      (notch === 'card' ? card.q('.np-title')! : beside).dispatchEvent(event);
      seen.push(event.defaultPrevented);
      await advance(100);
    }
    expect(seen).toEqual(prevented);
    expect(card.level()).toBe(level);
    beside.remove();
  });

  it.each([
    ['compact', { compact: true }],
    ['editing', { editing: true }],
  ])('does nothing when %s', async (_name, patch) => {
    const card = show(patch);
    await spin(card, [[-100, 0], [-100, 0]]);
    expect(sent('set_volume')).toEqual([]);
  });
});
