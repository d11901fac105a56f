import { inShell, untilNextHalfMinute, useEventState, useNow } from '../../useLook';
import type { Rates, Settings } from '../../useLook';
import { ratesView } from '../views/rates';
import { Card, type CardProps } from './Card';

export function RatesCard({ settings, ...card }: CardProps & { settings: Settings }) {
  const fallback = inShell() ? null : ({ state: 'off' } as Rates);
  const payload = useEventState<Rates | null>('rates', 'get_rates', fallback) ?? null;
  const now = useNow(payload?.state === 'offline' ? untilNextHalfMinute : null);
  const view = ratesView(payload, settings, now.getTime());
  if (view.state === 'off') return null;
  return (
    <Card {...card} className="rates-card" label="Exchange rates" title="Exchange" busy={view.state === 'loading'} meta={view.head} metaClass="rates-head">
      {view.rows.length ? (
        <ul className="rate-rows">
          {view.rows.map((row) => (
            <li className="rate-row" key={row.quote}>
              <span className="rate-code">{row.quote}</span>
              {!card.compact && row.points ? (
                <svg className="rate-line" width="76" height="22" viewBox="0 0 76 22" aria-hidden="true">
                  <polyline points={row.points} fill="none" />
                </svg>
              ) : !card.compact ? (
                <span className="rate-line" />
              ) : null}
              <span className="rate-value">{row.value}</span>
              <span className="rate-change">{row.change}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {view.message ? <div className="card-line">{view.message}</div> : null}
      {view.note ? <div className="card-note">{view.note}</div> : null}
    </Card>
  );
}
