import { useEffect, useRef, useState } from 'react';
import { formatAgo, getterOf, invoke, untilNextHalfMinute, useEventState, useNow } from '../../useLook';
import type { Updates } from '../../useLook';
import { SwitchRow } from '../controls';
import type { SectionProps } from './props';

type UpdatesView = Omit<Updates, 'version'> & { readonly version: string | null };

const fallbackUpdates: Updates = { version: 'dev', status: 'idle', available: null, checkedAt: null, failed: null };
// Until the first payload: no version to name, nothing going on.
const unknownUpdates: UpdatesView = { ...fallbackUpdates, version: null };

// A status the page set itself, shown until the payload it was set on is replaced.
interface LocalStatus {
  readonly on: Readonly<Updates> | undefined;
  readonly status: 'checking' | 'error';
  readonly failed: Updates['failed'];
}

export function shownUpdates(
  payload: Readonly<UpdatesView>,
  local: LocalStatus | null,
  seen: Readonly<Updates> | undefined,
): UpdatesView {
  if (!local || local.on !== seen) return payload;
  return { ...payload, status: local.status, failed: local.failed };
}

export function updateStatusText(view: Readonly<UpdatesView>, now: number): string {
  switch (view.status) {
    case 'checking':
      return 'Checking…';
    case 'upToDate':
      return view.checkedAt == null ? 'Up to date' : `Up to date · checked ${formatAgo(now - view.checkedAt)}`;
    case 'ready':
      return view.available ? `Version ${view.available} is ready` : 'An update is ready';
    case 'error':
      return view.failed === 'install' ? 'Couldn’t install the update.' : 'Couldn’t check for updates.';
    default:
      return '';
  }
}

export function AboutSection({ settings, update }: SectionProps) {
  const heard = useEventState<Readonly<Updates>>('updates', getterOf('updates'), fallbackUpdates);
  const [local, setLocal] = useState<LocalStatus | null>(null);
  // A refusal is tied to the payload showing when it comes back, not when the button was pressed.
  const latest = useRef(heard);
  useEffect(() => {
    latest.current = heard;
  }, [heard]);

  const view = shownUpdates(heard ?? unknownUpdates, local, heard);
  const now = useNow(view.status === 'upToDate' && view.checkedAt != null ? untilNextHalfMinute : null);

  const refused = (failed: 'check' | 'install') => (error: unknown) => {
    console.error(failed === 'install' ? 'Installing the update failed:' : 'Checking for updates failed:', String(error));
    setLocal({ on: latest.current, status: 'error', failed });
  };
  const check = () => {
    setLocal({ on: heard, status: 'checking', failed: null });
    invoke('check_updates').catch(refused('check'));
  };
  const install = () => {
    invoke('install_update').catch(refused('install'));
  };

  const text = updateStatusText(view, now.getTime());
  return (
    <>
      <div className="group about">
        <h2 className="group-title">Mirevane</h2>
        <p className="about-version">{view.version == null ? '' : `Version ${view.version}`}</p>
        <p className="about-status" data-status={view.status} aria-live="polite">
          {text}
        </p>
        <div>
          {view.status === 'checking' ? (
            <button type="button" className="button" disabled>
              Checking…
            </button>
          ) : view.status === 'ready' ? (
            <button type="button" className="button" onClick={install}>
              Restart to update
            </button>
          ) : (
            <button type="button" className="button" onClick={check}>
              Check for updates
            </button>
          )}
        </div>
      </div>
      <SwitchRow
        id="auto-update"
        label="Update automatically"
        description="Checks a minute after start and every 6 hours (30 minutes after a failed check), downloads in the background, and waits for you to restart."
        checked={settings.autoUpdate}
        onChange={(on) => update({ autoUpdate: on })}
      />
    </>
  );
}
