import type { Container, Settings, Theme } from './types';

export interface Palette {
  ink: string;
  accent: string;
  dim: number;
  track: number;
  warn: string;
  crit: string;
  tint: string; // "r, g, b"
  highlight: string;
  softShadow: string;
  deepShadow: string;
  textShadow: string;
  grid: string;
  guide: string;
}

export interface FontStack {
  text: string;
  display: string;
}

export const palettes: Readonly<Record<Theme, Readonly<Palette>>> = Object.freeze({
  dusk: Object.freeze({
    ink: '#F4F2F7',
    accent: '#f2b66d',
    dim: 0.66,
    track: 0.14,
    warn: '#f5a65b',
    crit: '#ff7a6b',
    tint: '16, 14, 24',
    highlight: 'rgba(255, 255, 255, 0.08)',
    softShadow: '0 12px 40px rgba(0, 0, 0, 0.28)',
    deepShadow: '0 24px 64px rgba(0, 0, 0, 0.45)',
    textShadow: '0 1px 16px rgba(0, 0, 0, 0.45)',
    grid: 'rgba(255, 255, 255, 0.05)',
    guide: 'rgba(255, 255, 255, 0.45)',
  }),
  morning: Object.freeze({
    ink: '#16181F',
    accent: '#a9581a',
    dim: 0.68,
    track: 0.12,
    warn: '#9a4a0c',
    crit: '#b3261e',
    tint: '255, 255, 255',
    highlight: 'rgba(255, 255, 255, 0.7)',
    softShadow: '0 12px 40px rgba(40, 52, 72, 0.14)',
    deepShadow: '0 24px 64px rgba(40, 52, 72, 0.28)',
    textShadow: '0 1px 14px rgba(255, 255, 255, 0.7)',
    grid: 'rgba(22, 24, 31, 0.06)',
    guide: 'rgba(22, 24, 31, 0.45)',
  }),
});

const segoe: Readonly<FontStack> = Object.freeze({
  text: '"Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif',
  display: '"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif',
});
const cascadia = '"Cascadia Mono", Consolas, ui-monospace, monospace';
const bahnschrift = 'Bahnschrift, "Segoe UI", system-ui, sans-serif';

export const fontStacks: Readonly<Record<string, Readonly<FontStack>>> = Object.freeze({
  segoe,
  cascadia: Object.freeze({ text: cascadia, display: cascadia }),
  bahnschrift: Object.freeze({ text: bahnschrift, display: bahnschrift }),
});

const DARK_ON_ACCENT = '#1b140c';
const WHITE = '#ffffff';
const BLACK = '#000000';

// Only "#rrggbb" counts as a chosen colour; "auto" and anything else take the palette's.
function isColour(value: unknown): value is string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

function channels(hex: string): [number, number, number] {
  const at = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return [at(1), at(3), at(5)];
}

function parseTriple(text: string): number[] {
  return text.split(',').map((part) => Number(part.trim()));
}

// WCAG 2 relative luminance of red, green and blue in 0..255.
export function luminance([r, g, b]: readonly number[]): number {
  const linear = (c: number) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// Anything but "light" counts as dark.
export function resolveTheme(
  theme: string | undefined,
  systemTheme: string | undefined,
  sunTheme: string | null | undefined,
): Theme {
  if (theme === 'dusk' || theme === 'morning') return theme;
  const light = theme === 'sun' ? (sunTheme ?? systemTheme) : systemTheme;
  return light === 'light' ? 'morning' : 'dusk';
}

function hasOwn(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key);
}

export type CssVars = Record<`--${string}`, string>;

export interface ComputedLook {
  theme: Theme;
  container: Container;
  liquid: boolean;
  vars: CssVars;
}

export function computeLook(
  settings: Readonly<Settings>,
  systemTheme: string | undefined,
  sunTheme: string | null | undefined,
): ComputedLook {
  const theme = resolveTheme(settings.theme, systemTheme, sunTheme);
  const palette = palettes[theme];
  const container: Container = settings.container === 'bare' || settings.container === 'liquid' ? settings.container : 'glass';
  const bare = container === 'bare';
  const liquid = container === 'liquid';

  const ink = isColour(settings.ink) ? settings.ink : palette.ink;
  const inkRgb = channels(ink).join(', ');
  const tint = isColour(settings.tint) ? channels(settings.tint).join(', ') : palette.tint;
  const accent = isColour(settings.accent) ? settings.accent : palette.accent;

  const fonts = typeof settings.font === 'string' && hasOwn(fontStacks, settings.font) ? fontStacks[settings.font] : segoe;
  let shadow = palette.softShadow;
  if (settings.shadow === 'off') shadow = 'none';
  else if (settings.shadow === 'deep') shadow = palette.deepShadow;
  const spacing = bare ? Math.max(settings.spacing * 2.5, 32) : settings.spacing;

  // Bare and liquid surfaces barely tint, so what shows behind text is closer
  // to the palette's own background than to the chosen tint.
  const background = luminance(parseTriple(bare || liquid ? palette.tint : tint));
  const accentLum = luminance(channels(accent));
  const accentContrast = contrast(accentLum, background);
  const inkContrast = contrast(luminance(channels(ink)), background);
  const accentMark = accentContrast >= 3 || accentContrast >= inkContrast ? accent : ink;

  const whiteContrast = 1.05 / (accentLum + 0.05);
  const darkContrast = (accentLum + 0.05) / (luminance(channels(DARK_ON_ACCENT)) + 0.05);
  const onAccent = whiteContrast >= darkContrast ? WHITE : DARK_ON_ACCENT;
  const hoverMix = onAccent === DARK_ON_ACCENT ? WHITE : BLACK;

  const alpha = (100 - settings.transparency) / 100;
  const tintAlpha = liquid ? Math.round(alpha * 0.35 * 1000) / 1000 : alpha;

  const vars: CssVars = {
    '--ink': ink,
    '--dim': `rgba(${inkRgb}, ${palette.dim})`,
    '--track': `rgba(${inkRgb}, ${palette.track})`,
    '--bar': `rgba(${inkRgb}, 0.85)`,
    '--bar-soft': `rgba(${inkRgb}, 0.5)`,
    '--warn': palette.warn,
    '--crit': palette.crit,
    '--accent': accent,
    '--on-accent': onAccent,
    '--accent-mark': accentMark,
    '--accent-hover-mix': hoverMix,
    '--glass-tint': `rgba(${tint}, ${tintAlpha})`,
    '--glass-blur': `${liquid ? settings.blur / 10 : settings.blur}px`,
    '--glass-ripple': liquid ? `${settings.ripple}px` : '0px',
    '--glass-saturate': '140%',
    '--glass-border': `rgba(255, 255, 255, ${settings.border / 100})`,
    '--glass-highlight': liquid ? 'none' : `inset 0 1px 0 ${palette.highlight}`,
    '--glass-shadow': shadow,
    '--glass-radius': `${settings.radius}px`,
    '--spacing': `${spacing}px`,
    '--font-text': fonts.text,
    '--font-display': fonts.display,
    '--text-shadow': bare || liquid ? palette.textShadow : 'none',
    '--edit-grid': palette.grid,
    '--edit-guide': palette.guide,
  };

  return { theme, container, liquid, vars };
}
