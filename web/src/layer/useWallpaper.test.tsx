import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../useLook/testing/fakeBridge';
import type { WallpaperInfo } from '../useLook';
import { useWallpaper } from './useWallpaper';

// Images whose decoding the test finishes by hand.
interface Load {
  image: { src: string; naturalWidth: number; naturalHeight: number };
  finish: (width: number, height: number) => Promise<void>;
  fail: () => Promise<void>;
}
let loads: Load[];
const bridge = fakeBridgeEachTest();

beforeEach(() => {
  loads = [];
  vi.stubGlobal(
    'Image',
    class {
      src = '';
      naturalWidth = 0;
      naturalHeight = 0;
      decode() {
        return new Promise<void>((resolve, reject) => {
          loads.push({
            image: this,
            finish: async (width, height) => {
              this.naturalWidth = width;
              this.naturalHeight = height;
              await act(async () => resolve());
            },
            fail: async () => act(async () => reject(new Error('broken image'))),
          });
        });
      }
    },
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const info = (url: string, x = 0): WallpaperInfo =>
  ({ url, fit: 'fill', background: '#000000', area: { x, y: 0, width: 1920, height: 1040 } }) as WallpaperInfo;

async function start() {
  const hook = renderHook(() => useWallpaper());
  await act(flush);
  await act(async () => bridge.answer('wallpaper', info('wallpaper://localhost/current?v=1')));
  return hook;
}

describe('useWallpaper', () => {
  it('shows an image once it has decoded, and a new area of the same image at once without loading it again', async () => {
    const { result } = await start();
    expect(result.current).toBeNull();
    await loads[0].finish(3000, 1000);
    expect(result.current).toMatchObject({ url: 'wallpaper://localhost/current?v=1', width: 3000, height: 1000 });

    await act(async () => bridge.emit('wallpaper', info('wallpaper://localhost/current?v=1', -1920)));
    expect(result.current).toMatchObject({ area: { x: -1920 }, width: 3000, height: 1000 });
    expect(loads).toHaveLength(1);
  });

  it('keeps the old image until the new one has decoded, and drops a load that is no longer current', async () => {
    const { result } = await start();
    await loads[0].finish(3000, 1000);
    await act(async () => bridge.emit('wallpaper', info('wallpaper://localhost/current?v=2')));
    await act(async () => bridge.emit('wallpaper', info('wallpaper://localhost/current?v=3')));
    expect(result.current?.url).toBe('wallpaper://localhost/current?v=1');
    await loads[1].finish(800, 600);
    expect(result.current?.url).toBe('wallpaper://localhost/current?v=1');
    await loads[2].finish(1600, 900);
    expect(result.current).toMatchObject({ url: 'wallpaper://localhost/current?v=3', width: 1600, height: 900 });
  });

  it.each([
    ['an image that fails to load', (load: Load) => load.fail()],
    ['an image without a size', (load: Load) => load.finish(0, 0)],
  ])('drops the copy for %s', async (_name, end) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { result } = await start();
    await loads[0].finish(3000, 1000);
    await act(async () => bridge.emit('wallpaper', info('wallpaper://localhost/current?v=2')));
    await end(loads[1]);
    expect(result.current).toBeNull();
    expect(console.error).toHaveBeenCalled();
  });

  it('shows nothing for a null wallpaper', async () => {
    const { result } = await start();
    await loads[0].finish(3000, 1000);
    await act(async () => bridge.emit('wallpaper', null));
    expect(result.current).toBeNull();
  });
});
