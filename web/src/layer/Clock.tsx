import type { ReactNode } from 'react';
import { formatClock, formatDate, formatZoneTime, dateKey, untilNextMinute, untilNextSecond, useNow, zoneLabel } from '../useLook';
import type { DragHandlers } from './useClockDrag';

interface Props {
  clock24: boolean;
  seconds: boolean;
  zone: string;
  zoneName: string;
  drag?: DragHandlers;
  children?: ReactNode;
}

export function Clock({ clock24, seconds, zone, zoneName, drag, children }: Props) {
  const now = useNow(seconds ? untilNextSecond : untilNextMinute);
  const zoneTime = zone ? formatZoneTime(now, zone, clock24) : null;
  return (
    <div className="clock" {...drag}>
      <time className="clock-time" dateTime={formatClock(now, true, seconds)}>
        {formatClock(now, clock24, seconds)}
      </time>
      <time className="clock-date" dateTime={dateKey(now)}>
        {formatDate(now)}
      </time>
      {zoneTime !== null ? (
        <span className="clock-zone">
          <bdi>{zoneName || zoneLabel(zone)}</bdi> {zoneTime}
        </span>
      ) : null}
      {children}
    </div>
  );
}
