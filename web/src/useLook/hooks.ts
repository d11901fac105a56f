import { useEffect, useInsertionEffect, useState } from 'react';
import { inShell, invoke } from './bridge';
import { defaultLook, fallbackAgents, fallbackUsage } from './defaults';
import { subscribeThenGet } from './subscribe';

// The latest value of event; undefined until the first value arrives (callers
// show that as loading). Outside the shell: fallback, and nothing is subscribed.
export function useEventState(event, getter, fallback) {
  const shell = inShell();
  const [value, setValue] = useState(undefined);
  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      event,
      getter,
      (payload) => setValue(() => payload),
      (error) => console.error(`Reading ${event} failed:`, error),
    );
  }, [shell, event, getter]);
  return shell ? value : fallback;
}

// The current look, or null before the first one arrives.
export function useLook() {
  const shell = inShell();
  const [look, setLook] = useState(null);
  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      'look',
      'get_look',
      (payload) => setLook(() => payload),
      (error) => {
        console.error('Reading the look failed:', error);
        // Never let a failure replace a look that did arrive.
        setLook((current) => current ?? defaultLook);
      },
    );
  }, [shell]);
  return shell ? look : defaultLook;
}

export function useUsage() {
  return useEventState('usage', 'get_usage', fallbackUsage) ?? null;
}

export function useAgents() {
  return useEventState('agents', 'get_agents', fallbackAgents) ?? null;
}

// Sets the look's custom properties on the root before the page paints, so no
// frame shows the old colours. Properties are set, never removed.
export function useCssVars(vars) {
  useInsertionEffect(() => {
    if (!vars) return;
    const style = document.documentElement.style;
    for (const [name, value] of Object.entries(vars)) style.setProperty(name, String(value));
  }, [vars]);
}

function millisOf(now) {
  return now instanceof Date ? now.getTime() : Number(now);
}

function sinceMinute(now) {
  const d = now instanceof Date ? now : new Date(now);
  return d.getSeconds() * 1000 + d.getMilliseconds();
}

export function untilNextSecond(now) {
  const ms = millisOf(now) % 1000;
  return 1000 - (ms < 0 ? ms + 1000 : ms);
}

export function untilNextMinute(now) {
  return 60000 - sinceMinute(now);
}

export function untilNextHalfMinute(now) {
  return 30000 - (sinceMinute(now) % 30000);
}

// The current time, read again after nextDelay(now) milliseconds; a null
// nextDelay freezes it. Schedules must be stable functions (the ones above).
export function useNow(nextDelay) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    if (!nextDelay) return undefined;
    let timer = null;
    const read = () => {
      clearTimeout(timer);
      const time = new Date();
      setNow(time);
      timer = setTimeout(read, Math.max(0, nextDelay(time)));
    };
    // Timers are throttled while the page is hidden; catch up when it shows.
    const onVisibility = () => {
      if (document.visibilityState === 'visible') read();
    };
    read();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [nextDelay]);
  return now;
}

export function startEditing() {
  return invoke('set_editing', { on: true }).then(
    () => undefined,
    (error) => console.error('Starting edit mode failed:', error),
  );
}

export function openSettings() {
  return invoke('show_settings').then(
    () => undefined,
    (error) => console.error('Opening the settings failed:', error),
  );
}
