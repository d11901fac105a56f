import { GlassSurface } from './GlassSurface';
import { useFocusTimer } from './useFocusTimer';
import type { ShownWallpaper } from './views/glass';
import './FocusPill.css';

interface Props {
  minutes: number;
  wallpaper: ShownWallpaper | null;
  bare: boolean;
  live: boolean;
  editing: boolean;
}

export function FocusPill({ minutes, wallpaper, bare, live, editing }: Props) {
  const { view, act } = useFocusTimer(minutes);
  return (
    <GlassSurface
      wallpaper={wallpaper}
      bare={bare}
      className={live ? 'focus-pill live' : 'focus-pill'}
      aria-label="Focus timer"
      data-interactive={editing ? undefined : 'focus'}
    >
      <button type="button" className="focus-reset" aria-label="Reset focus timer" onClick={() => act('reset')}>
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="var(--accent)" strokeWidth="1.8" aria-hidden="true">
          <circle cx="12" cy="12" r="8.5" />
          <circle cx="12" cy="12" r="3.5" />
        </svg>
        Focus
      </button>
      <span className="focus-time" role="timer">
        {view.time}
      </span>
      <button type="button" className="focus-go" onClick={() => act(view.button.action)}>
        {view.button.text}
      </button>
    </GlassSurface>
  );
}
