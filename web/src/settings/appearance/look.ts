import {
  computeLook,
  resolveTheme,
  type LightOrDark,
  type Settings,
  type Theme,
  type WallpaperChoice,
} from '../../useLook';
import { packThumbnails } from '../packThumbnails';
import { accentSwatches } from './choices';

export function themeHint(systemTheme: LightOrDark, sunTheme: LightOrDark | null): string {
  const shown = resolveTheme('system', systemTheme, sunTheme);
  return (
    'System follows Windows’ app mode: dusk when it’s dark, morning when it’s light. ' +
    `Windows is ${systemTheme} now, so System shows ${shown}.`
  );
}

export function sunHint(settings: Readonly<Settings>): string {
  return settings.weatherPlace
    ? 'Sun: Dusk after sunset and Morning after sunrise at your weather place.'
    : 'Sun: set a weather place first; until then it follows System.';
}

// What the custom colour input shows: the accent itself, or for "auto" the colour the look
// gives it now, so picking starts from what the widgets show.
export function customAccent(
  settings: Readonly<Settings>,
  systemTheme: LightOrDark,
  sunTheme: LightOrDark | null,
): string {
  return computeLook(settings, systemTheme, sunTheme).vars['--accent'];
}

export function isCustomAccent(accent: string): boolean {
  return !accentSwatches.some((swatch) => swatch.value === accent);
}

export interface WallpaperTile {
  readonly value: WallpaperChoice;
  readonly name: string;
  readonly image: string | null; // null for the user's own wallpaper
}

// The packs' previews follow the theme the desktop shows: dark ones for dusk, light for morning.
export function wallpaperTiles(theme: Theme): WallpaperTile[] {
  return [
    { value: 'own', name: 'Your own', image: null },
    ...packThumbnails.map((pack) => ({
      value: pack.id as WallpaperChoice,
      name: pack.name,
      image: theme === 'morning' ? pack.light : pack.dark,
    })),
  ];
}
