// The settings page in Debian's Chromium against the real core: every section on screen (and in
// one column on a narrow window), a change in each section reaching settings.json and the layer
// page's look, the place search against a fake weather service, the display list from the
// stand-in displays, and a change the core refuses.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { decodePng } from './desktop.mjs';
import { identifier, makeHome, openBrowser, Program, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 120000 };
const studio = '\\\\?\\DISPLAY#MRV2560#1&studio&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}';
const side = '\\\\?\\DISPLAY#MRV1920#1&side&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}';
const gone = '\\\\?\\DISPLAY#GONE#1';
const hostile = '<img src=x onerror="window.__injected=1">Ville';

// Seven places, one of them beyond the pole and one with markup in its name; the rest real.
const places = [
  { name: 'London', latitude: 51.51, longitude: -0.13, country: 'United Kingdom', admin1: 'England' },
  { name: 'Londonderry', latitude: 55.0, longitude: -7.31, country: 'United Kingdom', admin1: 'Northern Ireland' },
  { name: 'North Pole', latitude: 91, longitude: 0, country: 'Nowhere', admin1: 'Arctic' },
  { name: hostile, latitude: 45.0, longitude: 5.0, country: 'France', admin1: 'Isère' },
  { name: 'London', latitude: 42.98, longitude: -81.25, country: 'Canada', admin1: 'Ontario' },
  { name: 'Londrina', latitude: -23.31, longitude: -51.16, country: 'Brazil', admin1: 'Paraná' },
  { name: 'Longyearbyen', latitude: 78.22, longitude: 15.65, country: 'Norway', admin1: 'Svalbard' },
];

let home;
let program;
let weather;
let browser;
let context;
const searches = [];

// The weather service on loopback: the place search answers the list above, the rest fails.
function startWeather() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/v1/search') {
      searches.push(url.searchParams.get('name'));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ results: places }));
      return;
    }
    res.writeHead(500);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const configFile = () => join(home.config, identifier, 'settings.json');
const stateFolder = () => join(home.state, identifier);

function storedSettings() {
  try {
    return JSON.parse(readFileSync(configFile(), 'utf8'));
  } catch {
    return null; // not written yet, or caught between writes
  }
}

before(async () => {
  home = makeHome();
  weather = await startWeather();
  mkdirSync(join(home.config, identifier), { recursive: true });
  writeFileSync(configFile(), `${JSON.stringify({ display: gone, startWithWindows: false })}\n`);
  mkdirSync(stateFolder(), { recursive: true });
  // A named primary display and an unnamed one to its left.
  const displays = {
    monitors: [
      { id: studio, name: ' Studio ', monitor: [0, 0, 2560, 1440], work: [0, 0, 2560, 1400], primary: true },
      { id: side, monitor: [-1920, 360, 0, 1440] },
    ],
  };
  writeFileSync(join(stateFolder(), 'displays.json'), `${JSON.stringify(displays)}\n`);
  const service = `http://127.0.0.1:${weather.address().port}`;
  // Plain http is no update source: a check fails at once without leaving the machine.
  program = await Program.start(home, [], {
    MIREVANE_WEATHER_URL: service,
    MIREVANE_RATES_URL: service,
    MIREVANE_UPDATE_URL: `${service}/manifest.json`,
  });
  ({ browser, context } = await openBrowser({ viewport: { width: 1100, height: 820 } }));
  // Every look the layer page hears, as its bridge receives it from the stream.
  await context.addInitScript(() => {
    window.__looks = [];
    const Real = window.EventSource;
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          try {
            const message = JSON.parse(e.data);
            if (message.kind === 'event' && message.event === 'look') window.__looks.push(message.payload);
          } catch {
            // not ours to judge
          }
        });
      }
    };
  });
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await new Promise((resolve) => (weather ? weather.close(resolve) : resolve()));
  home?.remove();
  if (program) assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
});

// Each window's page: first through its one-time launch address, afterwards by the address it
// landed on, with the cookie the context keeps.
const landed = new Map();
async function open(label, ready) {
  if (label === 'settings' && !landed.has(label)) assert.equal(await program.tray('settings'), 'ok');
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(landed.get(label) ?? (await program.launchAddress(label)));
  // The launch answer forwards to the page; where it ends up is the address to come back to.
  await page.waitForSelector(ready, { timeout: 30000 });
  landed.set(label, page.url());
  // Only now may the last test's settings tab go: a window left without a tab closes itself.
  if (label === 'settings') for (const tab of left.splice(0)) await tab.close();
  return { page, errors };
}

// A settings tab a test is done with stays open until the next one is ready.
const left = [];
const leave = (page) => left.push(page);

const openSettings = () => open('settings', '.settings[data-status="ready"]');
const openLayer = () => open('desktop', 'main.layer[data-ready="true"]');

async function pick(page, section) {
  await page.click(`button[data-section="${section}"]`);
  await page.waitForSelector(`[data-section-content="${section}"]`);
}

// The change reached settings.json (saved 300 ms after the last change) and the layer's look.
async function reaches(layer, check, what) {
  await waitFor(() => {
    const stored = storedSettings();
    return stored && check(stored);
  }, `${what} in settings.json`);
  await waitFor(
    async () => check((await layer.evaluate(() => window.__looks.at(-1)?.settings ?? null)) ?? {}),
    `${what} in the layer page's look`,
  );
}

const switchState = (page, id) => page.getAttribute(`#${id}`, 'aria-checked');

test('every section on screen, wide and in one column', limit, async () => {
  const { page, errors } = await openSettings();
  // Tall enough that the pane, which scrolls on its own, shows each section whole.
  await page.setViewportSize({ width: 1100, height: 2000 });
  for (const section of ['widgets', 'appearance', 'layout', 'claude', 'about']) {
    await pick(page, section);
    assert.equal(await page.getAttribute(`button[data-section="${section}"]`, 'aria-current'), 'page');
    await saveScreenshot(page, `settings-${section}`);
  }
  await page.setViewportSize({ width: 600, height: 900 });
  await pick(page, 'appearance');
  // One column: the navigation runs above the pane and the brand is hidden.
  assert.equal(await page.isVisible('.brand'), false);
  const nav = await page.locator('nav.nav').boundingBox();
  const pane = await page.locator('.pane').boundingBox();
  assert.ok(nav && pane && pane.y >= nav.y + nav.height - 1, 'the pane sits under the navigation');
  await saveScreenshot(page, 'settings-one-column');
  await page.setViewportSize({ width: 1100, height: 820 });
  assert.deepEqual(errors, []);
  leave(page);
});

test('a change in each section reaches settings.json and the layer page', limit, async () => {
  const { page: layer } = await openLayer();
  const { page, errors } = await openSettings();

  await pick(page, 'widgets');
  assert.equal(await switchState(page, 'clock'), 'true');
  await page.click('#clock');
  await reaches(layer, (s) => s.clock === false, 'the clock switched off');

  await pick(page, 'appearance');
  await page.click('[aria-labelledby="container-title"] button:has-text("Liquid")');
  await reaches(layer, (s) => s.container === 'liquid', 'the liquid container');

  await pick(page, 'layout');
  await page.click('#hide-fullscreen');
  await reaches(layer, (s) => s.hideFullscreen === false, 'full-screen hiding off');

  await pick(page, 'claude');
  await page.click('#claude-privacy');
  await reaches(layer, (s) => s.claudePrivacy === true, 'privacy on');

  await pick(page, 'about');
  await page.click('#auto-update');
  await reaches(layer, (s) => s.autoUpdate === false, 'automatic updates off');

  assert.deepEqual(errors, []);
  leave(page);
  await layer.close();
});

test('the display list comes from the stand-in displays, with the saved one not connected', limit, async () => {
  const { page: layer } = await openLayer();
  const { page, errors } = await openSettings();
  await pick(page, 'layout');
  const options = () => page.$$eval('#display option', (list) => list.map((o) => [o.value, o.textContent]));
  await waitFor(async () => (await options()).length === 4, 'the display list');
  assert.deepEqual(await options(), [
    ['', 'Primary display'],
    [studio, 'Studio · 2560 × 1440 · primary'],
    [side, 'Display 2 · 1920 × 1080 · left'],
    [gone, 'Saved display · not connected'],
  ]);
  assert.equal(await page.textContent('#display-hint'), 'Not connected: showing on the primary display until it is.');
  await saveScreenshot(page, 'settings-display-not-connected');

  await page.selectOption('#display', side);
  await reaches(layer, (s) => s.display === side, 'the display to the left');
  await waitFor(
    async () => (await page.textContent('#display-hint')) === 'The clock and rail move to this display.',
    'the connected hint',
  );
  assert.deepEqual(errors, []);
  leave(page);
  await layer.close();
});

test('the place search asks the weather service once and offers five places as text', limit, async () => {
  const { page: layer } = await openLayer();
  const { page, errors } = await openSettings();
  await pick(page, 'widgets');
  const before = searches.length;
  // One change of the text: a loaded machine can't spread it over two searches.
  await page.fill('#place-search', 'Lon');
  await page.waitForSelector('[role="option"]', { timeout: 20000 });
  const names = await page.$$eval('[role="option"]', (list) => list.map((o) => o.textContent));
  assert.equal(names.length, 5);
  assert.ok(
    names.some((n) => n.includes(hostile)),
    'the markup is shown as text',
  );
  assert.ok(!names.some((n) => n.includes('North Pole')), 'a place beyond the pole is dropped');
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
  assert.deepEqual(searches.slice(before), ['Lon']);
  await saveScreenshot(page, 'settings-place-search');

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await reaches(
    layer,
    (s) => s.weatherPlace?.name === 'London' && s.weatherPlace?.region === 'England',
    'the picked place',
  );
  assert.deepEqual(errors, []);
  leave(page);
  await layer.close();
});

test('Check for updates shows Checking… at once, then the failed check', limit, async () => {
  const { page, errors } = await openSettings();
  await pick(page, 'about');
  // Every text the status line shows, however briefly.
  await page.evaluate(() => {
    const status = document.querySelector('.about-status');
    window.__statuses = [status.textContent];
    new MutationObserver(() => window.__statuses.push(status.textContent)).observe(status, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await page.click('button:has-text("Check for updates")');
  await waitFor(
    async () => (await page.textContent('.about-status')) === 'Couldn’t check for updates.',
    'the failed check',
  );
  const statuses = await page.evaluate(() => window.__statuses);
  assert.ok(statuses.includes('Checking…'), JSON.stringify(statuses));
  assert.equal(await page.getAttribute('.about-status', 'data-status'), 'error');
  await saveScreenshot(page, 'settings-about-check-failed');
  assert.deepEqual(errors, []);
  leave(page);
});

test('a change the core refuses puts the record back and says so', limit, async () => {
  const { page, errors } = await openSettings();
  // The next set_settings carries a record the core can't read, as a damaged page's would.
  let damaged = false;
  await page.route('**/__ipc/invoke', (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}');
    if (damaged || body.command !== 'set_settings') return route.continue();
    damaged = true;
    return route.continue({ postData: JSON.stringify({ ...body, args: { settings: 'not a record' } }) });
  });
  await pick(page, 'claude');
  const was = await switchState(page, 'claude-privacy');
  const storedBefore = storedSettings();
  await page.click('#claude-privacy');
  await waitFor(
    async () => (await page.textContent('.notice')) === 'That change didn’t apply, so it’s back as it was.',
    'the rejected notice',
  );
  assert.equal(await page.getAttribute('.notice', 'data-kind'), 'error');
  assert.equal(await switchState(page, 'claude-privacy'), was);
  await saveScreenshot(page, 'settings-notice-rejected');
  assert.deepEqual(storedSettings(), storedBefore);

  // Reset to defaults keeps Windows startup as it is and says so until the next change.
  await page.click('button:has-text("Reset to defaults")');
  await waitFor(async () => (await page.textContent('.notice')) === 'Back to the defaults.', 'the reset notice');
  await waitFor(() => storedSettings()?.claudePrivacy === false && storedSettings()?.display === null, 'the defaults saved');
  assert.equal(storedSettings().startWithWindows, false);
  await saveScreenshot(page, 'settings-notice-reset');
  assert.deepEqual(errors, []);
  leave(page);
});

test('the currency selects keep their labels whole, and nothing shows beside the footer', limit, async () => {
  const { page, errors } = await openSettings();
  await pick(page, 'widgets');
  await page.selectOption('#rates-quote-0', 'ZAR');
  // Each select at least 150 px wide and wide enough for its label and its arrow, and no room
  // left for a fourth one.
  const quotes = await page.evaluate(() => {
    const grid = document.querySelector('.quote-grid');
    const selects = [...grid.querySelectorAll('select')];
    const narrow = selects.filter((select) => select.getBoundingClientRect().width < 150).length;
    const rows = new Set(selects.map((select) => Math.round(select.getBoundingClientRect().top))).size;
    const used = selects.filter((select) => Math.round(select.getBoundingClientRect().top) === Math.round(selects[0].getBoundingClientRect().top));
    const spare = grid.getBoundingClientRect().right - Math.max(...used.map((select) => select.parentElement.getBoundingClientRect().right));
    const cut = selects.filter((select) => {
      const style = getComputedStyle(select);
      const probe = document.createElement('span');
      probe.style.font = style.font;
      probe.style.whiteSpace = 'pre';
      probe.textContent = select.selectedOptions[0]?.textContent ?? '';
      document.body.append(probe);
      const needed = probe.getBoundingClientRect().width + parseFloat(style.paddingLeft) + 24;
      probe.remove();
      return needed > select.clientWidth;
    });
    return { narrow, spare: rows > 0 && spare < 1, cut: cut.map((select) => select.selectedOptions[0]?.textContent) };
  });
  assert.deepEqual(quotes, { narrow: 0, spare: true, cut: [] });

  // A swatch row scrolled under the footer shows nowhere beside it.
  await pick(page, 'appearance');
  const strip = await page.evaluate(() => {
    const pane = document.querySelector('.pane');
    const footer = document.querySelector('.footer');
    const swatches = document.querySelector('.swatches');
    pane.scrollTop += swatches.getBoundingClientRect().top - footer.getBoundingClientRect().top - 10;
    const f = footer.getBoundingClientRect();
    return { x: f.left - 10, y: f.top + 2, width: 10, height: f.height - 4 };
  });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  const shot = decodePng(await page.screenshot({ clip: strip }));
  const colours = new Set();
  for (let i = 0; i < shot.rgba.length; i += 4) colours.add(`${shot.rgba[i]},${shot.rgba[i + 1]},${shot.rgba[i + 2]}`);
  assert.deepEqual([...colours], ['14,14,18']);
  await saveScreenshot(page, 'settings-footer-over-swatches');
  assert.deepEqual(errors, []);
  leave(page);
});
