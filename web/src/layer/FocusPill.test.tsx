import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { setBridge } from '../useLook/bridge';
import { createFakeBridge, flush, type FakeBridge } from '../useLook/testing/fakeBridge';
import { FocusPill } from './FocusPill';

let bridge: FakeBridge;
let clock = 0;

beforeEach(() => {
  bridge = createFakeBridge();
  setBridge(bridge);
  vi.useFakeTimers();
  clock = 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const focusCalls = () => bridge.calls.filter((c) => c.command === 'focus_timer').map((c) => c.args);

async function advance(ms: number) {
  clock += ms;
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}

describe('FocusPill', () => {
  it('disarms when shown, arms on Start, counts on whole seconds and disarms when it goes away', async () => {
    bridge.respond('focus_timer', null);
    const { container, unmount } = render(<FocusPill minutes={25} wallpaper={null} bare={false} live={false} editing={false} />);
    await act(flush);
    expect(focusCalls()).toEqual([{ endsInMs: null, minutes: 25 }]);
    const time = () => container.querySelector('.focus-time')?.textContent;
    expect(time()).toBe('25:00');
    fireEvent.click(container.querySelector('.focus-go')!);
    await act(flush);
    expect(focusCalls().at(-1)).toEqual({ endsInMs: 1_500_000, minutes: 25 });
    expect(container.querySelector('.focus-go')?.textContent).toBe('Pause');
    await advance(1000);
    expect(time()).toBe('24:59');
    await advance(1000);
    expect(time()).toBe('24:58');
    const sent = focusCalls().length;
    unmount();
    expect(focusCalls().length).toBe(sent + 1);
    expect(focusCalls().at(-1)).toEqual({ endsInMs: null, minutes: 25 });
  });

  it('keeps counting when the core refuses the call', async () => {
    bridge.refuseAlways('focus_timer', new Error('refused'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = render(<FocusPill minutes={5} wallpaper={null} bare={false} live={false} editing={false} />);
    fireEvent.click(container.querySelector('.focus-go')!);
    await advance(1000);
    expect(container.querySelector('.focus-time')?.textContent).toBe('04:59');
    expect(error).toHaveBeenCalled();
  });

  it('has no interactive area in edit mode', () => {
    const { container } = render(<FocusPill minutes={25} wallpaper={null} bare={false} live editing />);
    expect(container.querySelector('[data-interactive]')).toBeNull();
    expect(container.querySelector('.focus-pill.live')).not.toBeNull();
  });
});
