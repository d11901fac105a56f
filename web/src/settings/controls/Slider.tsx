export interface SliderProps {
  readonly id: string;
  readonly label: string;
  readonly min: number;
  readonly max: number;
  readonly step?: number;
  readonly unit: string;
  readonly value: number;
  readonly description?: string;
  readonly onChange: (value: number) => void;
}

export function Slider({ id, label, min, max, step = 1, unit, value, description, onChange }: SliderProps) {
  const text = `${value}${unit}`;
  const hint = description ? `${id}-hint` : undefined;
  return (
    <div className="slider">
      <div className="slider-head">
        <label htmlFor={id}>{label}</label>
        {/* The input carries the same text for assistive technology. */}
        <span className="slider-value" aria-hidden="true">
          {text}
        </span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-valuetext={text}
        aria-describedby={hint}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
      {description ? (
        <p id={hint} className="hint">
          {description}
        </p>
      ) : null}
    </div>
  );
}
