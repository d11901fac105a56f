import { useEffect, useInsertionEffect, useState } from 'react';
import { inShell, invoke } from './bridge';
import { defaultLook, fallbackAgents, fallbackUsage } from './defaults';
import { subscribeThenGet } from './subscribe';
import type { Agents, Look, Usage } from './types';
import { getterOf, type Command, type EventName } from './wire';

// The latest value of event; undefined until the first value arrives (callers
// show that as loading). Outside the shell: fallback, and nothing is subscribed.
// The payload's type is the caller's word: the core's serialisers are its source.
export function useEventState<T>(event: EventName, getter: Command | null, fallback: T): T | undefined {
  const shell = inShell();
  const [value, setValue] = useState<T | undefined>(undefined);
  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      event,
      getter,
      (payload) => setValue(() => payload as T),
      (error) => console.error(`Reading ${event} failed:`, error),
    );
  }, [shell, event, getter]);
  return shell ? value : fallback;
}

// The current look, or null before the first one arrives.
export function useLook(): Readonly<Look> | null {
  const shell = inShell();
  const [look, setLook] = useState<Readonly<Look> | null>(null);
  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      'look',
      getterOf('look'),
      (payload) => setLook(() => payload as Look),
      (error) => {
        console.error('Reading the look failed:', error);
        // Never let a failure replace a look that did arrive.
        setLook((current) => current ?? defaultLook);
      },
    );
  }, [shell]);
  return shell ? look : defaultLook;
}

export function useUsage(): Readonly<Usage> | null {
  return useEventState<Readonly<Usage>>('usage', getterOf('usage'), fallbackUsage) ?? null;
}

export function useAgents(): Readonly<Agents> | null {
  return useEventState<Readonly<Agents>>('agents', getterOf('agents'), fallbackAgents) ?? null;
}

// Sets the look's custom properties on the root before the page paints, so no
// frame shows the old colours. Properties are set, never removed.
export function useCssVars(vars: Readonly<Record<string, string | number>> | null | undefined): void {
  useInsertionEffect(() => {
    if (!vars) return;
    const style = document.documentElement.style;
    for (const [name, value] of Object.entries(vars)) style.setProperty(name, String(value));
  }, [vars]);
}

function millisOf(now: Date | number): number {
  return now instanceof Date ? now.getTime() : Number(now);
}

function sinceMinute(now: Date | number): number {
  const d = now instanceof Date ? now : new Date(now);
  return d.getSeconds() * 1000 + d.getMilliseconds();
}

export function untilNextSecond(now: Date | number): number {
  const ms = millisOf(now) % 1000;
  return 1000 - (ms < 0 ? ms + 1000 : ms);
}

export function untilNextMinute(now: Date | number): number {
  return 60000 - sinceMinute(now);
}

export function untilNextHalfMinute(now: Date | number): number {
  return 30000 - (sinceMinute(now) % 30000);
}

// The current time, read again after nextDelay(now) milliseconds; a null
// nextDelay freezes it. Schedules must be stable functions (the ones above).
export function useNow(nextDelay: ((now: Date) => number) | null | undefined): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    if (!nextDelay) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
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

export function startEditing(): Promise<void> {
  return invoke('set_editing', { on: true }).then(
    () => undefined,
    (error) => console.error('Starting edit mode failed:', error),
  );
}

export function openSettings(): Promise<void> {
  return invoke('show_settings').then(
    () => undefined,
    (error) => console.error('Opening the settings failed:', error),
  );
}
