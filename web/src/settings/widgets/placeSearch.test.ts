import { describe, expect, it, vi } from 'vitest';
import {
  createPlaceSearcher,
  initialPlaceSearch,
  placeSearchKey,
  placeSearchReducer,
  placeText,
  placeWhere,
  searchText,
  validPlaces,
  type PlaceSearchState,
} from './placeSearch';
import { somePlace as place } from './testPlaces';

describe('searchText', () => {
  it.each([
    ['', null],
    [' L ', null],
    ['Lo', 'Lo'],
    ['  London  ', 'London'],
    ['😀', null],
    ['😀😀', '😀😀'],
    ['x'.repeat(150), 'x'.repeat(100)],
    [`${'😀'.repeat(101)}`, '😀'.repeat(100)],
  ])('%j gives %j', (text, want) => {
    expect(searchText(text)).toBe(want);
  });
});

describe('placeText and placeWhere', () => {
  it.each([
    [place('London'), 'London, England, United Kingdom', 'England, United Kingdom'],
    [place(' Singapore ', { region: 'Singapore', country: ' Singapore' }), 'Singapore', ''],
    [place('Paris', { region: '', country: 'France' }), 'Paris, France', 'France'],
    [place('Bern', { region: ' ', country: '' }), 'Bern', ''],
  ])('%j', (p, text, where) => {
    expect(placeText(p)).toBe(text);
    expect(placeWhere(p)).toBe(where);
  });
});

describe('validPlaces', () => {
  it('keeps five of seven places, copying only the place fields', () => {
    const seven = Array.from({ length: 7 }, (_, i) => ({ ...place(`Town ${i}`), extra: '<b>' }));
    expect(validPlaces(seven)).toEqual(Array.from({ length: 5 }, (_, i) => place(`Town ${i}`)));
  });

  it('drops places that break the rule before cutting to five', () => {
    const answer = [
      place('A'),
      place('Too far north', { latitude: 91 }),
      place('Too far west', { longitude: -180.5 }),
      place('   '),
      { ...place('No region'), region: null },
      { ...place('Text latitude'), latitude: '51' },
      null,
      'London',
      place('South pole', { latitude: -90, longitude: 180 }),
      place('<img src=x onerror=alert(1)>'),
    ];
    expect(validPlaces(answer).map((p) => p.name)).toEqual(['A', 'South pole', '<img src=x onerror=alert(1)>']);
  });

  it.each([[null], [{}], ['London'], [{ results: [place('A')] }], [42]])('takes %j as no places', (answer) => {
    expect(validPlaces(answer)).toEqual([]);
  });
});

describe('placeSearchReducer', () => {
  const waiting: PlaceSearchState = { ...initialPlaceSearch, query: 'Lon', status: 'waiting', asked: 3 };

  it('starts again from nothing when the text is too short, keeping what was typed', () => {
    const done: PlaceSearchState = { ...waiting, status: 'done', results: [place('London')], open: true, active: 0 };
    expect(placeSearchReducer(done, { type: 'typed', query: ' L' })).toEqual({ ...initialPlaceSearch, query: ' L' });
  });

  it('changes only the query when the search text stays the same', () => {
    const done: PlaceSearchState = { ...waiting, status: 'done', results: [place('London')], open: true, active: 0, asked: 0 };
    expect(placeSearchReducer(done, { type: 'typed', query: 'Lon ' })).toEqual({ ...done, query: 'Lon ' });
    expect(placeSearchReducer(done, { type: 'typed', query: 'Lond' })).toEqual({
      ...done,
      query: 'Lond',
      status: 'waiting',
      active: -1,
      asked: 0,
    });
  });

  it('takes only the answer to the search it awaits', () => {
    expect(placeSearchReducer(waiting, { type: 'answered', seq: 2, answer: [place('Old')] })).toBe(waiting);
    expect(placeSearchReducer(waiting, { type: 'failed', seq: 2 })).toBe(waiting);
    expect(placeSearchReducer(waiting, { type: 'answered', seq: 3, answer: [place('London')] })).toEqual({
      ...waiting,
      status: 'done',
      results: [place('London')],
      open: true,
      asked: 0,
    });
    expect(placeSearchReducer(waiting, { type: 'answered', seq: 3, answer: 'nothing' })).toEqual({
      ...waiting,
      status: 'done',
      open: false,
      asked: 0,
    });
    expect(placeSearchReducer(waiting, { type: 'failed', seq: 3 })).toEqual({ ...waiting, status: 'failed', asked: 0 });
  });
});

describe('placeSearchKey', () => {
  const results = [place('A'), place('B'), place('C')];
  const closed: PlaceSearchState = { ...initialPlaceSearch, query: 'Lon', status: 'done', results };
  const at = (active: number): PlaceSearchState => ({ ...closed, open: true, active });

  it.each([
    ['down opens on the first', closed, 'ArrowDown', at(0)],
    ['up opens on the last', closed, 'ArrowUp', at(2)],
    ['down with nothing highlighted', at(-1), 'ArrowDown', at(0)],
    ['down moves on', at(0), 'ArrowDown', at(1)],
    ['down wraps to the first', at(2), 'ArrowDown', at(0)],
    ['up wraps to the last', at(0), 'ArrowUp', at(2)],
    ['escape closes the list', at(1), 'Escape', { ...closed, open: false, active: -1 }],
    ['escape clears the query', closed, 'Escape', initialPlaceSearch],
  ])('%s', (_name, state, key, want) => {
    const outcome = placeSearchKey(state, key, false);
    expect(outcome).toEqual({ state: want, handled: true, pick: null, cancel: false });
  });

  it('picks the highlighted result with Enter', () => {
    expect(placeSearchKey(at(1), 'Enter', false)).toEqual({
      state: { ...closed, open: false, active: -1 },
      handled: true,
      pick: results[1],
      cancel: false,
    });
  });

  it('cancels with Escape only when there is nothing else to undo and cancelling is allowed', () => {
    expect(placeSearchKey(initialPlaceSearch, 'Escape', true)).toMatchObject({ handled: true, cancel: true });
    expect(placeSearchKey(initialPlaceSearch, 'Escape', false)).toMatchObject({ handled: false, cancel: false });
  });

  it.each([
    ['arrows without results', initialPlaceSearch, 'ArrowDown'],
    ['enter with nothing highlighted', at(-1), 'Enter'],
    ['enter with the list closed', { ...closed, active: 1 }, 'Enter'],
    ['other keys', at(1), 'a'],
    ['tab', at(1), 'Tab'],
  ])('lets %s through', (_name, state, key) => {
    expect(placeSearchKey(state, key, true)).toEqual({ state, handled: false, pick: null, cancel: false });
  });
});

// A timer that runs only when the test says so.
function fakeTimer() {
  let now = 0;
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  return {
    schedule(run: () => void, ms: number) {
      const timer = { at: now + ms, run, live: true };
      timers.push(timer);
      return () => {
        timer.live = false;
      };
    },
    advance(ms: number) {
      now += ms;
      for (const timer of timers.filter((t) => t.live && t.at <= now)) {
        timer.live = false;
        timer.run();
      }
    },
    pending: () => timers.filter((t) => t.live).length,
  };
}

function setUp() {
  const timer = fakeTimer();
  const asked: { query: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const onError = vi.fn();
  const searcher = createPlaceSearcher({
    find: (query) => new Promise((resolve, reject) => asked.push({ query, resolve, reject })),
    schedule: timer.schedule,
    onError,
  });
  return { timer, asked, onError, searcher };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('createPlaceSearcher', () => {
  it('sends one search for what was typed quickly, 400 ms after the last key', () => {
    const { timer, asked, searcher } = setUp();
    searcher.type('L');
    timer.advance(100);
    searcher.type('Lo');
    timer.advance(300);
    searcher.type('Lon');
    timer.advance(399);
    expect(asked).toEqual([]);
    expect(searcher.getState()).toMatchObject({ query: 'Lon', status: 'waiting', asked: 0 });
    timer.advance(1);
    expect(asked.map((a) => a.query)).toEqual(['Lon']);
    expect(searcher.getState().asked).toBe(1);
    searcher.type('Lon ');
    timer.advance(1000);
    expect(asked.map((a) => a.query)).toEqual(['Lon']);
    expect(searcher.getState()).toMatchObject({ query: 'Lon ', asked: 1 });
  });

  it('sends nothing when the text gets too short again', () => {
    const { timer, asked, searcher } = setUp();
    searcher.type('Lo');
    searcher.type('L');
    timer.advance(1000);
    expect(asked).toEqual([]);
    expect(timer.pending()).toBe(0);
  });

  it('drops a late answer to an older search', async () => {
    const { timer, asked, searcher } = setUp();
    searcher.type('Lon');
    timer.advance(400);
    searcher.type('Lond');
    timer.advance(400);
    asked[1].resolve([place('London')]);
    await settle();
    asked[0].resolve([place('Longyearbyen')]);
    await settle();
    expect(searcher.getState()).toMatchObject({ status: 'done', results: [place('London')], open: true, asked: 0 });
  });

  it('logs a refused search, shows the failure and searches again at once on retry', async () => {
    const { timer, asked, onError, searcher } = setUp();
    searcher.type('Lon');
    timer.advance(400);
    asked[0].reject(new Error("Couldn't reach the place search."));
    await settle();
    expect(onError).toHaveBeenCalledWith(new Error("Couldn't reach the place search."));
    expect(searcher.getState()).toMatchObject({ status: 'failed', results: [] });
    searcher.retry();
    expect(asked.map((a) => a.query)).toEqual(['Lon', 'Lon']);
    expect(searcher.getState()).toMatchObject({ status: 'waiting', asked: 2 });
    asked[1].resolve([]);
    await settle();
    expect(searcher.getState()).toMatchObject({ status: 'done', results: [], open: false });
  });

  it('stops the pending search when Escape clears the query', () => {
    const { timer, asked, searcher } = setUp();
    searcher.type('Lon');
    expect(searcher.key('Escape', false).handled).toBe(true);
    timer.advance(1000);
    expect(asked).toEqual([]);
    expect(searcher.getState()).toEqual(initialPlaceSearch);
  });

  it('ignores the answer in flight once disposed', async () => {
    const { timer, asked, searcher } = setUp();
    searcher.type('Lon');
    timer.advance(400);
    searcher.dispose();
    asked[0].resolve([place('London')]);
    await settle();
    expect(searcher.getState().results).toEqual([]);
  });
});
