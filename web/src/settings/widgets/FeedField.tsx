import { useState } from 'react';
import { checkFeedAddress } from './feed';
import { useDraftField, type DraftCheck } from './useDraftField';

export interface FeedFieldProps {
  readonly url: string;
  readonly onSave: (url: string) => void;
}

const shown = (url: string) => url;

function checkFeed(text: string): DraftCheck<string> {
  const checked = checkFeedAddress(text);
  return checked.ok ? { ok: true, value: checked.value, text: checked.value } : checked;
}

// The private calendar address is a secret of sorts: masked until asked for, and never logged.
export function FeedField({ url, onSave }: FeedFieldProps) {
  const field = useDraftField(url, shown, checkFeed, onSave);
  const [revealed, setRevealed] = useState(false);
  return (
    <div className="field feed-field">
      <div className="field-head">
        <label htmlFor="ics-url">Calendar feed (ICS)</label>
        <span className="feed-state">{url ? 'Set' : 'Not set'}</span>
      </div>
      <div className="feed-row">
        <input
          id="ics-url"
          type={revealed ? 'text' : 'password'}
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
          placeholder="https://calendar.example.com/ical/you%40example.com/private-0a1b2c3d/basic.ics"
          value={field.text}
          aria-invalid={field.error !== null}
          aria-describedby="ics-url-error ics-url-hint"
          onChange={field.onChange}
          onBlur={field.onBlur}
          onKeyDown={field.onKeyDown}
        />
        <button
          type="button"
          className="button feed-reveal"
          aria-label={revealed ? 'Hide address' : 'Show address'}
          onClick={() => setRevealed(!revealed)}
        >
          {revealed ? 'Hide' : 'Show'}
        </button>
      </div>
      <p id="ics-url-error" className="field-error" aria-live="polite">
        {field.error}
      </p>
      <p id="ics-url-hint" className="hint">
        The private address from Google, Outlook or iCloud. It stays on this PC and is only used to fetch the feed.
      </p>
    </div>
  );
}
