// The settings window in Debian's Chromium against the real core, across its page going away:
// Settings asked for while a closed tab's grace runs, a tab closed and opened twice across the
// grace, and a reload slowed down well past it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { makeHome, openBrowser, Program, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 120000 };
const ready = '.settings[data-status="ready"]';
// What the program waits for a closed settings page to come back before the window goes.
const grace = 3000;

let browser;
let context;

before(async () => {
  ({ browser, context } = await openBrowser({ viewport: { width: 1100, height: 820 } }));
  // When each page load opened its stream, on the wall clock the test reads too.
  await context.addInitScript(() => {
    const Real = window.EventSource;
    window.EventSource = class extends Real {
      constructor(...args) {
        super(...args);
        window.__streamOpenedAt ??= Date.now();
      }
    };
  });
});

after(async () => {
  await browser?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = (at) => sleep(Math.max(0, at - Date.now()));

// A program of its own, stopped and checked for sanitizer reports when the test ends.
async function start(t) {
  const home = makeHome();
  const program = await Program.start(home);
  t.after(async () => {
    await program.stop();
    home.remove();
    assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  });
  return program;
}

const settingsAddress = (program) => program.windows().find((w) => w.label === 'settings')?.launch;

// Opens an address in a new tab and waits for the settings page to be ready.
async function openPage(address) {
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForSelector(ready, { timeout: 30000 });
  return page;
}

// The settings window through the tray, its launch address used by a tab of its own.
async function openSettings(program) {
  assert.equal(await program.tray('settings'), 'ok');
  const page = await openPage(await waitFor(() => settingsAddress(program), 'the settings window'));
  return { page, landed: page.url() };
}

const askers = [
  ['the tray\'s Settings', 'tray', (program) => program.tray('settings')],
  ['a second launch', 'second-launch', async (program) => (await Program.run(program.home).ended).code === 0 && 'ok'],
];

for (const [name, slug, ask] of askers) {
  test(`${name} while a closed tab's grace runs shows the same window`, limit, async (t) => {
    const program = await start(t);
    const { page } = await openSettings(program);
    const first = settingsAddress(program);
    await page.close();
    const closed = Date.now();
    await until(closed + 2000);
    assert.equal(await ask(program), 'ok');
    const next = await waitFor(() => {
      const address = settingsAddress(program);
      return address && address !== first ? address : null;
    }, 'a new launch address');
    // Past the grace of the tab that went: the address handed out still opens the window.
    await until(closed + grace + 1000);
    assert.ok(settingsAddress(program), 'the settings window is still listed');
    const reopened = await openPage(next);
    assert.equal(await reopened.locator('.load-failed').count(), 0);
    await saveScreenshot(reopened, `settings-reopened-during-grace-by-${slug}`);
    await reopened.close();
    assert.doesNotMatch(program.stderr, /settings window|launch/);
  });
}

test('a tab closed and opened again twice across the grace keeps its window', limit, async (t) => {
  const program = await start(t);
  const { page, landed } = await openSettings(program);
  await page.close();
  const closed = Date.now();
  await until(closed + 500);
  const again = await openPage(landed);
  await until(closed + 2800);
  await again.close();
  await until(closed + 3200);
  // The first close's grace has ended meanwhile; the window stays, and so does its page.
  const last = await openPage(landed);
  await sleep(grace + 500);
  assert.ok(settingsAddress(program), 'the settings window is still listed');
  assert.equal(await last.locator('.load-failed').count(), 0);
  await last.close();
});

test('a reload on a processor slowed twentyfold keeps its window and loads', limit, async (t) => {
  const program = await start(t);
  const { page } = await openSettings(program);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 20 });
  // Slower still than this machine at a twentieth: the page's scripts arrive past the grace.
  await page.route('**/assets/*.js', async (route) => {
    await sleep(grace + 1000);
    await route.continue();
  });
  const left = Date.now();
  await page.reload({ waitUntil: 'commit' });
  await page.waitForSelector(ready, { timeout: 90000 });
  const back = await page.evaluate(() => window.__streamOpenedAt);
  t.diagnostic(`the stream was back ${back - left} ms after the reload began`);
  assert.ok(back - left > grace, 'the stream came back after the grace');
  assert.equal(await page.locator('.load-failed').count(), 0);
  await sleep(grace + 500);
  assert.ok(settingsAddress(program), 'the settings window is still listed');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await saveScreenshot(page, 'settings-after-slow-reload');
  await page.close();
});
