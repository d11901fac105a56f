import { amountText, parseAmount } from '../../useLook';
import { useDraftField, type DraftCheck } from './useDraftField';

export interface AmountFieldProps {
  readonly amount: number;
  readonly describedBy?: string;
  readonly onSave: (amount: number) => void;
}

function checkAmount(text: string): DraftCheck<number> {
  const parsed = parseAmount(text);
  return parsed.error === null
    ? { ok: true, value: parsed.value, text: amountText(parsed.value) }
    : { ok: false, error: parsed.error };
}

export function AmountField({ amount, describedBy, onSave }: AmountFieldProps) {
  const field = useDraftField(amount, amountText, checkAmount, onSave);
  const errorId = 'rates-amount-error';
  return (
    <div className="field amount-field">
      <label htmlFor="rates-amount">Amount</label>
      <input
        id="rates-amount"
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        value={field.text}
        aria-invalid={field.error !== null}
        aria-describedby={[errorId, describedBy].filter(Boolean).join(' ')}
        onChange={field.onChange}
        onBlur={field.onBlur}
        onKeyDown={field.onKeyDown}
      />
      <p id={errorId} className="field-error" aria-live="polite">
        {field.error}
      </p>
    </div>
  );
}
