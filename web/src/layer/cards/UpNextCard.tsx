import { inShell, untilNextMinute, useEventState, useNow } from '../../useLook';
import type { Settings, UpNext } from '../../useLook';
import { upNextView } from '../views/upnext';
import { Card, type CardProps } from './Card';

export function UpNextCard({ settings, ...card }: CardProps & { settings: Settings }) {
  const fallback = inShell() ? null : ({ state: 'off' } as UpNext);
  const payload = useEventState<UpNext | null>('up-next', 'get_up_next', fallback) ?? null;
  const ticking = payload?.state === 'offline' || (Array.isArray(payload?.events) && payload.events.length > 0);
  const now = useNow(ticking ? untilNextMinute : null);
  const view = upNextView(payload, settings, now.getTime());
  if (view.state === 'off') return null;
  const rows = card.compact && view.rows.length ? [view.rows.find((r) => r.tone !== 'later') ?? view.rows[0]] : view.rows;
  return (
    <Card {...card} className="up-next" label="Up next" title="Up next" busy={view.state === 'loading' && !view.rows.length} meta={view.head} metaTone="dim">
      {rows.length ? (
        <ol className="event-rows">
          {rows.map((row, i) => (
            <li className={`event-row ${row.tone}`} key={i}>
              <span className="event-dot" aria-hidden="true" />
              <div className="event-text">
                <div className="event-top">
                  <span className="event-title">{row.title}</span>
                  <span className="event-relative">{row.relative}</span>
                </div>
                <div className="event-time">{row.time}</div>
              </div>
            </li>
          ))}
        </ol>
      ) : null}
      {view.message ? <div className="card-line">{view.message}</div> : null}
      {view.note ? <div className="card-note">{view.note}</div> : null}
    </Card>
  );
}
