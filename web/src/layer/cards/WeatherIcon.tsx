import type { WeatherIconName } from '../views/weather';

const CLOUD = 'M7 18h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 6.2 11.1 3.5 3.5 0 0 0 7 18z';
const LOW_CLOUD = 'M8.5 19.5h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 7.7 12.6 3.5 3.5 0 0 0 8.5 19.5z';
const RAISED = 'M7 14h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 6.2 7.1 3.5 3.5 0 0 0 7 14z';
const SUN_RAYS = 'M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4';
const MOON = 'M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z';
const FLAKE = (x: number, y: number) => `M${x} ${y - 2.2}v4.4M${x - 1.9} ${y - 1.1}l3.8 2.2M${x - 1.9} ${y + 1.1}l3.8-2.2`;

const PATHS: Record<WeatherIconName, string[]> = {
  'clear-day': ['M16 12a4 4 0 1 1-8 0 4 4 0 0 1 8 0z', SUN_RAYS],
  'clear-night': [MOON],
  // The sun's lower right is behind the cloud, so only the rest of it is drawn.
  'partly-day': ['M8 11.5A3.5 3.5 0 1 1 11.5 8', 'M8 1.5V3M1.5 8H3M3.4 3.4l1.06 1.06M12.6 3.4l-1.06 1.06', LOW_CLOUD],
  'partly-night': ['M10.3 8A3.6 3.6 0 0 1 5.6 3.3a3.6 3.6 0 1 0 4.7 4.7z', LOW_CLOUD],
  cloudy: [CLOUD],
  fog: [RAISED, 'M5 18h14M7 21h10'],
  drizzle: [RAISED, 'M8 17v.01M12 17v.01M16 17v.01M10 20v.01M14 20v.01'],
  rain: [RAISED, 'M9 16l-1.5 4M13 16l-1.5 4M17 16l-1.5 4'],
  showers: [RAISED, 'M8 16l-.8 2M12 16l-.8 2M16 16l-.8 2M10 19.5l-.8 2M14 19.5l-.8 2'],
  freezing: [RAISED, 'M9 16l-1.5 4', FLAKE(15, 19)],
  snow: [RAISED, FLAKE(9, 18.5), FLAKE(15, 18.5)],
  thunder: [RAISED, 'M13 14l-3 4h4l-3 4'],
};

export function WeatherIcon({ name, size, stroke }: { name: WeatherIconName; size: number; stroke: number }) {
  return (
    <svg className="weather-icon" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={stroke} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
