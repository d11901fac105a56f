import { Card, type CardProps } from './Card';
import type { AgentsView } from '../views/agents';

const DOT = { working: 4, needs: 3.5, done: 3 } as const;

export function AgentsCard({ view, ...card }: CardProps & { view: AgentsView }) {
  if (view.state === 'off') return null;
  return (
    <Card {...card} className="claude-card" label="Claude agents" title="Agents" busy={view.state === 'loading'} meta={view.head} metaTone="dim">
      {view.rows.length ? (
        <ul className="agent-rows">
          {view.rows.map((row, i) => (
            <li key={`${row.id}-${i}`} className={['agent-row', row.state, row.dimmed ? 'dimmed' : ''].filter(Boolean).join(' ')}>
              <svg className="agent-mark" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
                {row.pulse ? <circle className="agent-halo" cx="8" cy="8" r="8" /> : null}
                <circle className="agent-dot" cx="8" cy="8" r={DOT[row.state]} />
              </svg>
              <div className="agent-text">
                <div className="agent-top">
                  <span className="agent-project">{row.project}</span>
                  <span className="agent-time">{row.time}</span>
                </div>
                {row.status ? <span className="hidden">{row.status}</span> : null}
                <div className={card.compact ? 'agent-line hidden' : 'agent-line'}>{row.line}</div>
              </div>
            </li>
          ))}
        </ul>
      ) : null}
      {view.title ? (
        <div className="agent-message">
          <div className="card-line strong">{view.title}</div>
          {view.detail ? <div className="card-note">{view.detail}</div> : null}
        </div>
      ) : null}
    </Card>
  );
}
