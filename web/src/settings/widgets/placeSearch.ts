import type { Place } from '../../useLook';

const MAX_QUERY = 100;
const MIN_QUERY = 2;
const MAX_RESULTS = 5;
export const SEARCH_DELAY_MS = 400;

// What to ask the place search for, or null when the text is too short to search.
export function searchText(text: string): string | null {
  const head = [...text.trim()].slice(0, MAX_QUERY);
  return head.length < MIN_QUERY ? null : head.join('');
}

// "Cape Town, Western Cape, South Africa": the parts trimmed, empty ones and repeats left out.
export function placeText(place: Readonly<Place>): string {
  const parts: string[] = [];
  for (const part of [place.name, place.region, place.country]) {
    const text = part.trim();
    if (text && !parts.includes(text)) parts.push(text);
  }
  return parts.join(', ');
}

// Where a place is, without its name.
export function placeWhere(place: Readonly<Place>): string {
  const text = placeText(place);
  const name = place.name.trim();
  if (text === name) return '';
  return text.startsWith(`${name}, `) ? text.slice(name.length + 2) : text;
}

function isPlace(value: unknown): value is Place {
  if (!value || typeof value !== 'object') return false;
  const { name, region, country, latitude, longitude } = value as Record<string, unknown>;
  return (
    typeof name === 'string' &&
    name.trim() !== '' &&
    typeof region === 'string' &&
    typeof country === 'string' &&
    typeof latitude === 'number' &&
    Math.abs(latitude) <= 90 &&
    typeof longitude === 'number' &&
    Math.abs(longitude) <= 180
  );
}

// The usable places of an answer, at most five; anything but a list counts as none.
export function validPlaces(answer: unknown): Place[] {
  if (!Array.isArray(answer)) return [];
  return (answer as unknown[])
    .filter(isPlace)
    .slice(0, MAX_RESULTS)
    .map(({ name, region, country, latitude, longitude }) => ({ name, region, country, latitude, longitude }));
}

export interface PlaceSearchState {
  readonly query: string;
  readonly status: 'idle' | 'waiting' | 'done' | 'failed';
  readonly results: readonly Place[];
  readonly open: boolean;
  // The highlighted result, -1 for none.
  readonly active: number;
  // The search whose answer is awaited, 0 for none.
  readonly asked: number;
}

export const initialPlaceSearch: PlaceSearchState = Object.freeze({
  query: '',
  status: 'idle',
  results: [],
  open: false,
  active: -1,
  asked: 0,
});

export type PlaceSearchAction =
  | { type: 'typed'; query: string }
  | { type: 'asked'; seq: number }
  | { type: 'answered'; seq: number; answer: unknown }
  | { type: 'failed'; seq: number }
  | { type: 'close' };

export function placeSearchReducer(state: PlaceSearchState, action: PlaceSearchAction): PlaceSearchState {
  switch (action.type) {
    case 'typed': {
      const text = searchText(action.query);
      if (text === null) return { ...initialPlaceSearch, query: action.query };
      if (text === searchText(state.query)) return { ...state, query: action.query };
      return { ...state, query: action.query, status: 'waiting', active: -1, asked: 0 };
    }
    case 'asked':
      return { ...state, status: 'waiting', asked: action.seq };
    case 'answered': {
      // Only the latest search may answer: an older one that comes late is dropped.
      if (action.seq !== state.asked) return state;
      const results = validPlaces(action.answer);
      return { ...state, status: 'done', results, open: results.length > 0, active: -1, asked: 0 };
    }
    case 'failed':
      if (action.seq !== state.asked) return state;
      return { ...state, status: 'failed', results: [], open: false, active: -1, asked: 0 };
    case 'close':
      return state.open ? { ...state, open: false, active: -1 } : state;
  }
}

export interface KeyOutcome {
  readonly state: PlaceSearchState;
  // The key is the search's own and goes no further.
  readonly handled: boolean;
  readonly pick: Place | null;
  readonly cancel: boolean;
}

// A key pressed in the search field. canCancel: the search can be left without picking.
export function placeSearchKey(state: PlaceSearchState, key: string, canCancel: boolean): KeyOutcome {
  const outcome = (next: PlaceSearchState, extra: Partial<KeyOutcome> = {}): KeyOutcome => ({
    state: next,
    handled: true,
    pick: null,
    cancel: false,
    ...extra,
  });
  const count = state.results.length;
  const listed = state.open && count > 0;
  switch (key) {
    case 'ArrowDown':
    case 'ArrowUp': {
      if (count === 0) break;
      const down = key === 'ArrowDown';
      const active = !listed || state.active < 0 ? (down ? 0 : count - 1) : (state.active + (down ? 1 : count - 1)) % count;
      return outcome({ ...state, open: true, active });
    }
    case 'Enter': {
      const place = listed ? state.results[state.active] : undefined;
      if (!place) break;
      return outcome({ ...state, open: false, active: -1 }, { pick: place });
    }
    case 'Escape':
      if (listed) return outcome({ ...state, open: false, active: -1 });
      if (state.query !== '') return outcome(placeSearchReducer(state, { type: 'typed', query: '' }));
      if (canCancel) return outcome(state, { cancel: true });
      break;
  }
  return { state, handled: false, pick: null, cancel: false };
}

export interface PlaceSearcherDeps {
  readonly find: (query: string) => Promise<unknown>;
  // Runs `run` after `ms` and answers a function that stops it.
  readonly schedule: (run: () => void, ms: number) => () => void;
  readonly onError: (error: unknown) => void;
}

export type PlaceSearcher = ReturnType<typeof createPlaceSearcher>;

// The search's state with its timer and its calls: a search starts once the text has rested
// for a moment, and only the latest one is listened to.
export function createPlaceSearcher({ find, schedule, onError }: PlaceSearcherDeps) {
  let state = initialPlaceSearch;
  let lastSeq = 0;
  let stopTimer: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const set = (next: PlaceSearchState) => {
    if (next === state) return;
    state = next;
    listeners.forEach((listener) => listener());
  };
  const dispatch = (action: PlaceSearchAction) => set(placeSearchReducer(state, action));
  const cancelTimer = () => {
    stopTimer?.();
    stopTimer = null;
  };

  const search = () => {
    cancelTimer();
    const text = searchText(state.query);
    if (text === null) return;
    lastSeq += 1;
    const seq = lastSeq;
    dispatch({ type: 'asked', seq });
    let answer: Promise<unknown>;
    try {
      answer = find(text);
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (value) => dispatch({ type: 'answered', seq, answer: value }),
      (error: unknown) => {
        onError(error);
        dispatch({ type: 'failed', seq });
      },
    );
  };

  const type = (query: string) => {
    const before = searchText(state.query);
    const after = searchText(query);
    dispatch({ type: 'typed', query });
    if (after === null) cancelTimer();
    else if (after !== before) {
      cancelTimer();
      stopTimer = schedule(search, SEARCH_DELAY_MS);
    }
  };

  return {
    getState: (): PlaceSearchState => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    type,
    retry: search,
    close: () => dispatch({ type: 'close' }),
    key(key: string, canCancel: boolean): KeyOutcome {
      const outcome = placeSearchKey(state, key, canCancel);
      if (outcome.state.query !== state.query) cancelTimer();
      set(outcome.state);
      return outcome;
    },
    // Stops the timer and stops listening to the search in flight.
    dispose() {
      cancelTimer();
      state = { ...state, asked: 0 };
    },
  };
}
