import { describe, expect, it } from 'vitest';
import { defaultSettings, type LightOrDark, type Settings } from '../../useLook';
import { packThumbnails } from '../packThumbnails';
import { customAccent, isCustomAccent, sunHint, themeHint, wallpaperTiles } from './look';

const settings = (patch: Partial<Settings>): Settings => ({ ...defaultSettings, ...patch });
const london = { name: 'London', region: 'England', country: 'United Kingdom', latitude: 51.5, longitude: -0.12 };
const LEAD = 'System follows Windows’ app mode: dusk when it’s dark, morning when it’s light. ';

describe('themeHint', () => {
  it.each<[LightOrDark, LightOrDark | null, string]>([
    ['dark', null, 'Windows is dark now, so System shows dusk.'],
    ['light', null, 'Windows is light now, so System shows morning.'],
    ['dark', 'light', 'Windows is dark now, so System shows dusk.'],
  ])('Windows %s with the sun %s', (system, sun, tail) => {
    expect(themeHint(system, sun)).toBe(LEAD + tail);
  });
});

describe('sunHint', () => {
  it('asks for a weather place while there is none', () => {
    expect(sunHint(settings({ theme: 'sun' }))).toBe('Sun: set a weather place first; until then it follows System.');
  });
  it('describes the sun with a place', () => {
    expect(sunHint(settings({ theme: 'sun', weatherPlace: london }))).toBe(
      'Sun: Dusk after sunset and Morning after sunrise at your weather place.',
    );
  });
});

describe('customAccent', () => {
  it.each<[string, Partial<Settings>, LightOrDark, LightOrDark | null, string]>([
    ['auto on dusk starts from ember', { accent: 'auto', theme: 'dusk' }, 'light', null, '#f2b66d'],
    ['auto on morning starts from the darker ember', { accent: 'auto', theme: 'morning' }, 'dark', null, '#a9581a'],
    ['auto on system follows Windows', { accent: 'auto', theme: 'system' }, 'light', null, '#a9581a'],
    ['auto on sun follows the sun', { accent: 'auto', theme: 'sun' }, 'light', 'dark', '#f2b66d'],
    ['a chosen colour stays', { accent: '#123456', theme: 'morning' }, 'dark', null, '#123456'],
    ['something that is no colour starts from the palette', { accent: 'red' }, 'dark', null, '#f2b66d'],
  ])('%s', (_name, patch, system, sun, want) => {
    expect(customAccent(settings(patch), system, sun)).toBe(want);
  });
});

describe('isCustomAccent', () => {
  it.each([
    ['auto', false],
    ['#f2b66d', false],
    ['#ffffff', false],
    ['#123456', true],
    ['#a9581a', true],
  ])('%s gives %s', (accent, want) => {
    expect(isCustomAccent(accent)).toBe(want);
  });
});

describe('wallpaperTiles', () => {
  it('puts your own first, then the packs in their order', () => {
    expect(wallpaperTiles('dusk').map((t) => [t.value, t.name])).toEqual([
      ['own', 'Your own'],
      ['ridges', 'Ridges'],
      ['tide', 'Tide'],
      ['dunes', 'Dunes'],
      ['pine-lake', 'Pine lake'],
      ['sakura', 'Sakura'],
    ]);
  });

  it.each([
    ['dusk', 'dark'],
    ['morning', 'light'],
  ] as const)('%s shows the %s previews', (theme, side) => {
    const tiles = wallpaperTiles(theme);
    expect(tiles[0].image).toBeNull();
    expect(tiles.slice(1).map((t) => t.image)).toEqual(packThumbnails.map((pack) => pack[side]));
  });
});
