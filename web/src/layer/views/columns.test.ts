import { describe, expect, it } from 'vitest';
import { columnsBeside, columnsDuring, columnTarget, fitsOneColumn, oneListScrolls, railColumns, rightOf, stack, type Flow } from './columns';

// Seven cards as they measure with every card on, the settings button under them.
const heights = [224, 179, 185, 166, 157, 186, 113];
const button = { height: 28, space: 4 };
const addWidget = { height: 64, space: 16 };
const flow = (room: number, columns: number, end: Flow['end'] = button): Flow => ({ heights, gap: 16, end, room, columns });

describe('rail columns', () => {
  it.each([
    ['everything fits one column', flow(1400, 3), null],
    ['one column would do but none more fits', flow(960, 1), null],
    ['three are needed where two fit', flow(420, 2), null],
    ['a card taller than the room', { ...flow(200, 7) }, null],
  ])('stays one list when %s', (_name, input, expected) => expect(railColumns(input)).toBe(expected));

  it('fills each column in order before the next, the button under the last card', () => {
    const laid = railColumns(flow(960, 3));
    expect(laid).toEqual({
      count: 2,
      slots: [
        { column: 0, top: 0 },
        { column: 0, top: 240 },
        { column: 0, top: 435 },
        { column: 0, top: 636 },
        { column: 1, top: 0 },
        { column: 1, top: 173 },
        { column: 1, top: 375 },
      ],
      end: { column: 1, top: 492 },
      height: 802,
    });
  });

  it.each([
    [1306, true],
    [1305, false],
  ])('seven cards of 1306 px in all fit one column of %i: %s', (room, fits) => expect(fitsOneColumn(flow(room, 1))).toBe(fits));
});

describe('the end control never opens a column by itself', () => {
  // At 3840 × 2160 and 150 % the room is 1440 − 72 − 48 px: seven glass cards fill 1306 px of
  // it, bare ones 1254 px with their wider gaps.
  const bare = [196, 151, 157, 138, 129, 158, 85];
  it.each([
    ['the settings button under glass cards', { heights, gap: 16, end: button }, { column: 0, top: 1310 }],
    ['Add widget under glass cards', { heights, gap: 16, end: addWidget }, { column: 0, top: 1322 }],
    ['the settings button under bare cards', { heights: bare, gap: 40, end: button }, { column: 0, top: 1258 }],
    ['Add widget under bare cards', { heights: bare, gap: 40, end: { height: 64, space: 40 } }, { column: 0, top: 1294 }],
  ])('%s: one list that holds every card', (_name, input, end) => {
    const room = 1320;
    expect(stack({ ...input, room })).toMatchObject({ count: 1, end });
    expect(railColumns({ ...input, room, columns: 4 })).toBeNull();
    expect(fitsOneColumn({ ...input, room })).toBe(true);
  });

  it.each([
    ['the settings button follows the last card into the foot', [500, 300, 500, 480], button, { column: 1, top: 1000 }],
    ['Add widget, with no room under the last card, stands under a column that has it', [500, 300, 500, 480], addWidget, { column: 0, top: 832 }],
  ])('among columns: %s', (_name, cards, end, place) => {
    const laid = stack({ heights: cards, gap: 16, end, room: 1000 });
    expect(laid.count).toBe(2);
    expect(laid.end).toEqual(place);
    expect(railColumns({ heights: cards, gap: 16, end, room: 1000, columns: 3 })?.end).toEqual(place);
  });

  it('keeps one list, which scrolls, where Add widget fits under no column', () => {
    const input = { heights: [600, 380, 500, 480], gap: 16, end: addWidget, room: 1000 };
    // Under the last card it would stand 1012 to 1076, past the window's foot.
    expect(stack(input).end).toEqual({ column: 1, top: 1012 });
    expect(railColumns({ ...input, columns: 3 })).toBeNull();
    expect(oneListScrolls(input)).toBe(true);
  });

  // Seven glass cards of 1306 px, 16 px apart: the room takes them with 14 px to spare.
  it.each([
    ['the settings button runs into the foot', 1320, button, false],
    ['Add widget needs 34 px more than the foot gives', 1320, addWidget, true],
    ['Add widget where the foot holds it', 1354, addWidget, false],
    ['cards that don’t fit the room, whatever the end', 1305, null, true],
    ['cards that just fit, with no end control', 1306, null, false],
  ] as [string, number, Flow['end'], boolean][])('one list: %s', (_name, room, end, scrolls) => {
    expect(oneListScrolls({ heights, gap: 16, end, room })).toBe(scrolls);
  });

  it.each([
    // The clock (96 to 596) and the pill (96 to 389): a 1920 px window fits three, 1280 one.
    ['1920 wide', 1848, 72, 3],
    ['2560 wide', 2488, 72, 4],
    ['1280 wide', 1208, 72, 1],
    // Nothing in the way, but the far margin of a 1280 px window.
    ['1280 wide, no clock or pill', 1208, 72, 3, []],
  ])('columns beside the rail at %s', (_name, right, margin, count, obstacles = undefined) => {
    const clock = { left: 96, top: 76, right: 596, bottom: 302 };
    const pill = { left: 96, top: 976, right: 389, bottom: 1032 };
    expect(columnsBeside({ right, top: 72, bottom: 1032 }, 16, margin, obstacles ?? [clock, pill], 48)).toBe(count);
  });

  it('counts an obstacle only where it lies beside the rail', () => {
    const rail = { right: 1848, top: 72, bottom: 1032 };
    // A clock moved over the rail's own column leaves it at one; one far below doesn't count.
    expect(columnsBeside(rail, 16, 72, [{ left: 1500, top: 500, right: 1700, bottom: 700 }], 48)).toBe(1);
    expect(columnsBeside(rail, 16, 72, [{ left: 1100, top: 1040, right: 1500, bottom: 1080 }], 48)).toBe(4);
  });
});

describe('dragging among columns', () => {
  const input = flow(960, 3);
  const laid = railColumns(input)!;
  const middleOf = (i: number) => ({ right: rightOf(laid.slots[i].column, 16), y: laid.slots[i].top + heights[i] / 2 });
  // The pointer's travel that takes the card from `from` just above the card that is to follow
  // it, or just below the last card.
  const travelTo = (from: number, to: number) => {
    const others = heights.map((_, i) => i).filter((i) => i !== from);
    const aim = to < others.length ? middleOf(others[to]) : middleOf(others[others.length - 1]);
    const start = middleOf(from);
    return { dx: start.right - aim.right, dy: aim.y + (to < others.length ? -1 : 1) - start.y };
  };

  it('lets every card reach every place, across the columns too', () => {
    for (let from = 0; from < heights.length; from++) {
      for (let to = 0; to < heights.length; to++) {
        const { dx, dy } = travelTo(from, to);
        expect(columnTarget(input, laid, from, dx, dy), `${from} → ${to}`).toBe(to);
      }
    }
  });

  it('stays put without travel, and follows the pointer into the next column', () => {
    expect(columnTarget(input, laid, 1, 0, 0)).toBe(1);
    // Weather carried left to the second column's top lands before Exchange, and a card needs
    // only to pass the middle between two columns to change column.
    expect(columnTarget(input, laid, 0, -376, -100)).toBe(3);
    expect(columnTarget(input, laid, 4, 189, 0)).toBe(0);
    expect(columnTarget(input, laid, 4, 187, 0)).toBe(4);
  });

  it('shows the others where the drop would put them', () => {
    const shown = columnsDuring(input, 6, 0);
    // System on top: weather moves down by System's height and the gap.
    expect(shown.slots[0]).toEqual({ column: 0, top: 129 });
    expect(shown.slots[6]).toEqual({ column: 0, top: 0 });
  });
});
