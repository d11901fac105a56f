import { useEffect, useRef, useState } from 'react';
import { getterOf, inShell, subscribeThenGet } from '../useLook';
import type { WallpaperInfo } from '../useLook';
import type { ShownWallpaper } from './views/glass';

function shownOf(info: WallpaperInfo, width: number, height: number): ShownWallpaper {
  return { url: info.url, fit: info.fit, background: info.background, area: info.area, width, height };
}

// The wallpaper the surfaces copy. A new image replaces the old one only once it has decoded,
// so the surfaces never flash to their bare tint; a new area for the same image applies at once.
export function useWallpaper(): ShownWallpaper | null {
  const shell = inShell();
  const [info, setInfo] = useState<WallpaperInfo | null>(null);
  const [shown, setShown] = useState<ShownWallpaper | null>(null);
  const latest = useRef<WallpaperInfo | null>(null);

  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      'wallpaper',
      getterOf('wallpaper'),
      (payload) => {
        const next = payload && typeof payload === 'object' && typeof (payload as WallpaperInfo).url === 'string'
          ? (payload as WallpaperInfo)
          : null;
        latest.current = next;
        setInfo(next);
        setShown((current) => {
          if (!next) return null;
          return current && current.url === next.url ? shownOf(next, current.width, current.height) : current;
        });
      },
      (error) => console.error('Reading the wallpaper failed:', error),
    );
  }, [shell]);

  const url = info?.url ?? null;
  useEffect(() => {
    if (url === null) return undefined;
    let current = true;
    const image = new Image();
    image.src = url;
    image.decode().then(
      () => {
        if (!current || latest.current?.url !== url) return;
        if (image.naturalWidth > 0 && image.naturalHeight > 0) {
          setShown(shownOf(latest.current, image.naturalWidth, image.naturalHeight));
        } else {
          console.error('The wallpaper image has no size.');
          setShown(null);
        }
      },
      (error: unknown) => {
        if (!current || latest.current?.url !== url) return;
        console.error('The wallpaper image did not load:', error);
        setShown(null);
      },
    );
    return () => {
      current = false;
    };
  }, [url]);

  return shown;
}
