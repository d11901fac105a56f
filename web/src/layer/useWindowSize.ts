import { useEffect, useState } from 'react';
import type { Size } from '../useLook/layout';
import { watchPixelRatio } from './pixelRatio';

function read(): Size {
  return { width: window.innerWidth, height: window.innerHeight };
}

// The layer window's own size: it covers the display's work area, not the whole screen, so the
// zone and the clock's limits are measured against the window.
export function useWindowSize(): Size {
  const [size, setSize] = useState(read);
  useEffect(() => {
    const update = () =>
      setSize((current) => {
        const next = read();
        return next.width === current.width && next.height === current.height ? current : next;
      });
    window.addEventListener('resize', update);
    const stopRatio = watchPixelRatio(update);
    return () => {
      window.removeEventListener('resize', update);
      stopRatio();
    };
  }, []);
  return size;
}
