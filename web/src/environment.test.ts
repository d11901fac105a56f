import { describe, expect, it } from 'vitest';

// The page tests count on the zone and locale the config gives every worker.
describe('test environment', () => {
  it('runs in London time, summer time included', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/London');
    expect(new Date(Date.UTC(2026, 0, 15, 12)).getHours()).toBe(12);
    expect(new Date(Date.UTC(2026, 6, 15, 12)).getHours()).toBe(13);
  });

  it('formats with the en-GB locale by default', () => {
    expect(new Intl.DateTimeFormat().resolvedOptions().locale).toBe('en-GB');
    expect(new Date(2026, 11, 14).toLocaleDateString()).toBe('14/12/2026');
    expect((1234.5).toLocaleString()).toBe('1,234.5');
  });
});
