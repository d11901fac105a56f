import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { setBridge } from '../useLook/bridge';
import { createFakeBridge, flush, type FakeBridge } from '../useLook/testing/fakeBridge';
import { someLook } from '../useLook/testing/records';
import { LayerPage } from './LayerPage';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = createFakeBridge();
  setBridge(bridge);
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.restoreAllMocks();
});

const ready = (container: HTMLElement) => container.querySelector<HTMLElement>('.layer')?.dataset.ready;

describe('LayerPage', () => {
  it('reaches the core once for the look', async () => {
    bridge.respond('get_look', someLook({ settings: { theme: 'dusk' }, systemTheme: 'dark', sunTheme: null }));
    const { container } = render(<LayerPage />);
    await act(flush);
    expect(bridge.commands()).toEqual(['get_look']);
    expect(bridge.listenerCount('look')).toBe(1);
    expect(ready(container)).toBe('true');
  });

  it('is waiting until the look arrives', async () => {
    const { container } = render(<LayerPage />);
    await act(flush);
    expect(ready(container)).toBe('false');
    await act(async () => bridge.emit('look', someLook({ settings: {}, systemTheme: 'light', sunTheme: null })));
    expect(ready(container)).toBe('true');
  });

  it('ends its subscription when it goes away', async () => {
    bridge.respond('get_look', someLook({ settings: {}, systemTheme: 'dark', sunTheme: null }));
    const { unmount } = render(<LayerPage />);
    await act(flush);
    unmount();
    expect(bridge.listenerCount('look')).toBe(0);
  });
});
