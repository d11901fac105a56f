import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { defaultSettings, type LightOrDark, type Settings } from '../../useLook';
import { packThumbnails } from '../packThumbnails';
import { AppearanceSection } from './AppearanceSection';

afterEach(cleanup);

function show(patch: Partial<Settings> = {}, systemTheme: LightOrDark = 'dark', sunTheme: LightOrDark | null = null) {
  const update = vi.fn();
  const settings = { ...defaultSettings, ...patch };
  const view = render(
    <AppearanceSection settings={settings} systemTheme={systemTheme} sunTheme={sunTheme} update={update} />,
  );
  return { update, ...view };
}

const customInput = () => screen.getByLabelText(/^Custom accent colour/) as HTMLInputElement;

describe('AppearanceSection', () => {
  it('tells what System shows on a dark Windows', () => {
    show({ theme: 'system' }, 'dark');
    expect(screen.getByText(/Windows is dark now, so System shows dusk\.$/)).toBeTruthy();
  });

  it('asks for a weather place for Sun, and the previews follow System until then', () => {
    const { container } = show({ theme: 'sun', weatherPlace: null }, 'light', null);
    expect(screen.getByText('Sun: set a weather place first; until then it follows System.')).toBeTruthy();
    const sources = [...container.querySelectorAll('.tile img')].map((img) => img.getAttribute('src'));
    expect(sources).toEqual(packThumbnails.map((pack) => pack.light));
  });

  it('shows the ripple only for liquid', () => {
    show({ container: 'glass' });
    expect(document.getElementById('slider-ripple')).toBeNull();
    cleanup();
    const { update } = show({ container: 'liquid', ripple: 70 });
    const ripple = document.getElementById('slider-ripple') as HTMLInputElement;
    expect([ripple.min, ripple.max, ripple.step]).toEqual(['0', '120', '10']);
    fireEvent.change(ripple, { target: { value: '80' } });
    expect(update).toHaveBeenCalledWith({ ripple: 80 });
  });

  it('offers the daily change only for a pack', () => {
    show({ wallpaper: 'own' });
    expect(document.getElementById('wallpaper-daily')).toBeNull();
    cleanup();
    const { update } = show({ wallpaper: 'tide', wallpaperDaily: false });
    fireEvent.click(document.getElementById('wallpaper-daily') as HTMLElement);
    expect(update).toHaveBeenCalledWith({ wallpaperDaily: true });
  });

  it('writes the wallpaper tile chosen', () => {
    const { update } = show({ wallpaper: 'own' });
    expect((document.getElementById('wallpaper-own') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(document.getElementById('wallpaper-pine-lake') as HTMLElement);
    expect(update).toHaveBeenCalledWith({ wallpaper: 'pine-lake' });
  });

  it.each([
    ['dusk', 'dark', '#f2b66d'],
    ['morning', 'dark', '#a9581a'],
    ['system', 'light', '#a9581a'],
  ] as const)('starts the custom colour for auto on %s (Windows %s) from %s', (theme, system, want) => {
    show({ theme, accent: 'auto' }, system);
    expect(customInput().value).toBe(want);
    expect(customInput().getAttribute('aria-label')).toBe('Custom accent colour');
  });

  it('marks a colour of the user’s own as chosen and writes a new one', () => {
    const { update } = show({ accent: '#123456' });
    expect(customInput().value).toBe('#123456');
    expect(customInput().getAttribute('aria-label')).toBe('Custom accent colour, chosen');
    fireEvent.input(customInput(), { target: { value: '#abcdef' } });
    expect(update).toHaveBeenCalledWith({ accent: '#abcdef' });
  });

  it('doesn’t mark a swatch colour as custom', () => {
    show({ accent: '#9dbbff' });
    expect(customInput().getAttribute('aria-label')).toBe('Custom accent colour');
    expect(screen.getByTitle('Sky').getAttribute('aria-pressed')).toBe('true');
  });

  it('writes each slider to its own key', () => {
    const { update } = show();
    const cases: Array<[string, string, keyof Settings]> = [
      ['slider-transparency', '40', 'transparency'],
      ['slider-blur', '12', 'blur'],
      ['slider-radius', '8', 'radius'],
      ['slider-border', '30', 'border'],
      ['slider-spacing', '20', 'spacing'],
    ];
    for (const [id, value, key] of cases) {
      fireEvent.change(document.getElementById(id) as HTMLElement, { target: { value } });
      expect(update).toHaveBeenLastCalledWith({ [key]: Number(value) });
    }
  });

  it('writes the font chosen, and the default for a value the list lacks', () => {
    const { update } = show({ font: 'segoe' });
    const select = document.getElementById('font') as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'cascadia' } });
    expect(update).toHaveBeenLastCalledWith({ font: 'cascadia' });
    fireEvent.change(select, { target: { value: 'comic' } });
    expect(update).toHaveBeenLastCalledWith({ font: 'segoe' });
  });
});
