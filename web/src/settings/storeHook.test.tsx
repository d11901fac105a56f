import { describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { setBridge } from '../useLook/bridge';
import { fakeBridgeEachTest, flush } from '../useLook/testing/fakeBridge';
import { defaultSettings } from '../useLook';
import type { Look, Settings } from '../useLook';
import { notices } from './store';
import { useSettingsStore } from './storeHook';

const bridge = fakeBridgeEachTest();

const secret = 'https://calendar.example/private/abc123/basic.ics';
const S0: Settings = { ...defaultSettings, icsUrl: secret };
const look = (patch: Partial<Settings> = {}): Look => ({ settings: { ...S0, ...patch }, systemTheme: 'dark', sunTheme: null });
const sentRecord = (index: number) => (bridge.calls[index].args as { settings: Settings }).settings;

async function loaded() {
  const hook = renderHook(() => useSettingsStore());
  await act(flush);
  bridge.answer('get_look', look());
  await act(flush);
  return hook;
}

describe('useSettingsStore', () => {
  it('subscribes first, then reads the look', async () => {
    const { result } = await loaded();
    expect(bridge.commands()).toEqual(['get_look']);
    expect(bridge.listenerCount('look')).toBe(1);
    expect(result.current.state.status).toBe('ready');
    expect(result.current.state.settings).toEqual(S0);
  });

  it('shows a failure to load, and tries again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useSettingsStore());
    await act(flush);
    bridge.fail('get_look', new Error('gone'));
    await act(flush);
    expect(result.current.state.status).toBe('failed');
    expect(error).toHaveBeenCalled();
    act(() => result.current.retry());
    expect(result.current.state.status).toBe('loading');
    await act(flush);
    expect(bridge.listenerCount('look')).toBe(1);
    bridge.answer('get_look', look({ blur: 3 }));
    await act(flush);
    expect(result.current.state.status).toBe('ready');
    expect(result.current.state.settings.blur).toBe(3);
  });

  it('sends the whole record and settles on the answer', async () => {
    const { result } = await loaded();
    act(() => result.current.update({ claudeAgents: true }));
    expect(result.current.state.settings.claudeAgents).toBe(true);
    expect(sentRecord(1)).toEqual({ ...S0, claudeAgents: true });
    bridge.emit('look', look({ claudeAgents: false }));
    await act(flush);
    expect(result.current.state.settings.claudeAgents).toBe(true);
    bridge.answer('set_settings', look({ claudeAgents: false }));
    await act(flush);
    expect(result.current.state.settings.claudeAgents).toBe(false);
    expect(result.current.state.notice).toEqual(notices.hooks);
  });

  it('resets through its own command, keeping Windows startup', async () => {
    const { result } = await loaded();
    act(() => result.current.update({ startWithWindows: !defaultSettings.startWithWindows }));
    bridge.answer('set_settings', look({ startWithWindows: !defaultSettings.startWithWindows }));
    await act(flush);
    act(() => result.current.reset());
    expect(bridge.commands().at(-1)).toBe('reset_settings');
    expect(result.current.state.settings).toEqual({ ...defaultSettings, startWithWindows: !defaultSettings.startWithWindows });
    expect(result.current.state.notice).toEqual(notices.reset);
  });

  it('logs a refusal without the record', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = await loaded();
    act(() => result.current.update({ blur: 7 }));
    bridge.fail('set_settings', new Error('The settings were refused.'));
    await act(flush);
    expect(result.current.state.notice).toEqual(notices.rejected);
    expect(result.current.state.settings).toEqual(S0);
    expect(error).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(error.mock.calls)).not.toContain('abc123');
  });

  it('keeps a rail order set on the layer during a slider drag', async () => {
    const { result } = await loaded();
    const order: Settings['railOrder'] = ['agents', 'weather', 'usage', 'playing', 'rates', 'upnext', 'system'];
    act(() => result.current.update({ blur: 21 }));
    act(() => result.current.update({ blur: 22 }));
    // The layer's Done while both are out.
    bridge.emit('look', look({ blur: 21, railOrder: order }));
    await act(flush);
    act(() => result.current.update({ blur: 23 }));
    expect(sentRecord(3)).toMatchObject({ blur: 23, railOrder: order });
    bridge.answer('set_settings', look({ blur: 21, railOrder: order }));
    bridge.answer('set_settings', look({ blur: 22, railOrder: order }));
    bridge.answer('set_settings', look({ blur: 23, railOrder: order }));
    await act(flush);
    expect(result.current.state.pending).toBe(0);
    expect(result.current.state.settings).toMatchObject({ blur: 23, railOrder: order });
  });

  it('outside the app shows the defaults and answers every change at once', async () => {
    setBridge(null);
    const { result } = renderHook(() => useSettingsStore());
    await act(flush);
    expect(result.current.state.status).toBe('ready');
    expect(result.current.state.settings).toEqual(defaultSettings);
    act(() => result.current.update({ warnAt: 60 }));
    expect(result.current.state).toMatchObject({ pending: 0, confirmedSeq: 1 });
    expect(result.current.state.settings.warnAt).toBe(60);
  });
});
