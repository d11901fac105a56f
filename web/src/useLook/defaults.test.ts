import { describe, expect, it } from 'vitest';
import { defaultCardOrder, defaultLook, defaultSettings } from './defaults';
import * as shared from './index';

describe('defaultSettings', () => {
  it('holds the 52 keys in the declared order', () => {
    expect(Object.keys(defaultSettings)).toEqual([
      'container', 'theme', 'accent', 'tint', 'ink', 'transparency', 'blur', 'ripple', 'radius', 'border', 'shadow',
      'spacing', 'font', 'clock24', 'seconds', 'wallpaper', 'wallpaperDaily', 'wallpaperDay', 'claudeUsage',
      'claudeAgents', 'claudePrivacy', 'claudeStatusLine', 'warnAt', 'nowPlaying', 'system', 'systemNetwork', 'focus',
      'focusMinutes', 'focusNotify', 'weather', 'weatherPlace', 'weatherUnit', 'rates', 'ratesBase', 'ratesQuotes',
      'ratesAmount', 'upNext', 'icsUrl', 'anchor', 'margin', 'railOrder', 'compactCards', 'clock', 'secondZone',
      'secondZoneLabel', 'clockAt', 'clickThrough', 'hideFullscreen', 'peekHotkey', 'display', 'startWithWindows',
      'autoUpdate',
    ]);
  });

  it('keeps the card lists and the shortcut as the core has them', () => {
    expect(defaultSettings.railOrder).toEqual(defaultCardOrder);
    expect(defaultSettings.compactCards).toEqual(['usage']);
    expect(defaultSettings.ratesQuotes).toEqual(['ZAR', 'USD', 'EUR']);
    expect(defaultSettings.peekHotkey).toBe('Ctrl+Alt+`');
  });

  it('is frozen so no page can change it for the others', () => {
    expect(() => (defaultSettings.railOrder as string[]).push('x')).toThrow(TypeError);
    expect(() => {
      (defaultSettings as { theme: string }).theme = 'dusk';
    }).toThrow(TypeError);
    expect(defaultLook.settings).toBe(defaultSettings);
    expect(defaultLook.sunTheme).toBeNull();
  });
});

describe('the module', () => {
  it('offers everything both pages share', () => {
    for (const name of [
      'invoke', 'listen', 'inShell', 'subscribeThenGet', 'useEventState', 'useLook', 'useUsage', 'useAgents',
      'useCssVars', 'useNow', 'untilNextSecond', 'untilNextMinute', 'untilNextHalfMinute', 'startEditing',
      'openSettings', 'formatClock', 'formatShortTime', 'formatZoneTime', 'zoneLabel', 'formatDate', 'dateKey',
      'formatDuration', 'formatAgo', 'resolveTheme', 'computeLook', 'anchorZone', 'deskLayout', 'layoutVars', 'snap',
      'snappedMove', 'pastDragThreshold', 'clampClock', 'normaliseRailOrder', 'moveCard', 'setCompact',
      'visibleCards', 'moveItem', 'mergeVisibleOrder', 'slotIndex', 'slotShift', 'currencyChoices',
      'normaliseQuotes', 'setQuote', 'changeBase', 'quoteOptions', 'quoteSlotEnabled', 'parseAmount', 'amountText',
      'editReducer', 'withDraft', 'finishEdit', 'finishAction',
    ]) {
      expect(typeof (shared as Record<string, unknown>)[name], name).toBe('function');
    }
    expect(shared.palettes.dusk.ink).toBe('#F4F2F7');
    expect(shared.anchorRatios['centre-21']).toBeCloseTo(21 / 9);
  });
});
