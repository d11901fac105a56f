// How well the layer page's texts stand out, measured from screenshot pixels: the page is shot
// once with every glyph's fill made transparent, so each text's box holds exactly what lies behind
// it (wallpaper, glass, tint, buttons); each text's own colour is then laid over those pixels and
// the WCAG 2 contrast ratio taken pixel by pixel. A text's figure is the ratio that 95 % of its
// pixels reach, so a stray pixel doesn't decide it.
import { decodePng } from './desktop.mjs';

const linear = (c) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};

export function luminance([r, g, b]) {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrastRatio(a, b) {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

// Every visible text of the page's main element: its colour as painted (alpha times the
// opacities above it), whether it is a label (drawn in the accent) and its boxes in CSS pixels,
// cut to what its clipping ancestors and the window show.
function collectTexts() {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const accentText = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
  const probe = document.createElement('span');
  probe.style.color = accentText;
  document.body.append(probe);
  const accent = parse(getComputedStyle(probe).color);
  probe.remove();
  const main = document.querySelector('main');
  const clipping = /^(hidden|clip|auto|scroll)$/;
  const texts = [];
  const walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (!text || !element || element.closest('.hidden, [aria-hidden="true"]')) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible') continue;
    let opacity = 1;
    const clips = [{ left: 0, top: 0, right: innerWidth, bottom: innerHeight }];
    for (let at = element; at && at !== document.body; at = at.parentElement) {
      const s = getComputedStyle(at);
      opacity *= Number(s.opacity);
      if (clipping.test(s.overflowX) || clipping.test(s.overflowY)) clips.push(at.getBoundingClientRect());
    }
    const colour = parse(style.color);
    if (!colour || opacity === 0) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const boxes = [];
    for (const r of range.getClientRects()) {
      const box = clips.reduce(
        (b, c) => ({ left: Math.max(b.left, c.left), top: Math.max(b.top, c.top), right: Math.min(b.right, c.right), bottom: Math.min(b.bottom, c.bottom) }),
        { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      );
      if (box.right - box.left >= 2 && box.bottom - box.top >= 2) boxes.push(box);
    }
    if (boxes.length === 0) continue;
    const isAccent = colour.slice(0, 3).every((v, i) => Math.abs(v - accent[i]) < 1);
    texts.push({
      text: text.slice(0, 40),
      where: element.className || element.tagName.toLowerCase(),
      kind: isAccent ? 'label' : 'body',
      colour: [colour[0], colour[1], colour[2], colour[3] * opacity],
      boxes,
    });
  }
  return texts;
}

function worstShare(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

// The contrast of every text on the page as it is now: [{text, where, kind, ratio}].
export async function measureContrast(page) {
  const texts = await page.evaluate(collectTexts);
  const ratio = await page.evaluate(() => window.devicePixelRatio);
  const unfilled = await page.addStyleTag({ content: 'main * { -webkit-text-fill-color: transparent !important; }' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  const shot = decodePng(await page.screenshot());
  await unfilled.evaluate((element) => element.remove());
  return texts.map(({ text, where, kind, colour, boxes }) => {
    const [r, g, b, a] = colour;
    const ratios = [];
    for (const box of boxes) {
      const x0 = Math.max(0, Math.floor(box.left * ratio));
      const y0 = Math.max(0, Math.floor(box.top * ratio));
      const x1 = Math.min(shot.width, Math.ceil(box.right * ratio));
      const y1 = Math.min(shot.height, Math.ceil(box.bottom * ratio));
      for (let y = y0; y < y1; y++) {
        for (let x = x0; x < x1; x++) {
          const o = (y * shot.width + x) * 4;
          const behind = [shot.rgba[o], shot.rgba[o + 1], shot.rgba[o + 2]];
          const ink = [r * a + behind[0] * (1 - a), g * a + behind[1] * (1 - a), b * a + behind[2] * (1 - a)];
          ratios.push(contrastRatio(ink, behind));
        }
      }
    }
    return { text, where, kind, ratio: ratios.length ? worstShare(ratios, 0.05) : Infinity };
  });
}
