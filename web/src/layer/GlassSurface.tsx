import {
  useLayoutEffect,
  useRef,
  useState,
  type Dispatch,
  type HTMLAttributes,
  type ReactNode,
  type SetStateAction,
} from 'react';
import { watchSurface } from './surfaceWatch';
import { glassLayerStyle, type ShownWallpaper, type SurfaceMeasure } from './views/glass';

interface Props extends HTMLAttributes<HTMLElement> {
  wallpaper: ShownWallpaper | null;
  bare?: boolean;
  children?: ReactNode;
}

function cssNumber(style: CSSStyleDeclaration, name: string): number {
  const value = parseFloat(style.getPropertyValue(name));
  return Number.isFinite(value) ? value : 0;
}

function sameMeasure(a: SurfaceMeasure | null, b: SurfaceMeasure): boolean {
  return (
    a !== null &&
    a.x === b.x &&
    a.y === b.y &&
    a.width === b.width &&
    a.height === b.height &&
    a.ratio === b.ratio &&
    a.blur === b.blur &&
    a.ripple === b.ripple
  );
}

function measureInto(element: HTMLElement, keep: Dispatch<SetStateAction<SurfaceMeasure | null>>): void {
  const rect = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  const next: SurfaceMeasure = {
    x: rect.left,
    y: rect.top,
    width: rect.width,
    height: rect.height,
    ratio: window.devicePixelRatio || 1,
    blur: cssNumber(style, '--glass-blur'),
    ripple: cssNumber(style, '--glass-ripple'),
  };
  keep((current) => (sameMeasure(current, next) ? current : next));
}

// A panel that paints its own copy of the wallpaper, lined up with the desktop behind the window.
export function GlassSurface({ wallpaper, bare = false, className, children, ...rest }: Props) {
  const ref = useRef<HTMLElement>(null);
  const [measure, setMeasure] = useState<SurfaceMeasure | null>(null);

  // After every render, and whenever the box may have moved without one.
  useLayoutEffect(() => {
    const element = ref.current;
    const update = () => element && measureInto(element, setMeasure);
    update();
  });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    return watchSurface(element, () => measureInto(element, setMeasure));
  }, []);

  const classes = ['glass', bare ? 'bare' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <section ref={ref} className={classes} {...rest}>
      {wallpaper && measure && !bare ? (
        <div className="glass-layer" aria-hidden="true" style={glassLayerStyle(wallpaper, measure)} />
      ) : null}
      <div className="glass-content">{children}</div>
    </section>
  );
}
