import type { ReactNode } from 'react';

export interface Swatch<T extends string> {
  readonly value: T;
  readonly name: string;
}

export interface SwatchesProps<T extends string> {
  readonly labelledBy: string;
  readonly swatches: readonly Swatch<T>[];
  readonly value: T;
  readonly onChange: (value: T) => void;
  readonly children?: ReactNode;
}

// Round colour buttons; the "auto" one carries a letter, since it has no colour of its own.
export function Swatches<T extends string>({ labelledBy, swatches, value, onChange, children }: SwatchesProps<T>) {
  return (
    <div className="swatches" role="group" aria-labelledby={labelledBy}>
      {swatches.map((swatch) => (
        <button
          key={swatch.value}
          type="button"
          className="swatch"
          aria-label={swatch.name}
          title={swatch.name}
          aria-pressed={swatch.value === value}
          onClick={() => onChange(swatch.value)}
        >
          {swatch.value === 'auto' ? (
            <span className="swatch-dot swatch-auto" aria-hidden="true">
              A
            </span>
          ) : (
            <span className="swatch-dot" aria-hidden="true" style={{ background: swatch.value }} />
          )}
        </button>
      ))}
      {children}
    </div>
  );
}
