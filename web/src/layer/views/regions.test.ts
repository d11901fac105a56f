import { describe, expect, it } from 'vitest';
import { clipRect, hitRegion, railPress, sameRegions, wheelRegion } from './regions';

describe('hitRegion', () => {
  it.each([
    ['a 28 px button at 150 %', { left: 1000.5, top: 72, right: 1028.5, bottom: 100 }, 1.5, { x: 1500, y: 108, width: 43, height: 42 }],
    ['whole pixels at 100 %', { left: 10, top: 20, right: 40, bottom: 60 }, 1, { x: 10, y: 20, width: 30, height: 40 }],
    ['fractions round outwards', { left: 10.2, top: 20.7, right: 10.4, bottom: 20.9 }, 1, { x: 10, y: 20, width: 1, height: 1 }],
  ])('%s', (_name, rect, ratio, region) => {
    expect(hitRegion('settings', rect, ratio)).toEqual({ id: 'settings', ...region });
  });

  it.each([
    ['no width', 'focus', { left: 10, top: 20, right: 10, bottom: 60 }],
    ['no height', 'focus', { left: 10, top: 20, right: 40, bottom: 20 }],
    ['an empty id', '', { left: 10, top: 20, right: 40, bottom: 60 }],
  ])('drops %s', (_name, id, rect) => expect(hitRegion(id, rect, 1)).toBeNull());
});

describe('sameRegions', () => {
  const a = { id: 'settings', x: 1, y: 2, width: 3, height: 4 };
  it.each([
    ['equal lists', [a], [{ ...a }], true],
    ['nothing sent yet', null, [], false],
    ['an empty list after one', [a], [], false],
    ['a moved region', [a], [{ ...a, x: 2 }], false],
    ['another id', [a], [{ ...a, id: 'focus' }], false],
  ])('%s', (_name, before, after, same) => expect(sameRegions(before, after)).toBe(same));
});

describe('railPress', () => {
  const slots = [
    { top: 0, height: 100 },
    { top: 116, height: 60 },
    { top: 192, height: 80 },
  ];
  it('measures the middles and the slot size', () => {
    expect(railPress(slots, 2, 3, 16)).toEqual({ middles: [50, 146], middle: 232, size: 96 });
  });

  it.each([
    ['a count that differs from the cards', slots, 0, 4],
    ['a slot without height', [...slots.slice(0, 2), { top: 192, height: 0 }], 0, 3],
    ['a press outside the slots', slots, 3, 3],
  ])('refuses %s', (_name, boxes, pressed, cards) => expect(railPress(boxes, pressed, cards, 16)).toBeNull());
});

describe('clipRect', () => {
  const rect = { left: 10, top: 20, right: 110, bottom: 220 };
  it.each([
    ['no clip', [], rect],
    ['a clip around it', [{ left: 0, top: 0, right: 500, bottom: 500 }], rect],
    ['a list cut at its foot', [{ left: 0, top: 0, right: 500, bottom: 100 }], { ...rect, bottom: 100 }],
    ['two clips', [{ left: 50, top: 0, right: 500, bottom: 500 }, { left: 0, top: 30, right: 80, bottom: 500 }], { left: 50, top: 30, right: 80, bottom: 220 }],
  ])('%s', (_name, clips, shown) => expect(clipRect(rect, clips)).toEqual(shown));

  it('leaves nothing of an element scrolled out of view', () => {
    const shown = clipRect(rect, [{ left: 0, top: 300, right: 500, bottom: 600 }]);
    expect(hitRegion('now-playing', shown, 1)).toBeNull();
  });
});

describe('wheelRegion', () => {
  // The rail's list at 1280 × 720 CSS px (1920 × 1080 at 150 %): the rail from 848 to 1208, the
  // list 96 px wider on each side, 72 px taller and 32 px deeper, room for the cards' shadows.
  const list = { rect: { left: 752, top: 0, right: 1304, bottom: 640 }, padding: { left: 96, top: 72, right: 96, bottom: 32 }, clientHeight: 640 };
  it.each([
    ['a list that scrolls takes the box its cards show in', 1400, 900, { id: 'rail', x: 1272, y: 108, width: 540, height: 804 }],
    ['scrolled to its end, it ends where the last card does', 1400, 590.4, { id: 'rail', x: 1272, y: 108, width: 540, height: 778 }],
    ['a list that holds every card takes nothing', 640, 600, null],
    ['a list without a card shown takes nothing', 1400, null, null],
  ])('%s', (_name, scrollHeight, lastBottom, region) => expect(wheelRegion('rail', { ...list, scrollHeight, lastBottom }, 1.5)).toEqual(region));
});
