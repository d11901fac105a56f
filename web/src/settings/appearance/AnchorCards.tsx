import type { Anchor } from '../../useLook';
import { anchorChoices } from './choices';
import { Group } from './Group';

export interface AnchorCardsProps {
  readonly value: Anchor;
  readonly onChange: (value: Anchor) => void;
}

const HINT = 'On wide screens, keep the clock and rail inside a centred zone so they stay in view.';

export function AnchorCards({ value, onChange }: AnchorCardsProps) {
  return (
    <Group id="anchor" title="Anchor" hint={HINT}>
      <div className="anchors" role="radiogroup" aria-labelledby="anchor-title" aria-describedby="anchor-hint">
        {anchorChoices.map((choice) => {
          const id = `anchor-${choice.value}`;
          return (
            <label key={choice.value} className="anchor">
              <input
                id={id}
                type="radio"
                name="anchor"
                value={choice.value}
                checked={choice.value === value}
                aria-labelledby={`${id}-label`}
                aria-describedby={`${id}-description`}
                onChange={() => onChange(choice.value)}
              />
              <span className="anchor-band" aria-hidden="true">
                <span className="anchor-zone" style={{ left: `${choice.inset}%`, right: `${choice.inset}%` }} />
              </span>
              <span id={`${id}-label`} className="anchor-label">
                {choice.label}
              </span>
              <span id={`${id}-description`} className="anchor-description">
                {choice.description}
              </span>
            </label>
          );
        })}
      </div>
    </Group>
  );
}
