import { useEffect, useRef, type ReactNode } from 'react';
import { untilNextSecond, useNow } from '../../useLook';
import type { Track, Volume } from '../../useLook';
import { GlassSurface } from '../GlassSurface';
import type { ShownWallpaper } from '../views/glass';
import { accumulateWheel, nowPlayingView, wheelDelta, wheelTurn, type WheelTurn } from '../views/playing';
import { mediaControl } from './nowPlayingCommands';
import { useVolumeControl } from './useVolumeControl';
import './NowPlayingCard.css';

interface Props {
  media: Track | null | undefined; // undefined while loading
  volume: Volume | null;
  wallpaper: ShownWallpaper | null;
  bare: boolean;
  live: boolean;
  compact: boolean;
  editing: boolean;
}

const AREA = 'now-playing';

function Icon({ size = 20, children }: { size?: number; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

// Two icons in one cell; the one that doesn't apply fades out.
function Swap({ on, first, second }: { on: boolean; first: ReactNode; second: ReactNode }) {
  return (
    <span className="np-swap">
      <span className={on ? 'np-shown' : 'np-gone'}>{first}</span>
      <span className={on ? 'np-gone' : 'np-shown'}>{second}</span>
    </span>
  );
}

const noteIcon = (
  <Icon size={22}>
    <path d="M9 18V6l10-2v12" />
    <circle cx="6.5" cy="18" r="2.5" />
    <circle cx="16.5" cy="16" r="2.5" />
  </Icon>
);
const previousIcon = (
  <Icon>
    <path d="M6 5v14" />
    <path d="M19 5.5v13L9 12z" fill="currentColor" />
  </Icon>
);
const nextIcon = (
  <Icon>
    <path d="M18 5v14" />
    <path d="M5 5.5v13L15 12z" fill="currentColor" />
  </Icon>
);
const pauseIcon = (
  <Icon>
    <path d="M8 5v14M16 5v14" strokeWidth="3" />
  </Icon>
);
const playIcon = (
  <Icon>
    <path d="M7 4.5v15L19.5 12z" fill="currentColor" />
  </Icon>
);
const mutedIcon = (
  <Icon>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" fill="currentColor" />
    <path d="M16 9.5l5 5M21 9.5l-5 5" />
  </Icon>
);
const speakerIcon = (
  <Icon>
    <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" fill="currentColor" />
    <path d="M15.5 9.5a3.5 3.5 0 0 1 0 5M18 7a7 7 0 0 1 0 10" />
  </Icon>
);

export function NowPlayingCard({ media, volume, wallpaper, bare, live, compact, editing }: Props) {
  const control = useVolumeControl(volume, live);
  const ticking = !!media && media.playing === true && typeof media.durationMs === 'number' && media.durationMs > 0;
  const now = useNow(ticking ? untilNextSecond : null);
  const view = nowPlayingView(media, control.volume, now.getTime());
  const shown = view.state === 'playing' || view.state === 'paused';

  const wheel = useRef(0);
  const turn = useRef<WheelTurn | null>(null);
  const { step } = control;
  useEffect(() => {
    if (compact) return undefined;
    const onWheel = (event: WheelEvent) => {
      const target = event.target;
      const onCard = target instanceof Element && target.closest(`[data-interactive="${AREA}"]`) !== null;
      // A turn that scrolls the rail's list keeps scrolling it when the card comes under the
      // pointer; one begun on the card holds the list still when the pointer slips off it, and
      // steps only over the card. Timed as the input came, so a busy page doesn't split a turn.
      turn.current = wheelTurn(turn.current, event.timeStamp, onCard);
      if (!turn.current.onCard) return;
      event.preventDefault();
      if (!onCard) return;
      const turned = accumulateWheel(wheel.current, wheelDelta(event.deltaY, event.deltaMode));
      wheel.current = turned.sum;
      if (turned.steps) step(turned.steps);
    };
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => window.removeEventListener('wheel', onWheel);
  }, [compact, step]);

  const classes = ['now-playing', compact ? 'compact' : '', live ? 'live' : ''].filter(Boolean).join(' ');
  return (
    <GlassSurface
      wallpaper={wallpaper}
      bare={bare}
      className={classes}
      aria-label="Now playing"
      aria-busy={view.state === 'loading' ? true : undefined}
      data-interactive={editing ? undefined : AREA}
    >
      <div className="np-track">
        {view.cover ? (
          <img className="np-cover" src={view.cover} alt="" draggable={false} />
        ) : (
          <div className="np-cover np-cover-empty">{noteIcon}</div>
        )}
        <div className={shown ? 'np-text' : 'np-text np-idle'}>
          <div className="np-title" title={shown ? view.title : undefined}>
            {view.title}
          </div>
          {view.artist ? (
            <div className="np-artist" title={view.artist}>
              {view.artist}
            </div>
          ) : null}
        </div>
        {shown ? (
          <div className="np-controls">
            <button type="button" className="np-button" aria-label="Previous" title="Previous" onClick={() => mediaControl('previous')}>
              {previousIcon}
            </button>
            <button type="button" className="np-button" aria-label={view.playLabel} title={view.playLabel} onClick={() => mediaControl('toggle')}>
              <Swap on={view.state === 'playing'} first={pauseIcon} second={playIcon} />
            </button>
            <button type="button" className="np-button" aria-label="Next" title="Next" onClick={() => mediaControl('next')}>
              {nextIcon}
            </button>
          </div>
        ) : null}
      </div>
      {view.progress && !compact ? (
        <div className="np-progress">
          <span aria-hidden="true">{view.progress.elapsed}</span>
          <div className="np-bar" aria-hidden="true">
            <div className="np-bar-fill" style={{ width: `${view.progress.fraction * 100}%` }} />
          </div>
          <span aria-hidden="true">{view.progress.total}</span>
          <span className="hidden">{view.progress.label}</span>
        </div>
      ) : null}
      {!compact ? (
        <div className="np-volume">
          <button
            type="button"
            className="np-button"
            aria-label="Mute"
            title="Mute"
            aria-pressed={view.volume.muted}
            disabled={view.volume.disabled}
            onClick={control.toggleMute}
          >
            <Swap on={view.volume.muted} first={mutedIcon} second={speakerIcon} />
          </button>
          <input
            className="np-slider"
            type="range"
            min={0}
            max={100}
            step={1}
            aria-label="Volume"
            aria-valuetext={view.volume.valueText}
            value={view.volume.level}
            disabled={view.volume.disabled}
            onPointerDown={control.grab}
            onChange={(event) => control.input(Number(event.currentTarget.value))}
          />
          <span className="np-level">{view.volume.text}</span>
        </div>
      ) : null}
    </GlassSurface>
  );
}
