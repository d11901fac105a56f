import type { CSSProperties, ReactNode } from 'react';
import { setCompact, slotShift } from '../useLook';
import type { CardId, Settings } from '../useLook';
import { SizePill } from './SizePill';
import type { RailDrag } from './views/edit';

interface Props {
  card: CardId;
  drag: RailDrag | null;
  editing: boolean;
  compactCards: readonly CardId[];
  onDraft: (patch: Partial<Settings>) => void;
  children: ReactNode;
}

function shiftOf(card: CardId, drag: RailDrag | null): { offset: number; dragged: boolean } {
  const index = drag ? drag.cards.indexOf(card) : -1;
  if (!drag || index < 0) return { offset: 0, dragged: false };
  if (index === drag.from) return { offset: drag.dy, dragged: true };
  return { offset: slotShift(index, drag.from, drag.to, drag.size), dragged: false };
}

// One card of the rail; a card that draws nothing leaves the slot undisplayed, pill and all.
export function RailSlot({ card, drag, editing, compactCards, onDraft, children }: Props) {
  const { offset, dragged } = shiftOf(card, drag);
  const style: CSSProperties | undefined = offset !== 0 ? { transform: `translateY(${offset}px)` } : undefined;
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
