import type { Place } from '../../useLook';

// A place in England unless the test says otherwise.
export function somePlace(name: string, patch: Partial<Place> = {}): Place {
  return { name, region: 'England', country: 'United Kingdom', latitude: 51.5, longitude: -0.12, ...patch };
}
