import { describe, expect, it } from 'vitest';
import { cssUrl, drawnRect, glassLayerStyle, px, type ShownWallpaper } from './glass';

// A 3000 × 1000 image on a 1920 × 1080 area starting 40 device pixels down (a top taskbar).
const wallpaper = (patch: Partial<ShownWallpaper>): ShownWallpaper => ({
  url: 'wallpaper://localhost/current?v=3',
  fit: 'fill',
  background: '#203040',
  area: { x: 0, y: -40, width: 1920, height: 1080 },
  width: 3000,
  height: 1000,
  ...patch,
});

describe('drawnRect', () => {
  it.each([
    ['stretch', 1, { x: 0, y: -40, width: 1920, height: 1080 }],
    ['fill', 1, { x: -660, y: -40, width: 3240, height: 1080 }],
    ['span', 1, { x: -660, y: -40, width: 3240, height: 1080 }],
    ['fit', 1, { x: 0, y: 180, width: 1920, height: 640 }],
    ['center', 1, { x: -540, y: 0, width: 3000, height: 1000 }],
    ['tile', 1.5, { x: 0, y: -40 / 1.5, width: 2000, height: 1000 / 1.5 }],
    ['stretch', 2, { x: 0, y: -20, width: 960, height: 540 }],
  ] as const)('%s at ratio %s', (fit, ratio, rect) => {
    const drawn = drawnRect(wallpaper({ fit }), ratio);
    for (const key of ['x', 'y', 'width', 'height'] as const) expect(drawn[key]).toBeCloseTo(rect[key], 6);
  });
});

describe('glassLayerStyle', () => {
  const surface = { x: 1488, y: 72, width: 360, height: 200, ratio: 1, blur: 20, ripple: 0 };

  it('lines the copy up with the desktop around an overscanned layer', () => {
    expect(glassLayerStyle(wallpaper({ fit: 'stretch' }), surface)).toEqual({
      left: '-40px',
      top: '-40px',
      width: '440px',
      height: '280px',
      backgroundImage: 'url("wallpaper://localhost/current?v=3")',
      backgroundSize: '1920px 1080px',
      backgroundPosition: '-1448px -72px',
      backgroundRepeat: 'no-repeat',
      backgroundColor: 'transparent',
    });
  });

  it.each([
    ['fit leaves bands in the background colour', 'fit', '#203040', 'no-repeat'],
    ['center too', 'center', '#203040', 'no-repeat'],
    ['tile repeats', 'tile', 'transparent', 'repeat'],
    ['fill covers', 'fill', 'transparent', 'no-repeat'],
  ] as const)('%s', (_name, fit, colour, repeat) => {
    const style = glassLayerStyle(wallpaper({ fit }), surface);
    expect([style.backgroundColor, style.backgroundRepeat]).toEqual([colour, repeat]);
  });

  it('widens the overscan for a ripple', () => {
    expect(glassLayerStyle(wallpaper({}), { ...surface, blur: 10, ripple: 12 }).left).toBe('-30px');
  });

  it('paints no background colour that is not a plain colour', () => {
    const style = glassLayerStyle(wallpaper({ fit: 'fit', background: 'red;background-image:url(x)' }), surface);
    expect(style.backgroundColor).toBe('transparent');
  });
});

describe('css texts', () => {
  it.each([
    ['wallpaper://localhost/a.jpg', 'url("wallpaper://localhost/a.jpg")'],
    ['x") ; background: url("http://evil', 'url("x\\") ; background: url(\\"http://evil")'],
    ['back\\slash', 'url("back\\\\slash")'],
    ['line\nbreak', 'url("line\\a break")'],
  ])('url %j', (url, css) => expect(cssUrl(url)).toBe(css));

  it.each([
    [1.23456, '1.235px'],
    [-0.0001, '0px'],
    [-0, '0px'],
    [-12.5, '-12.5px'],
  ])('length %s', (value, text) => expect(px(value)).toBe(text));
});
