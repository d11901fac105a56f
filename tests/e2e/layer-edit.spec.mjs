// Edit mode and click-through areas of the layer page, in Debian's Chromium against the real
// core: the tray's Edit item, dragging the clock and the rail, Done storing the layout, the
// areas the hover thread holds at 150 %, and screenshots of edit and align mode.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { settled } from './desktop.mjs';
import { recordRegions } from './fixtures.mjs';
import { deadPort, identifier, makeHome, openBrowser, Program, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 90000 };
// The stand-in display: 1920 × 1080 with a 40 px taskbar, so the layer is 1920 × 1040.
const workArea = { width: 1920, height: 1040 };
const railOrder = ['weather', 'usage', 'rates', 'agents', 'upnext', 'playing', 'system'];

let home;
let program;
const browsers = [];

function configFile(h) {
  return join(h.config, identifier, 'settings.json');
}

function stateFolder(h) {
  return join(h.state, identifier);
}

// Weather, rates and up next on the rail, usage and agents (off) between them in the order; the
// dusk look over a pack image, so the screenshots show the guides over a wallpaper.
function writeSettings(h) {
  mkdirSync(join(h.config, identifier), { recursive: true });
  const settings = {
    theme: 'dusk',
    wallpaper: 'tide',
    claudeUsage: false,
    claudeAgents: false,
    nowPlaying: false,
    system: false,
    railOrder,
  };
  writeFileSync(configFile(h), `${JSON.stringify(settings, null, 2)}\n`);
}

// The desktop under the layer, and where the pointer rests (screen pixels; null: unreadable).
function describeDesktop(h, pointer) {
  mkdirSync(stateFolder(h), { recursive: true });
  const desktop = {
    windows: [{ id: 10, class: 'Progman', title: '', visible: true, rect: [0, 0, 1920, 1080] }],
    shell: 10,
    pointer: pointer ? { ...pointer, down: false } : null,
  };
  writeFileSync(join(stateFolder(h), 'desktop.json'), `${JSON.stringify(desktop)}\n`);
}

function desktopState(h) {
  try {
    return JSON.parse(readFileSync(join(stateFolder(h), 'desktop-state.json'), 'utf8'));
  } catch {
    return null; // not written yet, or caught between writes
  }
}

async function startProgram(h, env = {}) {
  writeSettings(h);
  describeDesktop(h, null);
  const nowhere = `http://127.0.0.1:${await deadPort()}`;
  return Program.start(h, [], { MIREVANE_WEATHER_URL: nowhere, MIREVANE_RATES_URL: nowhere, ...env });
}

// A browser at the given pixel ratio whose viewport is the layer window's size; every
// set_hit_regions the page posts is recorded in window.__regions.
async function browserAt(ratio) {
  const viewport = { width: Math.round(workArea.width / ratio), height: Math.round(workArea.height / ratio) };
  const opened = await openBrowser({ deviceScaleFactor: ratio, viewport });
  browsers.push(opened.browser);
  await opened.context.addInitScript(recordRegions);
  return opened.context;
}

// The layer page: the first time through its one-time launch address, afterwards with the
// cookie that address gave (copied into the other browser).
let layerAddress = null;
let layerCookies = null;
async function openLayer(context) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  if (layerCookies) await context.addCookies(layerCookies);
  await page.goto(layerAddress ?? (await program.launchAddress('desktop')));
  await page.waitForSelector('main.layer[data-ready="true"]', { timeout: 20000 });
  if (!layerAddress) {
    layerAddress = page.url();
    layerCookies = await context.cookies();
  }
  return { page, errors };
}

const lastRegions = (page) => page.evaluate(() => window.__regions.at(-1) ?? null);

function storedSettings() {
  return JSON.parse(readFileSync(configFile(home), 'utf8'));
}

before(async () => {
  home = makeHome();
  program = await startProgram(home);
});

after(async () => {
  for (const browser of browsers) await browser.close();
  await program?.stop();
  home?.remove();
  if (program) assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
});

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is on the page`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

test('the tray’s Edit item, a clock and a rail drag, and Done store the layout in settings.json', limit, async () => {
  const context = await browserAt(1);
  const { page, errors } = await openLayer(context);
  const cards = () => page.$$eval('.rail-slot', (slots) => slots.filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.card));
  assert.deepEqual(await cards(), ['weather', 'rates', 'upnext']);

  assert.equal(await program.tray('edit'), 'ok');
  await page.waitForSelector('main.desk.editing .edit-grid');
  // In edit mode the grid, the whole window, is the only area.
  await waitFor(async () => {
    const regions = await lastRegions(page);
    return regions?.length === 1 && regions[0].id === 'edit';
  }, 'the edit grid as the only area');
  assert.deepEqual(await lastRegions(page), [{ id: 'edit', x: 0, y: 0, width: workArea.width, height: workArea.height }]);
  await saveScreenshot(page, 'layer-edit-dpr1');

  // The clock: 3 px is not a drag yet, 5 px lands on the next 8 px step.
  const clock = await centreOf(page, '.clock-time');
  await page.mouse.move(clock.x, clock.y);
  await page.mouse.down();
  await page.mouse.move(clock.x + 3, clock.y);
  assert.equal(await page.$eval('main.desk', (m) => m.style.getPropertyValue('--clock-left')), '96px');
  await page.mouse.move(clock.x + 5, clock.y);
  await waitFor(async () => (await page.$eval('main.desk', (m) => m.style.getPropertyValue('--clock-left'))) === '104px', 'the clock at 104 px');
  await page.mouse.up();

  // Up next, the third card, above the first.
  const upnext = await centreOf(page, '.rail-slot[data-card="upnext"]');
  const weather = await centreOf(page, '.rail-slot[data-card="weather"]');
  await page.mouse.move(upnext.x, upnext.y);
  await page.mouse.down();
  await page.mouse.move(upnext.x, weather.box.y + 4, { steps: 8 });
  await page.mouse.up();
  await waitFor(async () => (await cards())[0] === 'upnext', 'up next on top');
  assert.deepEqual(await cards(), ['upnext', 'weather', 'rates']);
  // After the drop every card's copy of the wallpaper lies where the desktop's does (once the
  // pack image is on the stand-in desktop and the copies are drawn).
  await page.waitForFunction(() => document.querySelectorAll('.rail-slot .glass-layer').length === 3, null, { timeout: 30000 });
  const offsets = await settled(page);
  assert.equal(offsets.filter((o) => o.onRail).length, 3, JSON.stringify(offsets));

  await page.click('.edit-done');
  await page.waitForSelector('main.desk:not(.editing)');
  const stored = await waitFor(() => {
    const settings = storedSettings();
    return settings.railOrder?.[0] === 'upnext' && settings;
  }, 'the new order in settings.json');
  // The cards that are off kept their places.
  assert.deepEqual(stored.railOrder, ['upnext', 'usage', 'weather', 'agents', 'rates', 'playing', 'system']);
  assert.deepEqual(stored.clockAt, { x: 104, y: 80 });
  // Out of edit mode the settings button and the focus pill take the mouse again.
  await waitFor(async () => (await lastRegions(page))?.some((r) => r.id === 'settings'), 'the settings button’s area');
  assert.deepEqual(errors, []);
  await page.close();
});

// Moves the stand-in pointer and waits for the layer to take the mouse (false) or let it
// through (true).
async function pointerAt(x, y, clickThrough) {
  describeDesktop(home, { x, y });
  await waitFor(() => desktopState(home)?.clickThrough === clickThrough, `click-through ${clickThrough} at ${x}, ${y}`, 10000);
}

test('at 150 % the page sends device pixels and the hover thread holds exactly that area', limit, async () => {
  const context = await browserAt(1.5);
  const { page, errors } = await openLayer(context);
  assert.equal(await page.evaluate(() => window.devicePixelRatio), 1.5);
  // The rail settles once every card has its first answer and the fonts are in; until then the
  // button still moves.
  await page.waitForFunction(() => document.querySelectorAll('.rail-slot').length > 0 && !document.querySelector('.rail [aria-busy="true"]'));
  await page.evaluate(() => document.fonts.ready);
  // The area the page last sent must be the button's box as it is now, in device pixels.
  const region = await waitFor(async () => {
    const { button, sent } = await page.evaluate(() => {
      const r = document.querySelector('.desk-settings').getBoundingClientRect();
      const last = window.__regions.at(-1) ?? [];
      return { button: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, sent: last.find((a) => a.id === 'settings') ?? null };
    });
    const expected = {
      id: 'settings',
      x: Math.floor(button.left * 1.5),
      y: Math.floor(button.top * 1.5),
      width: Math.ceil(button.right * 1.5) - Math.floor(button.left * 1.5),
      height: Math.ceil(button.bottom * 1.5) - Math.floor(button.top * 1.5),
    };
    return JSON.stringify(sent) === JSON.stringify(expected) && sent;
  }, 'the settings area sent for the button where it stands');

  const state = await waitFor(() => desktopState(home)?.shown && desktopState(home), 'the layer shown');
  const [left, top] = state.rect;
  const { x, y, width, height } = region;
  // Each corner's pixel takes the mouse, the pixel just past it doesn't.
  await pointerAt(left + x, top + y, false);
  await pointerAt(left + x - 1, top + y, true);
  await pointerAt(left + x + width - 1, top + y + height - 1, false);
  await pointerAt(left + x + width, top + y + height - 1, true);
  await pointerAt(left + x + width - 1, top + y + height - 1, false);
  await pointerAt(left + x + width - 1, top + y + height, true);
  await pointerAt(left + x, top + y, false);
  await pointerAt(left + x, top + y - 1, true);
  describeDesktop(home, null);

  assert.equal(await program.tray('edit'), 'ok');
  await page.waitForSelector('main.desk.editing .edit-grid');
  await waitFor(async () => (await lastRegions(page))?.[0]?.id === 'edit', 'the edit grid');
  assert.deepEqual(await lastRegions(page), [{ id: 'edit', x: 0, y: 0, width: workArea.width, height: workArea.height }]);
  await saveScreenshot(page, 'layer-edit-dpr1.5');
  // The 16:9 anchor shows its focus zone: 693 × 16 / 9 = 1232 px of the 1280 px window.
  await page.getByRole('button', { name: '16:9' }).click();
  assert.equal(await page.textContent('.edit-zone-label'), 'Focus zone · 16:9 · 1232 px');
  await saveScreenshot(page, 'layer-edit-zone-dpr1.5');
  await page.click('.edit-cancel');
  await page.waitForSelector('main.desk:not(.editing)');

  assert.deepEqual(errors, []);
});

test('align mode draws only the align surface, at 100 % and 150 %', limit, async () => {
  const alignHome = makeHome();
  const aligned = await startProgram(alignHome, { MIREVANE_ALIGN: '1' });
  try {
    const address = await aligned.launchAddress('desktop');
    let cookies = null;
    let landed = null;
    for (const ratio of [1, 1.5]) {
      const context = await browserAt(ratio);
      if (cookies) await context.addCookies(cookies);
      const page = await context.newPage();
      await page.goto(landed ?? address);
      await page.waitForSelector('main.layer[data-ready="true"]', { timeout: 20000 });
      landed ??= page.url();
      cookies ??= await context.cookies();
      assert.equal(await page.$$eval('main.layer > *', (children) => children.map((c) => c.className).join(' | ')), 'glass align');
      assert.equal(await page.$$eval('.clock, .rail, .focus-pill', (found) => found.length), 0);
      // The wallpaper copy, once the pack image is on the stand-in desktop and has decoded.
      await page.waitForSelector('.glass.align .glass-layer', { timeout: 30000 });
      await saveScreenshot(page, `layer-align-dpr${ratio}`);
      await page.close();
    }
  } finally {
    await aligned.stop();
    alignHome.remove();
    assert.doesNotMatch(aligned.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  }
});
