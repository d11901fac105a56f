import { describe, expect, it } from 'vitest';
import { defaultCardOrder, defaultSettings } from './defaults';
import type { CardId } from './types';
import {
  mergeVisibleOrder,
  moveCard,
  moveItem,
  normaliseRailOrder,
  setCompact,
  slotIndex,
  slotShift,
  visibleCards,
} from './rail';

describe('normaliseRailOrder', () => {
  it.each([
    ['repeats and an unknown id', ['system', 'clock', 'system'], ['system', 'weather', 'usage', 'agents', 'playing', 'rates', 'upnext']],
    ['empty', [], defaultCardOrder],
    ['missing', undefined, defaultCardOrder],
    ['not a list', 'system', defaultCardOrder],
    ['letter case counts', ['System', 'usage'], ['usage', 'weather', 'agents', 'playing', 'rates', 'upnext', 'system']],
    ['a prototype name', ['toString', 'rates'], ['rates', 'weather', 'usage', 'agents', 'playing', 'upnext', 'system']],
    ['complete', [...defaultCardOrder].reverse(), [...defaultCardOrder].reverse()],
  ])('%s', (_name, order, want) => {
    expect(normaliseRailOrder(order)).toEqual(want);
  });
});

describe('moveCard', () => {
  const order = ['a', 'b', 'c'];
  it.each([
    ['b', -1, ['b', 'a', 'c']],
    ['b', 1, ['a', 'c', 'b']],
    ['a', -1, ['a', 'b', 'c']],
    ['c', 1, ['a', 'b', 'c']],
    ['x', 1, ['a', 'b', 'c']],
    ['a', 2, ['c', 'b', 'a']],
  ])('%s by %i', (card, by, want) => {
    const result = moveCard(order, card, by);
    expect(result).toEqual(want);
    expect(result).not.toBe(order);
  });
});

describe('setCompact', () => {
  it.each([
    [['usage'], 'system', true, ['usage', 'system']],
    [['system', 'usage'], 'usage', false, ['system']],
    [['system', 'weather', 'nonsense'], 'agents', true, ['weather', 'agents', 'system']],
    [[], 'usage', false, []],
    [undefined, 'rates', true, ['rates']],
  ])('%j with %s compact %s', (compact, card, on, want) => {
    expect(setCompact(compact, card, on)).toEqual(want);
  });
});

describe('visibleCards', () => {
  it('filters the normalised order by settings and what the Claude cards show', () => {
    const settings = { ...defaultSettings, railOrder: ['system', 'usage'] as CardId[], weather: false, rates: false };
    expect(visibleCards(settings, { usage: true, agents: false })).toEqual(['system', 'usage', 'playing', 'upnext']);
    expect(visibleCards({ ...settings, nowPlaying: false, upNext: false, system: false }, { usage: false, agents: true }))
      .toEqual(['agents']);
  });
});

describe('moveItem', () => {
  it.each([
    [2, 0, ['c', 'a', 'b', 'd']],
    [0, 3, ['b', 'c', 'd', 'a']],
    [1, 1, ['a', 'b', 'c', 'd']],
    [9, 0, ['a', 'b', 'c', 'd']],
  ])('from %i to %i', (from, to, want) => {
    expect(moveItem(['a', 'b', 'c', 'd'], from, to)).toEqual(want);
  });
});

describe('mergeVisibleOrder', () => {
  const full = ['weather', 'usage', 'agents', 'playing', 'rates', 'upnext', 'system'];
  it('reorders only the visible cards and leaves hidden ones in place', () => {
    // agents is hidden between the first and third visible cards.
    const before = ['weather', 'usage', 'playing'];
    const after = moveItem(before, 2, 0);
    expect(mergeVisibleOrder(full, before, after))
      .toEqual(['playing', 'weather', 'agents', 'usage', 'rates', 'upnext', 'system']);
  });

  it.each([
    ['a card that was not visible', ['weather', 'usage'], ['weather', 'agents']],
    ['a repeat', ['weather', 'usage'], ['usage', 'usage']],
    ['a card fewer', ['weather', 'usage'], ['usage']],
    ['a card more', ['weather'], ['weather', 'usage']],
  ])('answers a copy of the full order for %s', (_name, before, after) => {
    const result = mergeVisibleOrder(full, before, after);
    expect(result).toEqual(full);
    expect(result).not.toBe(full);
  });

  it('ignores cards of before that the full order lacks', () => {
    expect(mergeVisibleOrder(['a', 'b', 'c'], ['a', 'x', 'c'], ['c', 'a'])).toEqual(['c', 'b', 'a']);
  });
});

describe('slots', () => {
  it('counts the middles above a point', () => {
    expect(slotIndex([50, 150, 250], 10)).toBe(0);
    expect(slotIndex([50, 150, 250], 150)).toBe(1);
    expect(slotIndex([50, 150, 250], 151)).toBe(2);
    expect(slotIndex([], 1000)).toBe(0);
  });

  it.each([
    // Dragging down from 1 to 3: cards 2 and 3 move up.
    [0, 1, 3, 0],
    [1, 1, 3, 0],
    [2, 1, 3, -100],
    [3, 1, 3, -100],
    [4, 1, 3, 0],
    // Dragging up from 3 to 1: cards 1 and 2 move down.
    [0, 3, 1, 0],
    [1, 3, 1, 100],
    [2, 3, 1, 100],
    [3, 3, 1, 0],
    [2, 2, 2, 0],
  ])('card %i while %i goes to %i', (index, from, to, want) => {
    expect(slotShift(index, from, to, 100)).toBe(want);
  });
});
