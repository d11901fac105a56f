import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { setBridge } from './bridge';
import { defaultLook, fallbackAgents, fallbackUsage } from './defaults';
import {
  openSettings,
  startEditing,
  untilNextHalfMinute,
  untilNextMinute,
  untilNextSecond,
  useAgents,
  useCssVars,
  useEventState,
  useLook,
  useNow,
  useUsage,
} from './hooks';
import { fakeBridgeEachTest, flush } from './testing/fakeBridge';
import type { LightOrDark } from './types';
import type { EventName } from './wire';

const bridge = fakeBridgeEachTest();
let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

const settle = () => act(flush);
const aLook = (systemTheme: LightOrDark) => ({ ...defaultLook, systemTheme });

describe('useEventState', () => {
  it('starts unset, takes the getter answer, then every push', async () => {
    const { result } = renderHook(() => useEventState('usage', 'get_usage', null));
    expect(result.current).toBeUndefined();
    await settle();
    bridge.answer('get_usage', { title: 'First' });
    await settle();
    expect(result.current).toEqual({ title: 'First' });
    act(() => bridge.emit('usage', null));
    expect(result.current).toBeNull();
  });

  it('keeps a push over a getter answer that comes after it', async () => {
    const { result } = renderHook(() => useEventState('agents', 'get_agents', null));
    await settle();
    act(() => bridge.emit('agents', { level: 40 }));
    bridge.answer('get_agents', { level: 10 });
    await settle();
    expect(result.current).toEqual({ level: 40 });
  });

  it('logs a failure and keeps the value it had', async () => {
    const { result } = renderHook(() => useEventState('usage', 'get_usage', null));
    await settle();
    act(() => bridge.emit('usage', { cpu: 3 }));
    bridge.fail('get_usage', new Error('gone'));
    await settle();
    expect(result.current).toEqual({ cpu: 3 });
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  it('renews the subscription when the event changes and ends it on unmount', async () => {
    const { rerender, unmount } = renderHook(({ event }: { event: EventName }) => useEventState(event, null, null), {
      initialProps: { event: 'usage' },
    });
    await settle();
    expect(bridge.listenerCount('usage')).toBe(1);
    rerender({ event: 'agents' });
    await settle();
    expect(bridge.listenerCount('usage')).toBe(0);
    expect(bridge.listenerCount('agents')).toBe(1);
    unmount();
    expect(bridge.unlistened).toEqual(['usage', 'agents']);
  });

  it('drops what arrives after unmounting', async () => {
    const { result, unmount } = renderHook(() => useEventState('agents', 'get_agents', null));
    await settle();
    unmount();
    bridge.answer('get_agents', { state: 'ok' });
    await settle();
    expect(result.current).toBeUndefined();
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('answers the fallback outside the shell and subscribes to nothing', async () => {
    setBridge(null);
    const fallback = { level: 0, muted: false, available: false };
    const { result } = renderHook(() => useEventState('agents', 'get_agents', fallback));
    await settle();
    expect(result.current).toBe(fallback);
    expect(bridge.calls).toEqual([]);
  });
});

describe('useLook', () => {
  it('is null until the first look, then follows pushes', async () => {
    const { result } = renderHook(() => useLook());
    expect(result.current).toBeNull();
    await settle();
    expect(bridge.commands()).toEqual(['get_look']);
    bridge.answer('get_look', aLook('light'));
    await settle();
    expect(result.current?.systemTheme).toBe('light');
    act(() => bridge.emit('look', aLook('dark')));
    expect(result.current?.systemTheme).toBe('dark');
  });

  it('falls back to the default look when the first look fails', async () => {
    const { result } = renderHook(() => useLook());
    await settle();
    bridge.fail('get_look', new Error('state store is not registered'));
    await settle();
    expect(result.current).toBe(defaultLook);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  it('keeps a look that arrived when the getter fails later', async () => {
    const { result } = renderHook(() => useLook());
    await settle();
    act(() => bridge.emit('look', aLook('light')));
    bridge.fail('get_look', new Error('late failure'));
    await settle();
    expect(result.current?.systemTheme).toBe('light');
  });

  it('answers the default look at once outside the shell', () => {
    setBridge(null);
    const { result } = renderHook(() => useLook());
    expect(result.current).toBe(defaultLook);
  });
});

describe('useUsage and useAgents', () => {
  it('are null while unset and then the payload', async () => {
    const { result } = renderHook(() => [useUsage(), useAgents()]);
    expect(result.current).toEqual([null, null]);
    await settle();
    bridge.answer('get_usage', { state: 'loading' });
    bridge.answer('get_agents', { enabled: true, sessions: [] });
    await settle();
    expect(result.current).toEqual([{ state: 'loading' }, { enabled: true, sessions: [] }]);
  });

  it('show their off payloads outside the shell', () => {
    setBridge(null);
    const { result } = renderHook(() => [useUsage(), useAgents()]);
    expect(result.current).toEqual([fallbackUsage, fallbackAgents]);
  });
});

describe('useCssVars', () => {
  it('sets the properties on the root and never removes them', () => {
    const style = document.documentElement.style;
    const { rerender } = renderHook(({ vars }: { vars: Record<string, string> | null }) => useCssVars(vars), {
      initialProps: { vars: { '--ink': '#F4F2F7', '--spacing': '16px' } as Record<string, string> | null },
    });
    expect(style.getPropertyValue('--ink')).toBe('#F4F2F7');
    rerender({ vars: { '--spacing': '40px' } });
    expect(style.getPropertyValue('--spacing')).toBe('40px');
    expect(style.getPropertyValue('--ink')).toBe('#F4F2F7');
    rerender({ vars: null });
    expect(style.getPropertyValue('--spacing')).toBe('40px');
  });
});

describe('schedules', () => {
  it.each([
    [new Date(2025, 0, 1, 10, 0, 0, 0), 1000, 60000, 30000],
    [new Date(2025, 0, 1, 10, 0, 12, 250), 750, 47750, 17750],
    [new Date(2025, 0, 1, 10, 0, 30, 0), 1000, 30000, 30000],
    [new Date(2025, 0, 1, 10, 0, 59, 999), 1, 1, 1],
  ])('%s', (now, second, minute, halfMinute) => {
    expect(untilNextSecond(now)).toBe(second);
    expect(untilNextMinute(now)).toBe(minute);
    expect(untilNextHalfMinute(now)).toBe(halfMinute);
  });
});

describe('useNow', () => {
  it('reads the clock on the schedule', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2025, 0, 1, 10, 0, 12, 250));
    const { result } = renderHook(() => useNow(untilNextMinute));
    expect(result.current.getSeconds()).toBe(12);
    act(() => vi.advanceTimersByTime(47749));
    expect(result.current.getMinutes()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect([result.current.getMinutes(), result.current.getSeconds()]).toEqual([1, 0]);
    act(() => vi.advanceTimersByTime(60000));
    expect(result.current.getMinutes()).toBe(2);
  });

  it('stays frozen without a schedule and reads at once when one is given', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2025, 0, 1, 10, 0, 0));
    const { result, rerender } = renderHook(({ next }: { next: ((now: Date) => number) | null }) => useNow(next), {
      initialProps: { next: null as ((now: Date) => number) | null },
    });
    act(() => vi.advanceTimersByTime(120000));
    expect(result.current.getMinutes()).toBe(0);
    rerender({ next: untilNextSecond });
    expect(result.current.getMinutes()).toBe(2);
    rerender({ next: null });
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current.getSeconds()).toBe(0);
  });

  it('reads at once when the page becomes visible again', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2025, 0, 1, 10, 0, 0));
    const { result } = renderHook(() => useNow(untilNextMinute));
    // The timer is throttled away while hidden; the clock moves on.
    vi.setSystemTime(new Date(2025, 0, 1, 10, 7, 30));
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(result.current.getMinutes()).toBe(7);
    // The old wait was cancelled: the next reading comes 30 s later, not at 10:01.
    act(() => vi.advanceTimersByTime(29999));
    expect(result.current.getSeconds()).toBe(30);
  });

  it('stops reading after unmounting', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const { unmount } = renderHook(() => useNow(untilNextSecond));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('command shorthands', () => {
  it('invoke their commands and log a rejection', async () => {
    bridge.respond('set_editing', true);
    bridge.refuseAlways('show_settings', new Error('no settings window'));
    await startEditing();
    await expect(openSettings()).resolves.toBeUndefined();
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([['set_editing', { on: true }], ['show_settings', {}]]);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});
