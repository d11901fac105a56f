import type { Settings, Weather, WeatherHour } from '../../useLook';
import { finite, offlineNote, text } from './common';

export type WeatherIconName =
  | 'clear-day'
  | 'clear-night'
  | 'partly-day'
  | 'partly-night'
  | 'cloudy'
  | 'fog'
  | 'drizzle'
  | 'rain'
  | 'showers'
  | 'freezing'
  | 'snow'
  | 'thunder';

// WMO weather interpretation codes: [day icon, night icon, words].
export const weatherCodes: ReadonlyMap<number, readonly [WeatherIconName, WeatherIconName, string]> = new Map([
  [0, ['clear-day', 'clear-night', 'Clear']],
  [1, ['clear-day', 'clear-night', 'Mainly clear']],
  [2, ['partly-day', 'partly-night', 'Partly cloudy']],
  [3, ['cloudy', 'cloudy', 'Overcast']],
  [45, ['fog', 'fog', 'Fog']],
  [48, ['fog', 'fog', 'Freezing fog']],
  [51, ['drizzle', 'drizzle', 'Light drizzle']],
  [53, ['drizzle', 'drizzle', 'Drizzle']],
  [55, ['drizzle', 'drizzle', 'Heavy drizzle']],
  [56, ['freezing', 'freezing', 'Freezing drizzle']],
  [57, ['freezing', 'freezing', 'Freezing drizzle']],
  [61, ['rain', 'rain', 'Light rain']],
  [63, ['rain', 'rain', 'Rain']],
  [65, ['rain', 'rain', 'Heavy rain']],
  [66, ['freezing', 'freezing', 'Freezing rain']],
  [67, ['freezing', 'freezing', 'Freezing rain']],
  [71, ['snow', 'snow', 'Light snow']],
  [73, ['snow', 'snow', 'Snow']],
  [75, ['snow', 'snow', 'Heavy snow']],
  [77, ['snow', 'snow', 'Snow grains']],
  [80, ['showers', 'showers', 'Light showers']],
  [81, ['showers', 'showers', 'Showers']],
  [82, ['showers', 'showers', 'Heavy showers']],
  [85, ['snow', 'snow', 'Snow showers']],
  [86, ['snow', 'snow', 'Heavy snow showers']],
  [95, ['thunder', 'thunder', 'Thunderstorm']],
  [96, ['thunder', 'thunder', 'Thunderstorm with hail']],
  [99, ['thunder', 'thunder', 'Thunderstorm with hail']],
]);

export function weatherLook(code: unknown, day: unknown): { icon: WeatherIconName; words: string | null } {
  const entry = finite(code) ? weatherCodes.get(code) : undefined;
  if (!entry) return { icon: 'cloudy', words: null };
  return { icon: day === false ? entry[1] : entry[0], words: entry[2] };
}

export function temperatureText(value: unknown): string {
  if (!finite(value)) return '–';
  const rounded = Math.round(value);
  // Math.round(-0.4) is -0, which must not read as "−0°".
  return rounded < 0 ? `−${-rounded}°` : `${Math.abs(rounded)}°`;
}

export function unitLetter(unit: unknown): string {
  return unit === 'f' ? 'F' : 'C';
}

export function hourLabel(at: unknown, clock24: boolean): string {
  const shown = typeof at === 'string' ? at : '';
  const match = /^(\d{1,2}):(\d{2})$/.exec(shown);
  if (clock24 || !match) return shown;
  const hour = Number(match[1]);
  if (hour > 23) return shown;
  const minutes = match[2] === '00' ? '' : `:${match[2]}`;
  return `${hour % 12 || 12}${minutes} ${hour < 12 ? 'am' : 'pm'}`;
}

export interface HourView {
  label: string;
  temp: string;
  icon: WeatherIconName | null; // null for a placeholder
  words: string | null;
}

export interface WeatherView {
  state: Weather['state'];
  values: boolean; // false: only the place and the message are drawn
  place: string;
  message: string | null;
  icon: WeatherIconName | null;
  words: string | null;
  temp: string;
  unit: string;
  range: string | null;
  rangeSpoken: string | null;
  hours: HourView[];
  note: string | null;
}

const HOURS = 5;

export function weatherView(
  weather: Weather | null | undefined,
  settings: Pick<Settings, 'weatherPlace' | 'weatherUnit' | 'clock24'>,
  now: number,
): WeatherView {
  const state = weather?.state ?? 'loading';
  const bare: WeatherView = {
    state,
    values: false,
    place: '',
    message: null,
    icon: null,
    words: null,
    temp: '–',
    unit: unitLetter(settings.weatherUnit),
    range: null,
    rangeSpoken: null,
    hours: [],
    note: null,
  };
  if (state === 'off') return bare;
  if (state === 'no-place') return { ...bare, message: 'Choose a location in Settings' };
  const fallback = text(settings.weatherPlace?.name);
  const payloadPlace = text(weather?.place);
  if (!weather?.now) {
    if (state === 'offline') return { ...bare, place: payloadPlace || fallback, message: 'Weather is offline' };
    const empty: HourView = { label: '', temp: '', icon: null, words: null };
    return { ...bare, state: 'loading', values: true, place: fallback || payloadPlace, hours: Array(HOURS).fill(empty) };
  }
  const { now: current, high, low } = weather;
  const known = finite(high) && finite(low);
  const hours = (Array.isArray(weather.hours) ? weather.hours : []).slice(0, HOURS).map((h: WeatherHour) => ({
    label: hourLabel(h?.at, settings.clock24),
    temp: temperatureText(h?.temp),
    ...weatherLook(h?.code, h?.day),
  }));
  return {
    ...bare,
    values: true,
    place: payloadPlace || fallback,
    ...weatherLook(current.code, current.day),
    temp: temperatureText(current.temp),
    unit: unitLetter(weather.unit),
    range: known ? `H ${temperatureText(high)} · L ${temperatureText(low)}` : null,
    rangeSpoken: known ? `High ${temperatureText(high)}, low ${temperatureText(low)}` : null,
    hours,
    note: state === 'offline' ? offlineNote(weather.checkedAt, now) : null,
  };
}
