import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../../useLook';
import { keyName, recordStep, shortcutParts, shortcutText, type KeyPress } from './shortcut';

type Mods = Partial<Pick<KeyPress, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>>;

const press = (code: string, mods: Mods = {}, key = code): KeyPress => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('keyName', () => {
  it.each([
    ['KeyA', 'A'],
    ['KeyZ', 'Z'],
    ['Digit0', '0'],
    ['Digit9', '9'],
    ['F1', 'F1'],
    ['F13', 'F13'],
    ['F24', 'F24'],
    ['Space', 'Space'],
    ['Backquote', '`'],
    ['F25', null],
    ['F0', null],
    ['F01', null],
    ['Numpad5', null],
    ['Tab', null],
    ['Escape', null],
    ['ShiftLeft', null],
    ['ControlRight', null],
    ['Minus', null],
    ['IntlBackslash', null],
    ['Keya', null],
    ['', null],
  ])('%s gives %s', (code, want) => {
    expect(keyName(code)).toBe(want);
  });
});

describe('shortcutText', () => {
  it.each<[string, KeyPress, string | null]>([
    ['Ctrl+Shift+P', press('KeyP', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+P'],
    ['Shift+P alone', press('KeyP', { shiftKey: true }), null],
    ['P alone', press('KeyP'), null],
    ['Alt+F13', press('F13', { altKey: true }), 'Alt+F13'],
    ['Ctrl+Space', press('Space', { ctrlKey: true }, ' '), 'Ctrl+Space'],
    ['Win+digit', press('Digit7', { metaKey: true }), 'Win+7'],
    [
      'every modifier in the stored order',
      press('KeyQ', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      'Ctrl+Alt+Shift+Win+Q',
    ],
    ['Ctrl+Tab has no key name', press('Tab', { ctrlKey: true }), null],
    ['a modifier key on its own', press('ControlLeft', { ctrlKey: true }, 'Control'), null],
    ['a key the format can’t write', press('NumpadAdd', { ctrlKey: true, altKey: true }), null],
    ['the key code decides, not the layout’s letter', press('KeyQ', { ctrlKey: true }, 'a'), 'Ctrl+Q'],
  ])('%s', (_name, input, want) => {
    expect(shortcutText(input)).toBe(want);
  });

  it('writes the default for Ctrl+Alt and the backquote key', () => {
    expect(shortcutText(press('Backquote', { ctrlKey: true, altKey: true }, '`'))).toBe(defaultSettings.peekHotkey);
    expect(defaultSettings.peekHotkey).toBe('Ctrl+Alt+\u0060');
  });
});

describe('recordStep', () => {
  it.each([
    ['Tab moves the focus on', press('Tab', {}, 'Tab'), { kind: 'pass' }],
    ['Shift+Tab moves it back', press('Tab', { shiftKey: true }, 'Tab'), { kind: 'pass' }],
    ['Ctrl+Tab is caught and keeps recording', press('Tab', { ctrlKey: true }, 'Tab'), { kind: 'ignore' }],
    ['Esc cancels', press('Escape', {}, 'Escape'), { kind: 'cancel' }],
    ['Ctrl+Esc cancels too', press('Escape', { ctrlKey: true }, 'Escape'), { kind: 'cancel' }],
    ['Shift+P keeps recording', press('KeyP', { shiftKey: true }, 'P'), { kind: 'ignore' }],
    [
      'Ctrl+Shift+P is written',
      press('KeyP', { ctrlKey: true, shiftKey: true }, 'P'),
      { kind: 'write', text: 'Ctrl+Shift+P' },
    ],
    ['Alt+F13 is written', press('F13', { altKey: true }, 'F13'), { kind: 'write', text: 'Alt+F13' }],
    ['Ctrl+Alt+Numpad5 keeps recording', press('Numpad5', { ctrlKey: true, altKey: true }, '5'), { kind: 'ignore' }],
  ])('%s', (_name, input, want) => {
    expect(recordStep(input)).toEqual(want);
  });
});

describe('shortcutParts', () => {
  it.each([
    ['Ctrl+Alt+\u0060', ['Ctrl', 'Alt', '\u0060']],
    ['Alt+F13', ['Alt', 'F13']],
    ['', []],
  ])('%j gives %j', (text, want) => {
    expect(shortcutParts(text)).toEqual(want);
  });
});
