import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { setCompact, type CardId } from '../../useLook';
import { SwitchRow } from '../controls';
import { cardMeta, moveOnRail } from './cards';

export interface RailListProps {
  readonly labelledBy: string;
  // Every card, in rail order.
  readonly order: readonly CardId[];
  readonly compactCards: readonly CardId[];
  readonly isOn: (card: CardId) => boolean;
  readonly hint: (card: CardId) => ReactNode;
  readonly onSwitch: (card: CardId, on: boolean) => void;
  readonly onOrder: (order: CardId[]) => void;
  readonly onCompact: (compactCards: CardId[]) => void;
}

function Chevron({ up }: { readonly up: boolean }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        d={up ? 'M6 15l6-6 6 6' : 'M6 9l6 6 6-6'}
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function RailList({ labelledBy, order, compactCards, isOn, hint, onSwitch, onOrder, onCompact }: RailListProps) {
  const [announcement, setAnnouncement] = useState('');
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const focusAfterMove = useRef<string | null>(null);

  // Reordering the rows can take the focus from the pressed button; give it back.
  useLayoutEffect(() => {
    const id = focusAfterMove.current;
    focusAfterMove.current = null;
    if (id) buttons.current.get(id)?.focus();
  }, [order]);

  const move = (card: CardId, by: -1 | 1, buttonId: string) => {
    const moved = moveOnRail(order, card, by);
    if (!moved) return;
    focusAfterMove.current = buttonId;
    setAnnouncement(moved.announcement);
    onOrder(moved.order);
  };

  const moveButton = (card: CardId, up: boolean, disabled: boolean) => {
    const id = `move-${card}-${up ? 'up' : 'down'}`;
    const label = `Move ${cardMeta[card].name} ${up ? 'up' : 'down'}`;
    return (
      <button
        ref={(element) => {
          if (element) buttons.current.set(id, element);
          else buttons.current.delete(id);
        }}
        id={id}
        type="button"
        className="move-card"
        data-card={card}
        aria-label={label}
        title={label}
        aria-disabled={disabled}
        onClick={() => {
          if (!disabled) move(card, up ? -1 : 1, id);
        }}
      >
        <Chevron up={up} />
      </button>
    );
  };

  return (
    <>
      <ul className="rail-list" aria-labelledby={labelledBy}>
        {order.map((card, index) => {
          const meta = cardMeta[card];
          const compact = compactCards.includes(card);
          return (
            <li key={card} className="rail-row" data-card={card}>
              <SwitchRow
                id={meta.id}
                label={meta.name}
                description={hint(card)}
                checked={isOn(card)}
                onChange={(on) => onSwitch(card, on)}
              >
                <div className="rail-controls">
                  {moveButton(card, true, index === 0)}
                  {moveButton(card, false, index === order.length - 1)}
                  <button
                    id={`compact-${card}`}
                    type="button"
                    className="compact-toggle"
                    aria-label={`${meta.name} size: Compact`}
                    aria-pressed={compact}
                    aria-describedby={`compact-${card}-hint`}
                    title={meta.compactHint}
                    onClick={() => onCompact(setCompact(compactCards, card, !compact))}
                  >
                    <span className="compact-chip" aria-hidden="true">
                      Compact
                    </span>
                  </button>
                  <span id={`compact-${card}-hint`} className="visually-hidden">
                    {meta.compactHint}
                  </span>
                </div>
              </SwitchRow>
            </li>
          );
        })}
      </ul>
      <p className="visually-hidden" role="status">
        {announcement}
      </p>
    </>
  );
}
