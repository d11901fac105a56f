import type { CardId } from '../useLook';
import { cardNames } from './views/edit';

interface Props {
  card: CardId;
  compact: boolean;
  onSize: (compact: boolean) => void;
}

const choices = [
  ['Full', false],
  ['Compact', true],
] as const;

export function SizePill({ card, compact, onSize }: Props) {
  const name = cardNames[card];
  return (
    <div className="size-pill" role="group" aria-label={`${name} size`}>
      {choices.map(([text, value]) => (
        <button
          key={text}
          type="button"
          aria-label={`${name} size: ${text}`}
          aria-pressed={compact === value}
          onClick={() => onSize(value)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
