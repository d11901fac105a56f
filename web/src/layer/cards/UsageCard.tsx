import { Bar, Card, toneClass, type CardProps } from './Card';
import type { LimitView, UsageView } from '../views/usage';

function Ring({ limit, radius, stroke, colour }: { limit: LimitView; radius: number; stroke: number; colour: string }) {
  const used = limit.used ?? 0;
  return (
    <g>
      <circle cx="42" cy="42" r={radius} fill="none" stroke="var(--track)" strokeWidth={stroke} />
      {used > 0 ? (
        <circle
          cx="42"
          cy="42"
          r={radius}
          fill="none"
          stroke={limit.tone === 'warn' ? 'var(--warn)' : limit.tone === 'crit' ? 'var(--crit)' : colour}
          strokeWidth={stroke}
          strokeLinecap="round"
          pathLength={100}
          strokeDasharray={`${used} 100`}
          transform="rotate(-90 42 42)"
        />
      ) : null}
    </g>
  );
}

export function UsageCard({ view, ...card }: CardProps & { view: UsageView }) {
  if (view.state === 'off') return null;
  const session = view.limits.find((l) => l.key === 'session');
  const week = view.limits.find((l) => l.key === 'week');
  return (
    <Card {...card} className="claude-card" label="Claude usage" title="Claude usage" busy={view.state === 'loading'} meta={view.head} metaTone={view.headTone}>
      {view.limits.length ? (
        card.compact ? (
          <div className="usage-bars">
            {view.limits.map((l) => (
              <div className="usage-bar" key={l.key}>
                <span>{l.label}</span>
                {l.used === null ? <span /> : <Bar used={l.used} tone={l.tone} soft={l.key === 'week'} />}
                <span className={['usage-bar-percent', toneClass(l.tone)].filter(Boolean).join(' ')}>{l.text}</span>
                <span className="usage-brief">{l.brief}</span>
                {l.note ? <span className="hidden">{l.note}</span> : null}
              </div>
            ))}
          </div>
        ) : (
          <div className="usage-full">
            <svg className="usage-rings" width="84" height="84" viewBox="0 0 84 84" role="img" aria-label={view.summary}>
              {session ? <Ring limit={session} radius={36} stroke={6} colour="var(--bar)" /> : null}
              {week ? <Ring limit={week} radius={26} stroke={5} colour="var(--bar-soft)" /> : null}
            </svg>
            <div className="usage-rows">
              {view.limits.map((l) => (
                <div className="usage-row" key={l.key}>
                  <div className="usage-row-head">
                    <span className="usage-label">{l.label}</span>
                    <span className={['usage-percent', toneClass(l.tone)].filter(Boolean).join(' ')}>{l.text}</span>
                  </div>
                  <div className="usage-note">{l.note}</div>
                </div>
              ))}
            </div>
          </div>
        )
      ) : null}
      {view.extra ? <div className="usage-extra">{view.extra}</div> : null}
      {view.message ? <div className={view.limits.length ? 'card-note' : 'card-line'}>{view.message}</div> : null}
      {view.age ? <div className="card-note">{view.age}</div> : null}
    </Card>
  );
}
