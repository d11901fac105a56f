import { inShell, untilNextHalfMinute, useEventState, useNow } from '../../useLook';
import type { Settings, Weather } from '../../useLook';
import { weatherView } from '../views/weather';
import { Card, type CardProps } from './Card';
import { WeatherIcon } from './WeatherIcon';

export function WeatherCard({ settings, ...card }: CardProps & { settings: Settings }) {
  const fallback = inShell() ? null : ({ state: 'off' } as Weather);
  const payload = useEventState<Weather | null>('weather', 'get_weather', fallback) ?? null;
  const now = useNow(payload?.state === 'offline' ? untilNextHalfMinute : null);
  const view = weatherView(payload, settings, now.getTime());
  if (view.state === 'off') return null;
  const loading = view.state === 'loading';
  const temp = (
    <span className="weather-temp">
      {view.temp}
      {view.temp !== '–' ? <sup className="weather-unit">{view.unit}</sup> : null}
    </span>
  );
  return (
    <Card {...card} className="weather-card" label="Weather" busy={loading}>
      {!view.values ? (
        <>
          {view.place ? <div className="weather-place">{view.place}</div> : null}
          <div className="card-line">{view.message}</div>
        </>
      ) : card.compact ? (
        <>
          <div className="card-head">
            <span className="weather-place">{view.place}</span>
            <span className="weather-credit">Open-Meteo</span>
          </div>
          <div className="weather-line">
            {view.icon ? <WeatherIcon name={view.icon} size={24} stroke={1.6} /> : null}
            {temp}
            <span className="weather-words">{view.words}</span>
            {view.range ? <span className="weather-range">{view.range}</span> : null}
          </div>
          {view.note ? <div className="card-note">{view.note}</div> : null}
        </>
      ) : (
        <>
          <div className="weather-top">
            <div>
              <div className="weather-place">{view.place}</div>
              {temp}
            </div>
            <div className="weather-now">
              {view.icon ? <WeatherIcon name={view.icon} size={30} stroke={1.5} /> : null}
              <div className="weather-words">{view.words}</div>
              {view.range ? (
                <div className="weather-range">
                  <span aria-hidden="true">{view.range}</span>
                  <span className="hidden">{view.rangeSpoken}</span>
                </div>
              ) : null}
            </div>
          </div>
          <div className="weather-rule" />
          <ol className="weather-hours" aria-label="Next hours">
            {view.hours.map((h, i) => (
              <li key={i}>
                <span className="weather-hour">{h.label}</span>
                {h.icon ? <WeatherIcon name={h.icon} size={20} stroke={1.7} /> : <span className="weather-icon-space" />}
                {h.words ? <span className="hidden">{h.words}</span> : null}
                <span className="weather-hour-temp">{h.temp}</span>
              </li>
            ))}
          </ol>
          <div className="weather-foot">
            <span>{view.note}</span>
            <span>Open-Meteo</span>
          </div>
        </>
      )}
    </Card>
  );
}
