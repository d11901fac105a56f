import { describe, expect, it } from 'vitest';
import { defaultSettings } from './defaults';
import { computeLook, contrast, luminance, resolveTheme } from './look';
import type { Settings } from './types';

// Settings as they may come in, bad values included.
const look = (patch: Record<string, unknown>, systemTheme = 'dark', sunTheme: string | null = null) =>
  computeLook({ ...defaultSettings, ...patch } as Settings, systemTheme, sunTheme);

describe('resolveTheme', () => {
  it.each([
    ['sun', 'light', null, 'morning'],
    ['sun', 'dark', 'light', 'morning'],
    ['sun', 'light', 'dark', 'dusk'],
    ['system', 'dark', 'light', 'dusk'],
    ['system', 'light', 'dark', 'morning'],
    ['dusk', 'light', 'light', 'dusk'],
    ['morning', 'dark', 'dark', 'morning'],
    ['Dusk', 'light', null, 'morning'],
    [undefined, 'dark', null, 'dusk'],
    ['system', 'sepia', null, 'dusk'],
  ])('%s with system %s and sun %s gives %s', (theme, system, sun, want) => {
    expect(resolveTheme(theme, system, sun)).toBe(want);
  });
});

describe('contrast', () => {
  it('follows the WCAG formulas', () => {
    expect(luminance([255, 255, 255])).toBeCloseTo(1, 10);
    expect(luminance([0, 0, 0])).toBe(0);
    expect(contrast(1, 0)).toBeCloseTo(21, 10);
    expect(contrast(0, 1)).toBeCloseTo(21, 10);
  });
});

describe('computeLook', () => {
  it('answers the 25 properties in their order', () => {
    expect(Object.keys(look({}).vars)).toEqual([
      '--ink', '--dim', '--track', '--bar', '--bar-soft', '--warn', '--crit', '--accent', '--on-accent',
      '--accent-mark', '--accent-hover-mix', '--glass-tint', '--glass-blur', '--glass-ripple', '--glass-saturate',
      '--glass-border', '--glass-highlight', '--glass-shadow', '--glass-radius', '--spacing', '--font-text',
      '--font-display', '--text-shadow', '--edit-grid', '--edit-guide',
    ]);
  });

  it('gives the whole dusk look of the defaults', () => {
    expect(look({})).toEqual({
      theme: 'dusk',
      container: 'glass',
      liquid: false,
      vars: {
        '--ink': '#F4F2F7',
        '--dim': 'rgba(244, 242, 247, 0.66)',
        '--track': 'rgba(244, 242, 247, 0.14)',
        '--bar': 'rgba(244, 242, 247, 0.85)',
        '--bar-soft': 'rgba(244, 242, 247, 0.5)',
        '--warn': '#f5a65b',
        '--crit': '#ff7a6b',
        '--accent': '#f2b66d',
        '--on-accent': '#1b140c',
        '--accent-mark': '#f2b66d',
        '--accent-hover-mix': '#ffffff',
        '--glass-tint': 'rgba(16, 14, 24, 0.32)',
        '--glass-blur': '32px',
        '--glass-ripple': '0px',
        '--glass-saturate': '140%',
        '--glass-border': 'rgba(255, 255, 255, 0.12)',
        '--glass-highlight': 'inset 0 1px 0 rgba(255, 255, 255, 0.08)',
        '--glass-shadow': '0 12px 40px rgba(0, 0, 0, 0.28)',
        '--glass-radius': '22px',
        '--spacing': '16px',
        '--font-text': '"Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif',
        '--font-display': '"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif',
        '--text-shadow': 'none',
        '--edit-grid': 'rgba(255, 255, 255, 0.05)',
        '--edit-guide': 'rgba(255, 255, 255, 0.45)',
      },
    });
  });

  it('gives the morning palette its own accent colours', () => {
    const { theme, vars } = look({}, 'light');
    expect(theme).toBe('morning');
    expect(vars['--accent']).toBe('#a9581a');
    expect(vars['--on-accent']).toBe('#ffffff');
    expect(vars['--accent-hover-mix']).toBe('#000000');
    expect(vars['--accent-mark']).toBe('#a9581a');
    expect(vars['--glass-tint']).toBe('rgba(255, 255, 255, 0.32)');
  });

  it.each([
    // A pale accent on the white morning tint falls back to the ink.
    ['morning, white accent on glass', { theme: 'morning', accent: '#ffffff' }, '#16181F'],
    ['morning, dusk accent on glass', { theme: 'morning', accent: '#f2b66d' }, '#16181F'],
    // The chosen tint counts on glass, the palette's on liquid and bare.
    ['dusk, accent on its own colour as tint', { tint: '#f2b66d', accent: '#f2b66d' }, '#F4F2F7'],
    ['dusk liquid ignores the tint', { container: 'liquid', tint: '#f2b66d', accent: '#f2b66d' }, '#f2b66d'],
    ['dusk bare ignores the tint', { container: 'bare', tint: '#f2b66d', accent: '#f2b66d' }, '#f2b66d'],
    // Below 3 but still better than the ink: keep the accent.
    ['accent weak but above the ink', { tint: '#ffffff', ink: '#fefefe', accent: '#dddddd' }, '#dddddd'],
  ])('accent mark: %s', (_name, patch, want) => {
    expect(look(patch).vars['--accent-mark']).toBe(want);
  });

  it('picks the dark text on a light chosen accent and white on a dark one', () => {
    expect(look({ accent: '#FFFF00' }).vars).toMatchObject({ '--on-accent': '#1b140c', '--accent-hover-mix': '#ffffff' });
    expect(look({ accent: '#102030' }).vars).toMatchObject({ '--on-accent': '#ffffff', '--accent-hover-mix': '#000000' });
  });

  it('uses only #rrggbb colours and the palette for anything else', () => {
    for (const bad of ['auto', '#fff', 'red', ' #ffffff', '#ggggggg', '#12345', null, 42]) {
      const { vars } = look({ accent: bad, ink: bad, tint: bad });
      expect(vars['--accent']).toBe('#f2b66d');
      expect(vars['--ink']).toBe('#F4F2F7');
      expect(vars['--glass-tint']).toBe('rgba(16, 14, 24, 0.32)');
    }
    const { vars } = look({ ink: '#0A0b0C', tint: '#FF8000', accent: '#00aAff' });
    expect(vars['--ink']).toBe('#0A0b0C');
    expect(vars['--dim']).toBe('rgba(10, 11, 12, 0.66)');
    expect(vars['--glass-tint']).toBe('rgba(255, 128, 0, 0.32)');
    expect(vars['--accent']).toBe('#00aAff');
  });

  it('thins and blurs the liquid container', () => {
    const liquid = look({ container: 'liquid', transparency: 68, blur: 33, ripple: 70 });
    expect(liquid.container).toBe('liquid');
    expect(liquid.liquid).toBe(true);
    expect(liquid.vars).toMatchObject({
      '--glass-tint': 'rgba(16, 14, 24, 0.112)',
      '--glass-blur': '3.3px',
      '--glass-ripple': '70px',
      '--glass-highlight': 'none',
      '--text-shadow': '0 1px 16px rgba(0, 0, 0, 0.45)',
    });
    expect(look({ transparency: 68 }).vars['--glass-tint']).toBe('rgba(16, 14, 24, 0.32)');
    expect(look({ container: 'liquid', transparency: 20 }).vars['--glass-tint']).toBe('rgba(16, 14, 24, 0.28)');
  });

  it('widens the spacing of the bare container and gives it the text shadow', () => {
    expect(look({ container: 'bare', spacing: 8 }).vars['--spacing']).toBe('32px');
    expect(look({ container: 'bare', spacing: 16 }).vars['--spacing']).toBe('40px');
    expect(look({ container: 'bare' }).vars['--text-shadow']).toBe('0 1px 16px rgba(0, 0, 0, 0.45)');
    expect(look({ container: 'bare' }, 'light').vars['--text-shadow']).toBe('0 1px 14px rgba(255, 255, 255, 0.7)');
    expect(look({ container: 'Bare' }).container).toBe('glass');
  });

  it.each([
    ['off', 'dark', 'none'],
    ['deep', 'dark', '0 24px 64px rgba(0, 0, 0, 0.45)'],
    ['deep', 'light', '0 24px 64px rgba(40, 52, 72, 0.28)'],
    ['soft', 'light', '0 12px 40px rgba(40, 52, 72, 0.14)'],
    ['other', 'dark', '0 12px 40px rgba(0, 0, 0, 0.28)'],
  ])('shadow %s on %s', (shadow, system, want) => {
    expect(look({ shadow }, system).vars['--glass-shadow']).toBe(want);
  });

  it.each([
    ['cascadia', '"Cascadia Mono", Consolas, ui-monospace, monospace', '"Cascadia Mono", Consolas, ui-monospace, monospace'],
    ['bahnschrift', 'Bahnschrift, "Segoe UI", system-ui, sans-serif', 'Bahnschrift, "Segoe UI", system-ui, sans-serif'],
    ['toString', '"Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif', '"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif'],
  ])('font %s', (font, text, display) => {
    expect(look({ font }).vars).toMatchObject({ '--font-text': text, '--font-display': display });
  });

  it('writes the measures from the settings', () => {
    expect(look({ radius: 0, border: 60, blur: 0 }).vars).toMatchObject({
      '--glass-radius': '0px',
      '--glass-border': 'rgba(255, 255, 255, 0.6)',
      '--glass-blur': '0px',
    });
  });
});
