import { Fragment } from 'react';
import { getterOf, useEventState } from '../../useLook';
import type { NetworkStatus, Settings, Stats } from '../../useLook';
import { systemView } from '../views/system';
import { Bar, Card, toneClass, type CardProps } from './Card';
import './SystemCard.css';

export function SystemCard({ settings, ...card }: CardProps & { settings: Settings }) {
  const stats = useEventState<Stats | null>('system', getterOf('system'), null) ?? null;
  const network = useEventState<NetworkStatus | null>('network', getterOf('network'), null) ?? null;
  const view = systemView(stats, network, settings);
  return (
    <Card {...card} className="system-card" label="System" busy={view.loading}>
      {card.compact ? (
        <div className="system-line">
          {view.loads.map((load, i) => (
            <Fragment key={load.key}>
              {i > 0 ? (
                <span className="system-dot" aria-hidden="true">
                  ·
                </span>
              ) : null}
              {load.label} <span className={toneClass(load.tone)}>{load.text}</span>
            </Fragment>
          ))}
        </div>
      ) : (
        <div className="system-loads">
          {view.loads.map((load) => (
            <div className="system-load" key={load.key}>
              <div className="system-load-head">
                <span className="system-label">{load.label}</span>
                <span className={['system-percent', toneClass(load.tone)].filter(Boolean).join(' ')}>{load.text}</span>
              </div>
              <Bar used={load.used} tone={load.tone} />
              <div className="system-load-line">{load.line}</div>
            </div>
          ))}
        </div>
      )}
      {view.network ? (
        <div className={`system-network net-${view.network.tone}`} role="img" aria-label={view.network.label}>
          <span className="system-network-dot" />
          <span className="system-network-text">{view.network.text}</span>
        </div>
      ) : null}
    </Card>
  );
}
