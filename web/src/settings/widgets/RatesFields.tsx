import {
  changeBase,
  currencyChoices,
  currencyLabel,
  normaliseQuotes,
  quoteOptions,
  quoteSlotEnabled,
  setQuote,
  type Settings,
} from '../../useLook';
import { AmountField } from './AmountField';

export interface RatesFieldsProps {
  readonly base: string;
  readonly quotes: readonly string[];
  readonly amount: number;
  readonly update: (patch: Partial<Settings>) => void;
}

const SLOTS = [0, 1, 2] as const;

export function RatesFields({ base, quotes, amount, update }: RatesFieldsProps) {
  const shown = normaliseQuotes(base, quotes);
  return (
    <>
      <div className="group rates">
        <div className="rates-row">
          <div className="field rates-base">
            <label htmlFor="rates-base">Base currency</label>
            <select id="rates-base" value={base} onChange={(e) => update(changeBase(base, quotes, e.currentTarget.value))}>
              {currencyChoices(base).map((c) => (
                <option key={c.code} value={c.code}>
                  {currencyLabel(c)}
                </option>
              ))}
            </select>
          </div>
          <AmountField amount={amount} describedBy="rates-hint" onSave={(value) => update({ ratesAmount: value })} />
        </div>
        <p id="rates-hint" className="hint">
          Only kept on this PC; rates are fetched for 1 unit and multiplied here.
        </p>
      </div>
      <div className="group rates-quotes" role="group" aria-labelledby="rates-quotes-title">
        <span id="rates-quotes-title" className="field-label">
          Compare with
        </span>
        <div className="quote-grid">
          {SLOTS.map((slot) => (
            <div key={slot} className="field">
              <label htmlFor={`rates-quote-${slot}`}>{`Currency ${slot + 1}`}</label>
              <select
                id={`rates-quote-${slot}`}
                value={shown[slot] ?? ''}
                disabled={!quoteSlotEnabled(shown, slot)}
                onChange={(e) => update({ ratesQuotes: setQuote(base, quotes, slot, e.currentTarget.value || null) })}
              >
                <option value="">None</option>
                {quoteOptions(base, shown, slot).map((option) => (
                  <option key={option.code} value={option.code} disabled={option.disabled}>
                    {option.label}
                  </option>
                ))}
              </select>
            </div>
          ))}
        </div>
      </div>
    </>
  );
}
