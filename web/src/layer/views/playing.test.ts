import { describe, expect, it } from 'vitest';
import type { Track, Volume } from '../../useLook';
import {
  accumulateWheel,
  confirmOverride,
  displayedVolume,
  nowPlayingView,
  playTime,
  safeCover,
  steppedLevel,
  throttleDue,
  throttleFlush,
  throttlePush,
  volumeView,
  wheelDelta,
  type Throttle,
  type VolumeOverride,
} from './playing';

const now = 1_000_000;
const track = (patch: Partial<Track>): Track => ({
  title: 'Song',
  artist: 'Band',
  playing: false,
  cover: null,
  positionMs: 61_000,
  durationMs: 3_725_000,
  atMs: now - 5_000,
  ...patch,
});
const volume = (patch: Partial<Volume>): Volume => ({ level: 40, muted: false, available: true, ...patch });

describe('nowPlayingView', () => {
  it.each([
    ['loading', undefined, { state: 'loading', title: '', progress: null }],
    ['nothing', null, { state: 'nothing', title: 'Nothing playing', playLabel: 'Play' }],
    [
      'paused',
      track({}),
      { state: 'paused', title: 'Song', artist: 'Band', playLabel: 'Play', progress: { elapsed: '1:01', total: '1:02:05', label: '1:01 of 1:02:05' } },
    ],
    ['playing advances from atMs', track({ playing: true }), { state: 'playing', playLabel: 'Pause', progress: { elapsed: '1:06' } }],
    ['stops at the total', track({ playing: true, positionMs: 3_724_000 }), { progress: { elapsed: '1:02:05', fraction: 1 } }],
    ['no duration, no progress', track({ durationMs: 0 }), { progress: null }],
    ['a position that is not a number', track({ positionMs: Number.NaN }), { progress: { elapsed: '0:00' } }],
    ['empty texts', track({ title: '  ', artist: '' }), { title: 'Untitled', artist: null }],
    ['hostile title kept as text', track({ title: '\u202e<img src=x onerror=alert(1)>' }), { title: '\u202e<img src=x onerror=alert(1)>' }],
  ])('%s', (_name, media, expected) => {
    expect(nowPlayingView(media, volume({}), now)).toMatchObject(expected);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/jpeg;base64,/9j/4AAQ', true],
    ['data:image/gif;base64,R0lGODlh', false],
    ['https://example.com/cover.png', false],
    ['data:image/png;base64,iV") ; background:url(x', false],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    [null, false],
  ])('cover %s', (cover, shown) => {
    expect(safeCover(cover)).toBe(shown ? cover : null);
    expect(nowPlayingView(track({ cover: cover as string | null }), null, now).cover).toBe(shown ? cover : null);
  });

  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [61_000, '1:01'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
  ])('time %s', (ms, textShown) => expect(playTime(ms)).toBe(textShown));
});

describe('volumeView', () => {
  it.each([
    ['unknown', null, { level: 0, text: '–', valueText: 'Not known yet', disabled: true }],
    ['no output', volume({ available: false, muted: true }), { text: 'No output', valueText: 'No output device', muted: true, disabled: true }],
    ['muted', volume({ muted: true, level: 35 }), { text: 'Off', valueText: 'Muted, 35%', disabled: false }],
    ['plain', volume({ level: 35.6 }), { level: 36, text: '36%', valueText: '36%' }],
    ['not a number', volume({ level: Number.NaN }), { level: 0, text: '0%' }],
    ['out of range', volume({ level: 140 }), { level: 100, text: '100%' }],
  ])('%s', (_name, payload, expected) => expect(volumeView(payload)).toMatchObject(expected));
});

describe('volume override', () => {
  it('shows the override over the payload', () => {
    expect(displayedVolume(volume({ muted: true }), { dragging: false, level: 70, muted: false })).toEqual(
      volume({ level: 70, muted: false }),
    );
    expect(displayedVolume(volume({}), null)).toEqual(volume({}));
  });

  it.each<[string, VolumeOverride | null, Volume, VolumeOverride | null]>([
    ['level confirmed, mute not yet', { dragging: false, level: 80, muted: false }, volume({ level: 80, muted: true }), { dragging: false, muted: false }],
    ['both confirmed', { dragging: false, level: 80, muted: false }, volume({ level: 80 }), null],
    ['neither confirmed', { dragging: false, level: 80, muted: false }, volume({ level: 20, muted: true }), { dragging: false, level: 80, muted: false }],
    ['dragging ignores payloads', { dragging: true, level: 80 }, volume({ level: 80 }), { dragging: true, level: 80 }],
    ['none stays none', null, volume({}), null],
  ])('%s', (_name, override, payload, expected) => {
    expect(confirmOverride(override, payload)).toEqual(expected);
  });

  it.each([
    [40, 3, 46],
    [99, 1, 100],
    [1, -1, 0],
    [50.4, 0, 50],
  ])('steps %s by %s', (from, steps, level) => expect(steppedLevel(from, steps)).toBe(level));
});

describe('set_volume throttle', () => {
  it('sends a 200 ms drag from 20 to 80 at most every 50 ms and ends on 80', () => {
    let throttle: Throttle = { lastSent: null, pending: null };
    let due: number | null = null;
    const sent: number[] = [];
    const run = (step: { throttle: Throttle; send: number | null; waitMs: number | null }, at: number) => {
      throttle = step.throttle;
      if (step.send !== null) sent.push(step.send);
      if (step.waitMs !== null) due = at + step.waitMs;
    };
    for (let t = 0; t <= 200; t += 8) {
      if (due !== null && due <= t) {
        const at = due;
        due = null;
        run(throttleDue(throttle, at), at);
      }
      run(throttlePush(throttle, Math.round(20 + (60 * t) / 200), t), t);
    }
    run(throttleFlush(80, 200), 200);
    expect(sent.length).toBeLessThanOrEqual(6);
    expect(sent.at(-1)).toBe(80);
    expect(sent[0]).toBe(20);
  });

  it('holds back only the newest level and sends it when the interval ends', () => {
    const first = throttlePush({ lastSent: null, pending: null }, 10, 0);
    const held = throttlePush(first.throttle, 11, 10);
    const newer = throttlePush(held.throttle, 12, 20);
    expect([first.send, held.send, newer.send, newer.waitMs]).toEqual([10, null, null, 30]);
    expect(throttleDue(newer.throttle, 50)).toMatchObject({ send: 12, throttle: { lastSent: 50, pending: null } });
    expect(throttleDue({ lastSent: 50, pending: null }, 100).send).toBeNull();
  });
});

describe('wheel', () => {
  const spin = (deltas: [number, number][]) => {
    let sum = 0;
    let steps = 0;
    for (const [deltaY, mode] of deltas) {
      const r = accumulateWheel(sum, wheelDelta(deltaY, mode));
      sum = r.sum;
      steps += r.steps;
    }
    return steps;
  };
  it.each([
    ['three 100 px notches up', [[-100, 0], [-100, 0], [-100, 0]], 3],
    ['one line notch down', [[3, 1]], -1],
    ['one page notch up', [[-1, 2]], 1],
    ['small pixel deltas add up', [[-20, 0], [-20, 0], [-20, 0]], 1],
    ['a reversal restarts the sum', [[-40, 0], [30, 0], [-40, 0]], 0],
    ['zero and not-a-number change nothing', [[0, 0], [Number.NaN, 0], [-40, 0]], 0],
  ] as [string, [number, number][], number][])('%s', (_name, deltas, steps) => {
    expect(spin(deltas)).toBe(steps);
  });
});
