// The desktop behind the transparent layer page, as the stand-in desktop lays its wallpaper out,
// and what the browser tests measure against it: where each glass copy puts the wallpaper, when
// the page has settled, and the pixels of a screenshot.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

import { identifier } from './harness.mjs';

// The desktop wallpaper positions by their Windows numbers.
const fits = ['center', 'tile', 'stretch', 'fit', 'fill', 'span'];

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null; // not written yet, or caught between writes
  }
}

// The width and height in a JPEG's frame header.
export function jpegSize(bytes) {
  for (let at = 2; at + 9 < bytes.length; ) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

// The rectangle an image of the given natural size covers in an area, by fit (all in one unit).
export function laidOut(fit, area, natural) {
  const centred = (width, height) => ({
    x: area.x + (area.width - width) / 2,
    y: area.y + (area.height - height) / 2,
    width,
    height,
  });
  const across = area.width / natural.width;
  const down = area.height / natural.height;
  switch (fit) {
    case 'stretch':
      return { ...area };
    case 'tile':
      return { x: area.x, y: area.y, width: natural.width, height: natural.height };
    case 'center':
      return centred(natural.width, natural.height);
    case 'fit':
      return centred(natural.width * Math.min(across, down), natural.height * Math.min(across, down));
    default:
      return centred(natural.width * Math.max(across, down), natural.height * Math.max(across, down));
  }
}

// The stand-in desktop's wallpaper: the picture, its fit and colour, on the layer's display.
export function standinDesktop(home) {
  const folder = join(home.state, identifier);
  const wallpaper = readJson(join(folder, 'wallpaper.json'));
  const state = readJson(join(folder, 'desktop-state.json'));
  const displays = readJson(join(folder, 'displays.json'));
  const path = wallpaper && Object.values(wallpaper.wallpapers ?? {})[0];
  if (!path || !existsSync(path) || !state?.rect || !displays) return null;
  const [left, top] = state.rect;
  const [ml, mt, mr, mb] = displays.monitors[0].monitor;
  const colour = wallpaper.background ?? 0;
  const hex = (v) => v.toString(16).padStart(2, '0');
  return {
    path,
    natural: jpegSize(readFileSync(path)),
    fit: fits[wallpaper.position ?? 4] ?? 'fill',
    background: `#${hex(colour & 0xff)}${hex((colour >> 8) & 0xff)}${hex((colour >> 16) & 0xff)}`,
    // The display relative to the layer window's client area, in device pixels.
    area: { x: ml - left, y: mt - top, width: mr - ml, height: mb - mt },
  };
}

// Asks the core for the wallpaper as the page sees it, through the page's own channel.
export function pageWallpaper(page) {
  return page.evaluate(async () => {
    const channel = `${location.origin}/__ipc`;
    const label = new URLSearchParams(location.search).get('window');
    const source = new EventSource(`${channel}/stream?window=${label}`);
    try {
      return await new Promise((resolve) => {
        source.onmessage = async (e) => {
          const message = JSON.parse(e.data);
          if (message.kind === 'ready') {
            await fetch(`${channel}/invoke`, {
              method: 'POST',
              credentials: 'include',
              headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ stream: message.stream, id: 1, command: 'wallpaper', args: {} }),
            });
          } else if (message.kind === 'answer' && message.id === 1) {
            resolve(message.ok ? message.value : null);
          }
        };
      });
    } finally {
      source.close();
    }
  });
}

// Paints the desktop behind the page: the picture the core hands the page, laid out by the
// stand-in desktop's own fit over its display, at the size of the file on the desktop.
export async function paintDesktop(page, home) {
  const info = await pageWallpaper(page);
  const desktop = standinDesktop(home);
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const css = (r) => ({ x: r.x / ratio, y: r.y / ratio, width: r.width / ratio, height: r.height / ratio });
  const paint =
    info && desktop?.natural
      ? {
          url: info.url,
          fit: desktop.fit,
          background: desktop.background,
          area: css(desktop.area),
          drawn: css(laidOut(desktop.fit, desktop.area, desktop.natural)),
        }
      : null;
  await page.evaluate((paint) => {
    document.getElementById('e2e-desktop')?.remove();
    document.documentElement.style.background = '#2b3440';
    if (!paint) return;
    const layer = document.createElement('div');
    layer.id = 'e2e-desktop';
    const { area, drawn } = paint;
    Object.assign(layer.style, {
      position: 'fixed',
      zIndex: '-1',
      left: `${area.x}px`,
      top: `${area.y}px`,
      width: `${area.width}px`,
      height: `${area.height}px`,
      backgroundColor: paint.fit === 'fit' || paint.fit === 'center' ? paint.background : 'transparent',
      backgroundImage: `url("${paint.url}")`,
      backgroundSize: `${drawn.width}px ${drawn.height}px`,
      backgroundPosition: `${drawn.x - area.x}px ${drawn.y - area.y}px`,
      backgroundRepeat: paint.fit === 'tile' ? 'repeat' : 'no-repeat',
    });
    document.body.prepend(layer);
  }, paint);
  return paint;
}

// How far each glass copy's picture lies from where the wallpaper the page was handed (info)
// lies on the desktop, in CSS pixels; an empty list before any copy is drawn.
export async function glassOffsets(page, info) {
  const seen = await page.evaluate(async () => {
    const layers = [...document.querySelectorAll('.glass-layer')];
    if (layers.length === 0) return null;
    const image = new Image();
    image.src = getComputedStyle(layers[0]).backgroundImage.slice(5, -2);
    await image.decode();
    return {
      ratio: window.devicePixelRatio,
      natural: { width: image.naturalWidth, height: image.naturalHeight },
      layers: layers.map((layer) => {
        const rect = layer.getBoundingClientRect();
        const [x, y] = getComputedStyle(layer).backgroundPosition.split(' ').map(parseFloat);
        const surface = layer.closest('.glass');
        return {
          surface: surface.getAttribute('aria-label') ?? surface.className,
          onRail: surface.closest('.rail-slot') !== null,
          x: rect.left + x,
          y: rect.top + y,
        };
      }),
    };
  });
  if (!seen || !info) return [];
  const { ratio, natural } = seen;
  const area = { x: info.area.x / ratio, y: info.area.y / ratio, width: info.area.width / ratio, height: info.area.height / ratio };
  // Tiles and centred pictures keep their own size; the others are scaled to the area.
  const own = info.fit === 'tile' || info.fit === 'center';
  const drawn = laidOut(info.fit, area, own ? { width: natural.width / ratio, height: natural.height / ratio } : natural);
  return seen.layers.map(({ surface, onRail, x, y }) => ({ surface, onRail, dx: x - drawn.x, dy: y - drawn.y }));
}

// Lengths reach the style rounded to a few decimals; a copy out of line is off by whole pixels.
const lined = (o) => Math.abs(o.dx) < 0.05 && Math.abs(o.dy) < 0.05;

// Waits until the page has settled: fonts loaded, every glass copy lined up with the desktop,
// and two frames drawn since. A state, never a time.
export async function settled(page, { timeout = 15000 } = {}) {
  await page.evaluate(() => document.fonts.ready);
  const info = await pageWallpaper(page);
  const deadline = Date.now() + timeout;
  let offsets = [];
  for (;;) {
    offsets = await glassOffsets(page, info);
    if (offsets.every(lined)) break;
    if (Date.now() > deadline) throw new Error(`glass copies not lined up: ${JSON.stringify(offsets.filter((o) => !lined(o)))}`);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  }
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  return offsets;
}

// A screenshot's pixels: 8-bit RGB or RGBA, not interlaced, as the browser writes them.
export function decodePng(buffer) {
  const width = buffer.readUInt32BE(16);
  const height = buffer.readUInt32BE(20);
  const depth = buffer[24];
  const type = buffer[25];
  if (depth !== 8 || (type !== 2 && type !== 6) || buffer[28] !== 0) throw new Error(`unexpected PNG: depth ${depth}, type ${type}`);
  const chunks = [];
  for (let at = 8; at < buffer.length; ) {
    const length = buffer.readUInt32BE(at);
    const kind = buffer.toString('latin1', at + 4, at + 8);
    if (kind === 'IDAT') chunks.push(buffer.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const channels = type === 6 ? 4 : 3;
  const stride = width * channels;
  const rgba = new Uint8Array(width * height * 4);
  const previous = new Uint8Array(stride);
  const line = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const source = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (source[i] + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      for (let k = 0; k < 3; k++) rgba[(y * width + x) * 4 + k] = line[x * channels + k];
      rgba[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous.set(line);
  }
  return { width, height, rgba };
}
