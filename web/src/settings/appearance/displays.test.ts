import { describe, expect, it } from 'vitest';
import type { Display } from '../../useLook';
import { displayChoice, displaySetting } from './displays';

const display = (patch: Partial<Display> & Pick<Display, 'id'>): Display => ({
  name: null,
  width: 1920,
  height: 1080,
  primary: false,
  position: 'primary',
  connected: true,
  ...patch,
});

const first = display({ id: 'DISPLAY-A', name: 'DELL U2723QE', width: 3840, height: 2160, primary: true });
const second = display({ id: 'DISPLAY-B', name: null, width: 2560, height: 1440, position: 'left' });
const absent = display({ id: 'DISPLAY-GONE', width: 0, height: 0, connected: false });

const HINT = 'The clock and rail move to this display.';
const NOT_CONNECTED_HINT = 'Not connected: showing on the primary display until it is.';

describe('displayChoice', () => {
  const cases: Array<{
    name: string;
    list: Display[] | null;
    saved: string | null;
    options: Array<[string, string]>;
    hint: string;
  }> = [
    {
      name: 'two displays, the second to the left',
      list: [first, second],
      saved: null,
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'DELL U2723QE · 3840 × 2160 · primary'],
        ['DISPLAY-B', 'Display 2 · 2560 × 1440 · left'],
      ],
      hint: HINT,
    },
    {
      name: 'unnamed displays are numbered among the connected ones',
      list: [{ ...first, name: null }, absent, { ...second, id: 'DISPLAY-C' }],
      saved: 'DISPLAY-GONE',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'Display 1 · 3840 × 2160 · primary'],
        ['DISPLAY-GONE', 'Saved display · not connected'],
        ['DISPLAY-C', 'Display 2 · 2560 × 1440 · left'],
      ],
      hint: NOT_CONNECTED_HINT,
    },
    {
      name: 'a saved display the core lists as not connected, with its name',
      list: [first, { ...absent, name: 'Projector' }],
      saved: 'DISPLAY-GONE',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'DELL U2723QE · 3840 × 2160 · primary'],
        ['DISPLAY-GONE', 'Projector · not connected'],
      ],
      hint: NOT_CONNECTED_HINT,
    },
    {
      name: 'a saved display missing from the list is added last',
      list: [first],
      saved: 'DISPLAY-GONE',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'DELL U2723QE · 3840 × 2160 · primary'],
        ['DISPLAY-GONE', 'Saved display · not connected'],
      ],
      hint: NOT_CONNECTED_HINT,
    },
    {
      name: 'a saved display that is connected',
      list: [first, second],
      saved: 'DISPLAY-B',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'DELL U2723QE · 3840 × 2160 · primary'],
        ['DISPLAY-B', 'Display 2 · 2560 × 1440 · left'],
      ],
      hint: HINT,
    },
    {
      name: 'the ids compare with letter case',
      list: [first],
      saved: 'display-a',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-A', 'DELL U2723QE · 3840 × 2160 · primary'],
        ['display-a', 'Saved display · not connected'],
      ],
      hint: NOT_CONNECTED_HINT,
    },
    {
      name: 'no list yet: the saved display without a verdict',
      list: null,
      saved: 'DISPLAY-B',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-B', 'Saved display'],
      ],
      hint: HINT,
    },
    { name: 'no list yet and nothing saved', list: null, saved: null, options: [['', 'Primary display']], hint: HINT },
    { name: 'an empty list', list: [], saved: null, options: [['', 'Primary display']], hint: HINT },
    {
      name: 'an empty list with a saved display',
      list: [],
      saved: 'DISPLAY-B',
      options: [
        ['', 'Primary display'],
        ['DISPLAY-B', 'Saved display · not connected'],
      ],
      hint: NOT_CONNECTED_HINT,
    },
  ];

  for (const c of cases) {
    it(c.name, () => {
      const got = displayChoice(c.list, c.saved);
      expect(got.options.map((o) => [o.value, o.label])).toEqual(c.options);
      expect(got.hint).toBe(c.hint);
    });
  }

});

describe('displaySetting', () => {
  it('reads the primary option as null and any other as its id', () => {
    expect(displaySetting('')).toBeNull();
    expect(displaySetting('DISPLAY-B')).toBe('DISPLAY-B');
  });
});
