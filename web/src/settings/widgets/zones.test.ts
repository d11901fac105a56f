import { afterEach, describe, expect, it, vi } from 'vitest';
import { supportedZones, zoneChoices, zoneOptionText, zonePatch } from './zones';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('second zone', () => {
  it.each([
    ['puts UTC first when missing', '', ['Asia/Tokyo', 'Europe/London'], ['UTC', 'Asia/Tokyo', 'Europe/London']],
    ['keeps UTC where the list has it', '', ['Asia/Tokyo', 'UTC'], ['Asia/Tokyo', 'UTC']],
    ['keeps a known saved zone in place', 'Asia/Tokyo', ['Asia/Tokyo', 'UTC'], ['Asia/Tokyo', 'UTC']],
    ['puts an unknown saved zone before all', 'Asia/Calcutta', ['Asia/Tokyo'], ['Asia/Calcutta', 'UTC', 'Asia/Tokyo']],
  ])('%s', (_name, saved, zones, want) => {
    expect(zoneChoices(saved, zones)).toEqual(want);
  });

  it('falls back to six zones when the formatter cannot list them', () => {
    vi.spyOn(Intl, 'supportedValuesOf').mockImplementation(() => {
      throw new RangeError('not supported');
    });
    const zones = supportedZones();
    expect(zones).toHaveLength(6);
    expect(zones).toContain('Africa/Johannesburg');
    expect(zoneChoices('')[0]).toBe('UTC');
  });

  it('shows underscores as spaces and clears the name with a new zone', () => {
    expect(zoneOptionText('America/Port_of_Spain')).toBe('America/Port of Spain');
    expect(zonePatch('Asia/Tokyo')).toEqual({ secondZone: 'Asia/Tokyo', secondZoneLabel: '' });
    expect(zonePatch('')).toEqual({ secondZone: '', secondZoneLabel: '' });
  });
});
