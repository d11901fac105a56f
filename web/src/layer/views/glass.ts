import type { WallpaperInfo } from '../../useLook';

// The wallpaper as a surface draws it: the info and the decoded image's natural size.
export interface ShownWallpaper {
  url: string;
  fit: WallpaperInfo['fit'];
  background: string;
  area: WallpaperInfo['area'];
  width: number;
  height: number;
}

// A surface's bounding rectangle in CSS pixels, the device-pixel ratio and its blur and ripple.
export interface SurfaceMeasure {
  x: number;
  y: number;
  width: number;
  height: number;
  ratio: number;
  blur: number;
  ripple: number;
}

export interface LayerStyle {
  left: string;
  top: string;
  width: string;
  height: string;
  backgroundImage: string;
  backgroundSize: string;
  backgroundPosition: string;
  backgroundRepeat: 'repeat' | 'no-repeat';
  backgroundColor: string;
}

// The url ends up inside CSS, so it is quoted and cannot close the string or the rule.
export function cssUrl(url: string): string {
  let escaped = '';
  for (const c of url) {
    const code = c.charCodeAt(0);
    if (c === '"' || c === '\\') escaped += `\\${c}`;
    else if (code < 0x20 || code === 0x7f) escaped += `\\${code.toString(16)} `;
    else escaped += c;
  }
  return `url("${escaped}")`;
}

export function px(value: number): string {
  const rounded = Math.round(value * 1000) / 1000;
  return `${rounded === 0 ? 0 : rounded}px`;
}

// Only a plain colour may reach a style; anything else paints nothing.
function safeColour(colour: unknown): string {
  return typeof colour === 'string' && /^#[0-9a-fA-F]{6}$/.test(colour) ? colour : 'transparent';
}

export function drawnRect(wallpaper: ShownWallpaper, ratio: number): { x: number; y: number; width: number; height: number } {
  const area = {
    x: wallpaper.area.x / ratio,
    y: wallpaper.area.y / ratio,
    width: wallpaper.area.width / ratio,
    height: wallpaper.area.height / ratio,
  };
  const centred = (width: number, height: number) => ({
    x: area.x + (area.width - width) / 2,
    y: area.y + (area.height - height) / 2,
    width,
    height,
  });
  const natural = { width: wallpaper.width / ratio, height: wallpaper.height / ratio };
  const quotients = [area.width / wallpaper.width, area.height / wallpaper.height];
  switch (wallpaper.fit) {
    case 'stretch':
      return area;
    case 'tile':
      return { x: area.x, y: area.y, ...natural };
    case 'center':
      return centred(natural.width, natural.height);
    case 'fit': {
      const scale = Math.min(...quotients);
      return centred(wallpaper.width * scale, wallpaper.height * scale);
    }
    default: {
      const scale = Math.max(...quotients);
      return centred(wallpaper.width * scale, wallpaper.height * scale);
    }
  }
}

export function glassLayerStyle(wallpaper: ShownWallpaper, surface: SurfaceMeasure): LayerStyle {
  const ratio = surface.ratio > 0 ? surface.ratio : 1;
  const drawn = drawnRect(wallpaper, ratio);
  const overscan = 2 * surface.blur + (surface.ripple > 0 ? surface.ripple / 2 + 4 : 0);
  const banded = wallpaper.fit === 'fit' || wallpaper.fit === 'center';
  return {
    left: px(-overscan),
    top: px(-overscan),
    width: px(surface.width + 2 * overscan),
    height: px(surface.height + 2 * overscan),
    backgroundImage: cssUrl(wallpaper.url),
    backgroundSize: `${px(drawn.width)} ${px(drawn.height)}`,
    backgroundPosition: `${px(drawn.x - (surface.x - overscan))} ${px(drawn.y - (surface.y - overscan))}`,
    backgroundRepeat: wallpaper.fit === 'tile' ? 'repeat' : 'no-repeat',
    backgroundColor: banded ? safeColour(wallpaper.background) : 'transparent',
  };
}
