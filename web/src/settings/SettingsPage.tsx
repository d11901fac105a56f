import type { ComponentType, KeyboardEvent, ReactNode } from 'react';
import { AboutSection } from './sections/AboutSection';
import { AppearanceSection } from './sections/AppearanceSection';
import { ClaudeSection } from './sections/ClaudeSection';
import { LayoutSection } from './sections/LayoutSection';
import type { SectionProps } from './sections/props';
import { WidgetsSection } from './sections/WidgetsSection';
import { useSettingsStore } from './storeHook';
import { navTarget, sectionInfo, sections, useSection, type SectionId } from './useSection';

const content: Record<SectionId, ComponentType<SectionProps>> = {
  widgets: WidgetsSection,
  appearance: AppearanceSection,
  layout: LayoutSection,
  claude: ClaudeSection,
  about: AboutSection,
};

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      className="nav-icon"
      width="18"
      height="18"
      viewBox="0 0 18 18"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

const icons: Record<SectionId, ReactNode> = {
  widgets: (
    <Icon>
      <rect x="2.5" y="2.5" width="5.5" height="5.5" rx="1.5" />
      <rect x="10" y="2.5" width="5.5" height="5.5" rx="1.5" />
      <rect x="2.5" y="10" width="5.5" height="5.5" rx="1.5" />
      <rect x="10" y="10" width="5.5" height="5.5" rx="1.5" />
    </Icon>
  ),
  appearance: (
    <Icon>
      <circle cx="9" cy="9" r="6.5" />
      <path d="M9 2.5v13" />
      <path d="M9 2.5a6.5 6.5 0 0 1 0 13Z" fill="currentColor" />
    </Icon>
  ),
  layout: (
    <Icon>
      <rect x="2" y="3" width="14" height="12" rx="2" />
      <path d="M11 3v12M11 9h5" />
    </Icon>
  ),
  claude: (
    <Icon>
      <path d="M9 2v14M2 9h14M4 4l10 10M14 4 4 14" />
    </Icon>
  ),
  about: (
    <Icon>
      <circle cx="9" cy="9" r="6.5" />
      <path d="M9 8.25v4.25" />
      <circle cx="9" cy="5.75" r="0.5" fill="currentColor" />
    </Icon>
  ),
};

export function SettingsPage() {
  const { state, update, reset, retry } = useSettingsStore();
  const { section, pick, heading, pane } = useSection();
  const info = sectionInfo(section);
  const Section = content[section];
  const ready = state.status === 'ready';

  const onNavKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const target = navTarget(event, index, sections.length);
    if (target === null) return;
    event.preventDefault();
    const items = event.currentTarget.parentElement?.querySelectorAll<HTMLButtonElement>('[data-section]');
    items?.[target]?.focus();
  };

  return (
    <div className="settings" data-status={state.status}>
      <nav className="nav" aria-label="Settings sections">
        <div className="brand">
          <span className="brand-name">Mirevane</span>
          <span className="brand-sub">Settings</span>
        </div>
        {sections.map((item, index) => (
          <button
            key={item.id}
            type="button"
            className="nav-item"
            data-section={item.id}
            aria-current={item.id === section ? 'page' : undefined}
            onClick={() => pick(item.id)}
            onKeyDown={(event) => onNavKey(event, index)}
          >
            {icons[item.id]}
            <span>{item.label}</span>
          </button>
        ))}
      </nav>
      <div className="pane" ref={pane}>
        <main className="main" aria-busy={state.status === 'loading'}>
          <header className="pane-header">
            <h1 ref={heading} tabIndex={-1}>
              {info.label}
            </h1>
            <p className="lede">{info.description}</p>
          </header>
          {state.status === 'failed' ? (
            <div className="group load-failed" role="alert">
              <h2 className="group-title">Couldn’t load your settings</h2>
              <p className="hint">Mirevane didn’t answer, so nothing has changed: your settings are as you left them.</p>
              <div>
                <button type="button" className="button" onClick={retry}>
                  Try again
                </button>
              </div>
            </div>
          ) : null}
          {ready ? (
            <div className="section" data-section-content={section}>
              <Section
                settings={state.settings}
                systemTheme={state.systemTheme}
                sunTheme={state.sunTheme}
                update={update}
              />
            </div>
          ) : null}
        </main>
        {ready ? (
          <footer className="footer">
            <p className="notice" role="status" data-kind={state.notice?.kind}>
              {state.notice?.text}
            </p>
            <button type="button" className="button" onClick={reset}>
              Reset to defaults
            </button>
          </footer>
        ) : null}
      </div>
    </div>
  );
}
