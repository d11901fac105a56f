import type { Zone } from '../useLook/layout';
import { focusZoneLabel } from './views/edit';

interface Props {
  zone: Zone;
  anchor: unknown;
}

// Covers the whole window in edit mode: the one area that takes the mouse.
export function EditGrid({ zone, anchor }: Props) {
  const label = focusZoneLabel(anchor, zone);
  return (
    <div className="edit-grid" data-interactive="edit" style={{ backgroundPosition: `${zone.left}px 0` }}>
      {label !== null ? (
        <div className="edit-zone" style={{ left: `${zone.left}px`, width: `${zone.width}px` }}>
          <span className="edit-zone-label">{label}</span>
        </div>
      ) : null}
    </div>
  );
}
