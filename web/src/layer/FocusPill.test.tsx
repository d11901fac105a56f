import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../useLook/testing/fakeBridge';
import { FocusPill } from './FocusPill';

const bridge = fakeBridgeEachTest();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000);
  // The page's monotonic clock moves with the fake timers, so every tick reads its own instant.
  vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
});

const focusCalls = () => bridge.calls.filter((c) => c.command === 'focus_timer').map((c) => c.args);

// A step at a time (a tick's second by default), letting React render between ticks as a browser would.
async function advance(ms: number, step = 1000) {
  for (let left = ms; left > 0; left -= step) {
    await act(async () => {
      vi.advanceTimersByTime(Math.min(step, left));
      await flush();
    });
  }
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

  it('ends without a call, returns to the new length a minute later and disarms then', async () => {
    bridge.respond('focus_timer', null);
    const pill = (minutes: number) => <FocusPill minutes={minutes} wallpaper={null} bare={false} live={false} editing={false} />;
    const { container, rerender } = render(pill(5));
    const time = () => container.querySelector('.focus-time')?.textContent;
    const button = () => container.querySelector('.focus-go')?.textContent;
    fireEvent.click(container.querySelector('.focus-go')!);
    await advance(1000);
    rerender(pill(12)); // read as 10 minutes, from the next period on
    await act(flush);
    const sent = focusCalls().length;
    expect(focusCalls().at(-1)).toEqual({ endsInMs: 300_000, minutes: 5 });
    await advance(1000);
    expect(time()).toBe('04:58');
    await advance(298_000);
    expect([time(), button()]).toEqual(['Done', 'Again']);
    await advance(59_999, 60_000); // nothing ticks while "Done" shows
    expect(time()).toBe('Done');
    expect(focusCalls()).toHaveLength(sent);
    await advance(1);
    expect([time(), button()]).toEqual(['10:00', 'Start']);
    expect(focusCalls().slice(sent)).toEqual([{ endsInMs: null, minutes: 10 }]);
  }, 30_000); // five minutes of ticks, each rendered

  it('Pause disarms and Resume arms with the time left; Reset and the page closing disarm', async () => {
    bridge.respond('focus_timer', null);
    const { container } = render(<FocusPill minutes={25} wallpaper={null} bare={false} live={false} editing={false} />);
    const go = () => fireEvent.click(container.querySelector('.focus-go')!);
    go();
    await advance(12_345);
    go();
    await act(flush);
    expect(container.querySelector('.focus-go')?.textContent).toBe('Resume');
    expect(focusCalls().at(-1)).toEqual({ endsInMs: null, minutes: 25 });
    await advance(60_000); // paused: nothing moves
    expect(container.querySelector('.focus-time')?.textContent).toBe('24:48');
    go();
    await act(flush);
    expect(focusCalls().at(-1)).toEqual({ endsInMs: 1_500_000 - 12_345, minutes: 25 });
    fireEvent.click(container.querySelector('.focus-reset')!);
    await act(flush);
    expect(focusCalls().at(-1)).toEqual({ endsInMs: null, minutes: 25 });
    expect(container.querySelector('.focus-time')?.textContent).toBe('25:00');
    const sent = focusCalls().length;
    window.dispatchEvent(new Event('pagehide'));
    await act(flush);
    expect(focusCalls().slice(sent)).toEqual([{ endsInMs: null, minutes: 25 }]);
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
