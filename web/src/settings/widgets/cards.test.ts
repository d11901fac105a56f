import { describe, expect, it } from 'vitest';
import { defaultCardOrder, type CardId } from '../../useLook';
import { hooksHint, moveOnRail } from './cards';

const hint = 'Adds Mirevane’s hooks to Claude Code’s settings.json, and takes them out when turned off.';

describe('hooksHint', () => {
  it.each([
    [null, hint],
    [{ hooks: 'installed' as const }, `${hint} They’re installed.`],
    [{ hooks: 'not-installed' as const }, `${hint} They’re not installed.`],
    [
      { hooks: 'error' as const },
      `${hint} Claude Code’s settings.json couldn’t be read or changed, so they may not be as this switch shows.`,
    ],
  ])('%j', (agents, want) => {
    expect(hooksHint(agents)).toBe(want);
  });
});

describe('moveOnRail', () => {
  const order = [...defaultCardOrder];

  it('moves Weather down from the top and says where it went', () => {
    expect(moveOnRail(order, 'weather', 1)).toEqual({
      order: ['usage', 'weather', 'agents', 'playing', 'rates', 'upnext', 'system'],
      announcement: 'Weather is now 2 of 7 on the rail.',
    });
    expect(moveOnRail(order, 'system', -1)?.announcement).toBe('System is now 6 of 7 on the rail.');
  });

  it('cannot move past either end', () => {
    expect(moveOnRail(order, 'weather', -1)).toBeNull();
    expect(moveOnRail(order, 'system', 1)).toBeNull();
    expect(moveOnRail(order, 'nothing' as CardId, 1)).toBeNull();
  });
});
