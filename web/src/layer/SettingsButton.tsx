import type { CSSProperties } from 'react';

interface Props {
  open: () => void;
  live: boolean;
  style?: CSSProperties;
}

export function SettingsButton({ open, live, style }: Props) {
  return (
    <button
      style={style}
      type="button"
      className={live ? 'desk-settings live' : 'desk-settings'}
      data-interactive="settings"
      aria-label="Settings"
      title="Settings"
      onClick={open}
    >
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" aria-hidden="true">
        <circle cx="12" cy="12" r="6.2" strokeWidth="2" />
        <path
          d="M12 2.5v2.6M12 18.9v2.6M2.5 12h2.6M18.9 12h2.6M5.3 5.3l1.8 1.8M16.9 16.9l1.8 1.8M5.3 18.7l1.8-1.8M16.9 7.1l1.8-1.8"
          strokeWidth="3"
          strokeLinecap="round"
        />
        <circle cx="12" cy="12" r="2.2" strokeWidth="1.8" />
      </svg>
    </button>
  );
}
