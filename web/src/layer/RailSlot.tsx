import type { CSSProperties, ReactNode } from 'react';
import { setCompact, slotShift } from '../useLook';
import type { CardId, Settings } from '../useLook';
import { SizePill } from './SizePill';
import type { RailDrag } from './views/edit';

interface Props {
  card: CardId;
  drag: RailDrag | null;
  // Where the slot stands among the rail's columns (from the rail's top right corner); null in
  // the one list.
  place: { top: number; right: number } | null;
  editing: boolean;
  compactCards: readonly CardId[];
  onDraft: (patch: Partial<Settings>) => void;
  children: ReactNode;
}

function shiftOf(card: CardId, drag: RailDrag | null, columns: boolean): { offset: number; dragged: boolean } {
  const index = drag ? drag.cards.indexOf(card) : -1;
  if (!drag || index < 0) return { offset: 0, dragged: false };
  if (index === drag.from) return { offset: drag.dy, dragged: true };
  // Among columns the others already stand where the drop would put them.
  return { offset: columns ? 0 : slotShift(index, drag.from, drag.to, drag.size), dragged: false };
}

function styleOf(place: Props['place'], offset: number, dx: number): CSSProperties | undefined {
  const transform = offset !== 0 || dx !== 0 ? { transform: place ? `translate(${dx}px, ${offset}px)` : `translateY(${offset}px)` } : {};
  if (place) return { top: `${place.top}px`, right: `${place.right}px`, ...transform };
  return offset !== 0 ? transform : undefined;
}

// One card of the rail; a card that draws nothing leaves the slot undisplayed, pill and all.
export function RailSlot({ card, drag, place, editing, compactCards, onDraft, children }: Props) {
  const { offset, dragged } = shiftOf(card, drag, place !== null);
  const style = styleOf(place, offset, dragged && place && drag ? drag.dx : 0);
  return (
    <div className={dragged ? 'rail-slot dragged' : 'rail-slot'} data-card={card} style={style}>
      <div className="rail-card">{children}</div>
      {editing ? (
        <SizePill
          card={card}
          compact={compactCards.includes(card)}
          onSize={(compact) => onDraft({ compactCards: setCompact(compactCards, card, compact) })}
        />
      ) : null}
    </div>
  );
}
