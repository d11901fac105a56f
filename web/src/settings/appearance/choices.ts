import type { Anchor, Container, FontChoice, Settings, Shadow, ThemeChoice } from '../../useLook';

export interface Choice<T extends string> {
  readonly value: T;
  readonly label: string;
}

export const containerChoices: readonly Choice<Container>[] = [
  { value: 'glass', label: 'Glass' },
  { value: 'liquid', label: 'Liquid' },
  { value: 'bare', label: 'Bare' },
];

export const themeChoices: readonly Choice<ThemeChoice>[] = [
  { value: 'system', label: 'System' },
  { value: 'dusk', label: 'Dusk' },
  { value: 'morning', label: 'Morning' },
  { value: 'sun', label: 'Sun' },
];

export const shadowChoices: readonly Choice<Shadow>[] = [
  { value: 'off', label: 'Off' },
  { value: 'soft', label: 'Soft' },
  { value: 'deep', label: 'Deep' },
];

export const fontChoices: readonly Choice<FontChoice>[] = [
  { value: 'segoe', label: 'Segoe UI Variable' },
  { value: 'cascadia', label: 'Cascadia Mono' },
  { value: 'bahnschrift', label: 'Bahnschrift' },
];

// The font select can only offer what the list holds; anything else is written as the default.
export function fontOf(value: string): FontChoice {
  return fontChoices.find((choice) => choice.value === value)?.value ?? 'segoe';
}

export interface ColourSwatch {
  readonly value: string;
  readonly name: string;
}

const AUTO: ColourSwatch = { value: 'auto', name: 'Auto, from the theme' };

export const accentSwatches: readonly ColourSwatch[] = [
  AUTO,
  { value: '#f2b66d', name: 'Ember' },
  { value: '#9dbbff', name: 'Sky' },
  { value: '#a8ddb5', name: 'Sage' },
  { value: '#f3a6b8', name: 'Rose' },
  { value: '#c9b6ff', name: 'Lilac' },
  { value: '#ffffff', name: 'White' },
];

export const tintSwatches: readonly ColourSwatch[] = [
  AUTO,
  { value: '#100e18', name: 'Plum night' },
  { value: '#0b1220', name: 'Deep navy' },
  { value: '#1c1c1c', name: 'Graphite' },
  { value: '#2a1f1a', name: 'Espresso' },
  { value: '#ffffff', name: 'Frost' },
];

export const inkSwatches: readonly ColourSwatch[] = [
  AUTO,
  { value: '#f4f2f7', name: 'Soft white' },
  { value: '#ffffff', name: 'White' },
  { value: '#f3e6d3', name: 'Cream' },
  { value: '#16181f', name: 'Ink' },
];

type NumberKey = {
  [K in keyof Settings]: Settings[K] extends number ? K : never;
}[keyof Settings];

export interface SliderChoice {
  readonly key: NumberKey;
  readonly label: string;
  readonly min: number;
  readonly max: number;
  readonly unit: string;
}

export const lookSliders: readonly SliderChoice[] = [
  { key: 'transparency', label: 'Transparency', min: 20, max: 90, unit: '%' },
  { key: 'blur', label: 'Blur', min: 0, max: 60, unit: ' px' },
  { key: 'radius', label: 'Corner radius', min: 0, max: 32, unit: ' px' },
  { key: 'border', label: 'Border', min: 0, max: 60, unit: '%' },
  { key: 'spacing', label: 'Spacing', min: 8, max: 24, unit: ' px' },
];

export interface AnchorChoice {
  readonly value: Anchor;
  readonly label: string;
  readonly description: string;
  readonly inset: number; // percent of the band's width on each side
}

export const anchorChoices: readonly AnchorChoice[] = [
  { value: 'edges', label: 'Screen edges', description: 'The corners of the display', inset: 3 },
  { value: 'centre-16', label: 'Centre 16:9', description: 'Best on 21:9', inset: 22 },
  { value: 'centre-21', label: 'Centre 21:9', description: 'Best on 32:9', inset: 12 },
];
