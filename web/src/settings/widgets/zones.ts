import type { Settings } from '../../useLook';

const fallbackZones: readonly string[] = [
  'Europe/London',
  'Africa/Johannesburg',
  'America/New_York',
  'America/Los_Angeles',
  'Asia/Tokyo',
  'Australia/Sydney',
];

// The zones the date formatter knows, or a short list when it can't say.
export function supportedZones(): string[] {
  try {
    const zones = Intl.supportedValuesOf('timeZone');
    if (zones.length > 0) return zones;
  } catch {
    // An older engine without the list.
  }
  return [...fallbackZones];
}

// UTC first when the list lacks it, and a saved zone the list doesn't know before everything.
export function zoneChoices(saved: string, zones: readonly string[] = supportedZones()): string[] {
  const list = zones.includes('UTC') ? [...zones] : ['UTC', ...zones];
  return saved && !list.includes(saved) ? [saved, ...list] : list;
}

export function zoneOptionText(zone: string): string {
  return zone.replaceAll('_', ' ');
}

// A new zone gets a new name, so the old one is cleared.
export function zonePatch(zone: string): Pick<Settings, 'secondZone' | 'secondZoneLabel'> {
  return { secondZone: zone, secondZoneLabel: '' };
}
