export interface SegmentedChoice<T extends string> {
  readonly value: T;
  readonly label: string;
  readonly describedBy?: string;
}

export interface SegmentedProps<T extends string> {
  readonly labelledBy: string;
  readonly choices: readonly SegmentedChoice<T>[];
  readonly value: T;
  readonly onChange: (value: T) => void;
}

// A row of buttons of which the current value's one is pressed.
export function Segmented<T extends string>({ labelledBy, choices, value, onChange }: SegmentedProps<T>) {
  return (
    <div className="segmented" role="group" aria-labelledby={labelledBy}>
      {choices.map((choice) => (
        <button
          key={choice.value}
          type="button"
          className="segment"
          aria-pressed={choice.value === value}
          aria-describedby={choice.describedBy}
          onClick={() => onChange(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}
