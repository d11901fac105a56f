import type { Anchor } from '../useLook';
import { GlassSurface } from './GlassSurface';
import { anchorChoices, type BarPlace } from './views/edit';
import type { ShownWallpaper } from './views/glass';

interface Props {
  wallpaper: ShownWallpaper | null;
  anchor: unknown;
  clockPlaced: boolean;
  busy: boolean;
  failed: boolean;
  onAnchor: (anchor: Anchor) => void;
  onResetClock: () => void;
  onCancel: () => void;
  onDone: () => void;
  // Where it clears the outlines and controls; null until measured (centred at the top).
  place: BarPlace | null;
}

export function EditBar({ wallpaper, anchor, clockPlaced, busy, failed, onAnchor, onResetClock, onCancel, onDone, place }: Props) {
  const style = place ? { left: `${place.left}px`, top: `${place.top}px`, transform: 'none' } : undefined;
  return (
    <GlassSurface wallpaper={wallpaper} className="edit-bar" aria-label="Edit layout" style={style}>
      <span className={failed ? 'edit-status tone-crit' : 'edit-status'} role="status">
        {failed ? 'Didn’t go through' : 'Editing layout'}
      </span>
      <span className="edit-divider" aria-hidden="true" />
      <div className="edit-anchors" role="group" aria-label="Anchor">
        {anchorChoices.map(([id, name]) => (
          <button key={id} type="button" aria-pressed={anchor === id} onClick={() => onAnchor(id)}>
            {name}
          </button>
        ))}
      </div>
      {clockPlaced ? (
        <button type="button" className="edit-reset" onClick={onResetClock}>
          Reset clock
        </button>
      ) : null}
      <button type="button" className="edit-cancel" disabled={busy} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="edit-done" disabled={busy} onClick={onDone}>
        Done
      </button>
    </GlassSurface>
  );
}
