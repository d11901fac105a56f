import { useEffect, useRef, useState } from 'react';
import type { Place } from '../../useLook';
import { PlaceSearch } from './PlaceSearch';
import { placeText } from './placeSearch';

export interface PlacePickerProps {
  readonly place: Readonly<Place> | null;
  readonly onPick: (place: Place) => void;
}

export function PlacePicker({ place, onPick }: PlacePickerProps) {
  const [changing, setChanging] = useState(false);
  const change = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);

  // Closing the search takes the focus back to where it came from.
  useEffect(() => {
    if (refocus.current && change.current) {
      refocus.current = false;
      change.current.focus();
    }
  });

  const close = () => {
    refocus.current = true;
    setChanging(false);
  };

  if (place && !changing) {
    return (
      <div className="place-picker">
        <span id="weather-place-label" className="field-label">
          Weather location
        </span>
        <div className="place-chosen">
          <span id="weather-place-text" className="place-text">
            {placeText(place)}
          </span>
          <button
            ref={change}
            type="button"
            className="button place-change"
            aria-describedby="weather-place-label weather-place-text"
            onClick={() => setChanging(true)}
          >
            Change
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="place-picker">
      <PlaceSearch
        autoFocus={changing}
        onPick={(picked) => {
          onPick(picked);
          close();
        }}
        onCancel={place ? close : null}
      />
    </div>
  );
}
