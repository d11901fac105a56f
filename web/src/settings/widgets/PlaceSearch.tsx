import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { invoke, type Place } from '../../useLook';
import { createPlaceSearcher, placeWhere } from './placeSearch';

export interface PlaceSearchProps {
  readonly autoFocus: boolean;
  readonly onPick: (place: Place) => void;
  // Null when there is no saved place to go back to.
  readonly onCancel: (() => void) | null;
}

function findPlace(query: string): Promise<unknown> {
  return invoke('find_place', { query });
}

function schedule(run: () => void, ms: number): () => void {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
}

function logFailure(error: unknown) {
  console.error('Searching for places failed:', error);
}

export function PlaceSearch({ autoFocus, onPick, onCancel }: PlaceSearchProps) {
  const [searcher] = useState(() => createPlaceSearcher({ find: findPlace, schedule, onError: logFailure }));
  const state = useSyncExternalStore(searcher.subscribe, searcher.getState);
  const [focused, setFocused] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => () => searcher.dispose(), [searcher]);

  const listed = state.open && focused && state.results.length > 0;
  const optionId = (index: number) => `place-option-${index}`;

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const outcome = searcher.key(e.key, onCancel !== null);
    if (!outcome.handled) return;
    e.preventDefault();
    e.stopPropagation();
    if (outcome.pick) onPick(outcome.pick);
    else if (outcome.cancel) onCancel?.();
  };

  const retry = () => {
    searcher.retry();
    input.current?.focus();
  };

  const count = state.results.length;
  return (
    <div className="place-search">
      <label htmlFor="place-search">Weather location</label>
      <div className="place-row">
        <input
          ref={input}
          id="place-search"
          type="text"
          role="combobox"
          autoComplete="off"
          spellCheck={false}
          placeholder="Town or city"
          autoFocus={autoFocus}
          value={state.query}
          aria-autocomplete="list"
          aria-controls="place-results"
          aria-expanded={listed}
          aria-activedescendant={listed && state.active >= 0 ? optionId(state.active) : undefined}
          aria-describedby="place-search-hint"
          onChange={(e) => searcher.type(e.currentTarget.value)}
          onKeyDown={onKeyDown}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            searcher.close();
          }}
        />
        {onCancel ? (
          <button type="button" className="button place-cancel" onClick={onCancel}>
            Cancel
          </button>
        ) : null}
      </div>
      <ul id="place-results" className="place-results" role="listbox" aria-label="Places found" hidden={!listed}>
        {listed
          ? state.results.map((place, index) => {
              const where = placeWhere(place);
              return (
                <li
                  key={index}
                  id={optionId(index)}
                  role="option"
                  className="place-option"
                  aria-selected={index === state.active}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => onPick(place)}
                >
                  <b className="place-name">{place.name}</b>
                  {where ? <span className="place-where">{where}</span> : null}
                </li>
              );
            })
          : null}
      </ul>
      <div className="place-status" role="status">
        {state.status === 'failed' ? (
          <>
            <span className="place-failed">Couldn’t search for places.</span>{' '}
            <button type="button" className="button place-retry" onClick={retry}>
              Try again
            </button>
          </>
        ) : null}
        {state.status === 'done' && count > 0 ? (
          <span className="visually-hidden">{`${count} ${count === 1 ? 'place' : 'places'} found`}</span>
        ) : null}
        {state.status === 'done' && count === 0 ? <span className="place-none">No places found</span> : null}
      </div>
      <p id="place-search-hint" className="hint">
        Open-Meteo gets what you type here, then the place’s position rounded to about 1 km.
      </p>
    </div>
  );
}
