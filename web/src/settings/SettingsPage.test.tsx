import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { setBridge } from '../useLook/bridge';
import { createFakeBridge, flush, type FakeBridge } from '../useLook/testing/fakeBridge';
import { someLook } from '../useLook/testing/records';
import type { LightOrDark, Look, ThemeChoice } from '../useLook/types';
import { packThumbnails } from './packThumbnails';
import { SettingsPage } from './SettingsPage';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = createFakeBridge();
  setBridge(bridge);
});

afterEach(() => {
  cleanup();
  setBridge(null);
});

const look = (theme: ThemeChoice, systemTheme: LightOrDark = 'dark', sunTheme: LightOrDark | null = null) =>
  someLook({ settings: { theme }, systemTheme, sunTheme });
const shown = (container: HTMLElement) => [...container.querySelectorAll('img')].map((image) => image.getAttribute('src'));

describe('SettingsPage', () => {
  it('reaches the core once for the look', async () => {
    bridge.respond('get_look', look('dusk'));
    const { container } = render(<SettingsPage />);
    await act(flush);
    expect(bridge.commands()).toEqual(['get_look']);
    expect(container.querySelector<HTMLElement>('.settings')?.dataset.ready).toBe('true');
  });

  it('lists the packs in the order of the wallpaper setting', async () => {
    bridge.respond('get_look', look('dusk'));
    render(<SettingsPage />);
    await act(flush);
    const names = screen.getAllByRole('listitem').map((item) => item.textContent);
    expect(names).toEqual(['Ridges', 'Tide', 'Dunes', 'Pine lake', 'Sakura']);
  });

  const cases: Array<{ name: string; look: Look; side: 'dark' | 'light' }> = [
    { name: 'dusk shows the dark previews', look: look('dusk', 'light'), side: 'dark' },
    { name: 'morning shows the light previews', look: look('morning', 'dark'), side: 'light' },
    { name: 'system follows the system theme', look: look('system', 'light'), side: 'light' },
    { name: 'sun without a place follows the system', look: look('sun', 'light', null), side: 'light' },
    { name: 'sun follows the sun theme', look: look('sun', 'light', 'dark'), side: 'dark' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      bridge.respond('get_look', c.look);
      const { container } = render(<SettingsPage />);
      await act(flush);
      expect(shown(container)).toEqual(packThumbnails.map((pack) => pack[c.side]));
    });
  }

  it('has a distinct preview for every pack and side', () => {
    const sources = packThumbnails.flatMap((pack) => [pack.dark, pack.light]);
    expect(new Set(sources).size).toBe(10);
  });
});
