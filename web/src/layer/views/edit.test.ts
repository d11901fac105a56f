import { describe, expect, it } from 'vitest';
import { deskLayout, slotShift } from '../../useLook';
import type { CardId } from '../../useLook';
import { anchorName, barPlace, clockStep, focusZoneLabel, railDragAt, railDrop, railGrab, railTag, railTarget, revealScroll, type ClockGrab, type SlotMeasure } from './edit';

describe('edit mode texts', () => {
  it.each([
    ['centre-16', { left: 498, width: 2844 }, 'Focus zone · 16:9 · 2844 px'],
    ['centre-21', { left: 0, width: 1920 }, 'Focus zone · 21:9 · 1920 px'],
    ['edges', { left: 0, width: 1920 }, null],
    ['an unknown anchor', { left: 0, width: 1920 }, null],
  ])('the zone band of %s', (anchor, zone, label) => expect(focusZoneLabel(anchor, zone)).toBe(label));

  it.each([
    ['edges', 'Rail · Edges · 360 px'],
    ['centre-21', 'Rail · 21:9 · 360 px'],
    [42, 'Rail · Edges · 360 px'],
  ])('the rail tag for %s', (anchor, text) => expect(railTag(anchor)).toBe(text));

  it('names the anchors in their order', () => {
    expect(['edges', 'centre-16', 'centre-21', null].map(anchorName)).toEqual(['Edges', '16:9', '21:9', 'Edges']);
  });
});

describe('clockStep', () => {
  const screen = { width: 1920, height: 1080 };
  const zone = { left: 0, width: 1920 };
  // The default clock of a 72 px margin.
  const home = { x: 96, y: 76 };
  const grab: ClockGrab = { pointerId: 1, start: { x: 500, y: 300 }, from: home, moved: false };

  it.each([
    ['3 px does nothing', { x: 503, y: 300 }, false, null],
    ['just under the threshold does nothing', { x: 502.8, y: 301 }, false, null],
    ['5 px to the right snaps both coordinates', { x: 505, y: 300 }, true, { x: 104, y: 80 }],
    ['far right stops 160 px before the edge', { x: 5000, y: 300 }, true, { x: 1760, y: 80 }],
    ['far down stops 120 px before the bottom', { x: 500, y: 5000 }, true, { x: 96, y: 960 }],
    ['far up and left stops at the corner', { x: -5000, y: -5000 }, true, { x: 0, y: 0 }],
  ])('%s', (_name, point, moved, position) => {
    const step = clockStep(grab, point, home, zone, screen);
    expect(step.grab.moved).toBe(moved);
    expect(step.position).toEqual(position);
  });

  it('once moved, a small step back counts and an unchanged spot stores nothing', () => {
    const first = clockStep(grab, { x: 505, y: 300 }, home, zone, screen);
    const back = clockStep(first.grab, { x: 502, y: 300 }, { x: 104, y: 80 }, zone, screen);
    expect(back.position).toEqual({ x: 96, y: 80 });
    const same = clockStep(first.grab, { x: 506, y: 300 }, { x: 104, y: 80 }, zone, screen);
    expect(same.position).toBeNull();
  });

  it('clamps in the zone’s coordinates, against the window', () => {
    // A 3840 × 1600 window with a 16:9 zone from 498: x is measured from the zone's edge.
    const wide = { width: 3840, height: 1600 };
    const layout = deskLayout(wide, 'centre-16', 72, null);
    const from = { x: layout.clockLeft - layout.zone.left, y: layout.clockTop };
    expect(from).toEqual({ x: 96, y: 76 });
    const step = clockStep({ ...grab, from }, { x: -5000, y: 300 }, from, layout.zone, wide);
    expect(step.position).toEqual({ x: -498, y: 80 });
  });
});

describe('rail drag', () => {
  const slot = (card: string, top: number, height: number, displayed = true): SlotMeasure => ({ card, top, height, displayed });

  it('measures the displayed slots only, so a card drawing nothing doesn’t block the drag', () => {
    const slots = [slot('weather', 0, 100), slot('usage', 0, 0, false), slot('rates', 116, 60), slot('upnext', 192, 80)];
    const cards: CardId[] = ['weather', 'usage', 'rates', 'upnext'];
    const grab = railGrab(slots, 3, cards, 16, 7, 230);
    expect(grab).toEqual({ pointerId: 7, startY: 230, scroll: 0, from: 2, middle: 232, middles: [50, 146], size: 96, cards: ['weather', 'rates', 'upnext'] });
    // Up past the first card's middle: to the top.
    expect(railDragAt(grab!, 40)).toEqual({ from: 2, to: 0, dx: 0, dy: -190, size: 96, cards: ['weather', 'rates', 'upnext'] });
    expect(railDragAt(grab!, 230).to).toBe(2);
  });

  it('keeps the held card under the pointer while the list scrolls, and lets it reach both ends', () => {
    // A scrolled list: five cards 200 px high, 16 px apart, the list 300 px down at the press.
    const slots = [0, 1, 2, 3, 4].map((i) => slot(['weather', 'usage', 'rates', 'upnext', 'system'][i], i * 216 - 300, 200));
    const cards: CardId[] = ['weather', 'usage', 'rates', 'upnext', 'system'];
    const grab = railGrab(slots, 4, cards, 16, 1, 600, 300)!;
    // The wheel scrolls the list back to its top with the pointer still: the card stays under
    // the pointer, so it has travelled up the list past the fourth card.
    expect(railDragAt(grab, 600, 300)).toMatchObject({ to: 4, dy: 0 });
    expect(railDragAt(grab, 600, 0)).toMatchObject({ to: 3, dy: -300 });
    expect(railDragAt(grab, 20, 0)).toMatchObject({ to: 0, dy: -880 });
    // Past the top of a list at its top, or the foot of one at its foot, however tall the card.
    expect(railTarget(grab, 580, 0, -1)).toBe(0);
    const top = railGrab(slots, 0, cards, 16, 1, 0, 0)!;
    expect(railTarget(top, 10, 0)).toBe(0);
    expect(railTarget(top, 10, 0, 1)).toBe(4);
  });

  it.each([
    ['a press on a slot that isn’t displayed', [slot('weather', 0, 100), slot('usage', 0, 0, false)], 1],
    ['a displayed slot without height', [slot('weather', 0, 100), slot('rates', 100, 0)], 0],
    ['a press outside the slots', [slot('weather', 0, 100)], -1],
    ['slots out of step with the cards', [slot('rates', 0, 100), slot('weather', 116, 100)], 0],
  ])('refuses %s', (_name, slots, pressed) => {
    expect(railGrab(slots, pressed, ['weather', 'rates'], 16, 1, 0)).toBeNull();
  });

  it('shifts the slots between the two places by one slot', () => {
    // Dragging the first of four down to the third.
    expect([0, 1, 2, 3].map((i) => slotShift(i, 0, 2, 96))).toEqual([0, -96, -96, 0]);
  });

  it.each([
    [
      'the third visible card above the first keeps a hidden card in place',
      ['weather', 'usage', 'rates', 'agents', 'upnext', 'system', 'playing'],
      ['weather', 'rates', 'upnext'],
      2,
      0,
      ['upnext', 'usage', 'weather', 'agents', 'rates', 'system', 'playing'],
    ],
    [
      'a missing order starts from the default one',
      undefined,
      ['weather', 'usage'],
      0,
      1,
      ['usage', 'weather', 'agents', 'playing', 'rates', 'upnext', 'system'],
    ],
    ['no move stores nothing', ['weather'], ['weather', 'usage'], 1, 1, null],
  ] as const)('%s', (_name, order, cards, from, to, stored) => {
    expect(railDrop(order, cards, from, to)).toEqual(stored);
  });
});

describe('the edit bar’s place', () => {
  const view = { width: 1920, height: 1080 };
  const bar = { width: 530, height: 48 };
  const clockOutline = { left: 78, top: 58, right: 614, bottom: 320 };
  const clockTag = { left: 78, top: 26, right: 232, bottom: 50 };
  const railTag = { left: 1690, top: 28, right: 1860, bottom: 52 };
  it.each([
    ['centred at the top when nothing is in the way', [clockOutline, clockTag, railTag, { left: 1476, top: 60, right: 1860, bottom: 1044 }], { left: 695, top: 24 }],
    ['beside a rail of two columns when there is room', [clockOutline, { left: 1170, top: 60, right: 1860, bottom: 1044 }], { left: 636, top: 24 }],
    ['above the outlines when there is none', [clockOutline, clockTag, railTag, { left: 1100, top: 60, right: 1860, bottom: 1044 }], { left: 695, top: 8 }],
    [
      'along the foot when the top is taken',
      [{ left: 0, top: 0, right: 1920, bottom: 100 }, { left: 80, top: 970, right: 400, bottom: 1040 }],
      { left: 695, top: 1008 },
    ],
  ])('%s', (_name, obstacles, place) => expect(barPlace(view, bar, obstacles)).toEqual(place));
});

describe('revealScroll', () => {
  // A 608 px list with 72 px of shadow room above its cards and 32 px fades.
  const view = { scroll: 0, scrollMax: 900, height: 608, inset: 72, fade: 32 };
  it.each([
    ['dropped first in a scrolled list: back to the top, where there is no fade', 33, { top: 72, bottom: 185 }, 0],
    ['under the top fade: just clear of it', 400, { top: 420, bottom: 600 }, 316],
    ['past the foot: just clear of its fade', 0, { top: 600, bottom: 780 }, 204],
    ['whole in view: the list stays', 120, { top: 300, bottom: 480 }, 120],
    ['taller than the view: its top shows', 0, { top: 500, bottom: 1400 }, 396],
    ['at the end: no further than the list scrolls', 0, { top: 1400, bottom: 1600 }, 900],
  ])('%s', (_name, scroll, card, wanted) => expect(revealScroll({ ...view, scroll }, card)).toBe(wanted));
});
