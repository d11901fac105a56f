import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { navTarget, readSection, sectionKey, storeSection, useSection, type NavKey } from './useSection';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const storage = (value: string | null) => {
  const saved = new Map<string, string>(value === null ? [] : [[sectionKey, value]]);
  return {
    getItem: (key: string) => saved.get(key) ?? null,
    setItem: (key: string, v: string) => void saved.set(key, v),
    saved,
  };
};

describe('the remembered section', () => {
  const cases: Array<[string, string | null, string]> = [
    ['a stored section opens', 'about', 'about'],
    ['nothing stored opens Appearance', null, 'appearance'],
    ['a value that names no section opens Appearance', 'bogus', 'appearance'],
    ['a name in other letter case is no section', 'About', 'appearance'],
  ];
  for (const [name, stored, want] of cases) {
    it(name, () => expect(readSection(() => storage(stored))).toBe(want));
  }

  it('storage that throws gives Appearance with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const throwing = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    expect(readSection(throwing)).toBe('appearance');
    const failingSet = { getItem: () => 'claude', setItem: () => throwing() };
    storeSection('about', () => failingSet);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('no storage at all is said once', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(readSection(() => null)).toBe('appearance');
    storeSection('about', () => undefined);
    expect(info).toHaveBeenCalledTimes(1);
  });

  it('a pick is stored and shown, with focus on the heading', () => {
    const saved = storage('about');
    const heading = document.createElement('h1');
    heading.tabIndex = -1;
    document.body.append(heading);
    const { result } = renderHook(() => useSection(() => saved));
    expect(result.current.section).toBe('about');
    expect(document.activeElement).not.toBe(heading);
    result.current.heading.current = heading;
    act(() => result.current.pick('widgets'));
    expect(result.current.section).toBe('widgets');
    expect(saved.saved.get(sectionKey)).toBe('widgets');
    expect(document.activeElement).toBe(heading);
    heading.remove();
  });
});

describe('navigation keys', () => {
  const cases: Array<[NavKey, number, number | null]> = [
    [{ key: 'ArrowDown' }, 0, 1],
    [{ key: 'ArrowRight' }, 4, 0],
    [{ key: 'ArrowUp' }, 0, 4],
    [{ key: 'ArrowLeft' }, 3, 2],
    [{ key: 'Home' }, 3, 0],
    [{ key: 'End' }, 1, 4],
    [{ key: 'Enter' }, 1, null],
    [{ key: 'a' }, 1, null],
    [{ key: 'ArrowDown', shiftKey: true }, 1, null],
    [{ key: 'End', ctrlKey: true }, 1, null],
    [{ key: 'Home', altKey: true }, 1, null],
    [{ key: 'ArrowUp', metaKey: true }, 1, null],
  ];
  for (const [event, from, want] of cases) {
    const mods = ['altKey', 'ctrlKey', 'metaKey', 'shiftKey'].filter((m) => event[m as keyof NavKey]).join('+');
    it(`${mods ? `${mods} ` : ''}${event.key} from item ${from}`, () => expect(navTarget(event, from, 5)).toBe(want));
  }
});
