// Both pages in Debian's Chromium under the content security policy, reaching the core.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { makeHome, openBrowser, Program } from './harness.mjs';

let home;
let program;
let browser;
let context;

before(async () => {
  home = makeHome();
  program = await Program.start(home);
  ({ browser, context } = await openBrowser());
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home?.remove();
});

// Where each window's page ended up: a launch address works once, the cookie stays.
const pageAddress = new Map();

// Opens a window in a tab, collecting every console error and page error.
async function openWindow(label) {
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  // The launch answer forwards to the page; the page's own answer is the one that counts.
  const landed = page.waitForResponse((r) => r.request().isNavigationRequest() && r.url().includes('window='));
  await page.goto(pageAddress.get(label) ?? (await program.launchAddress(label)));
  const response = await landed;
  pageAddress.set(label, response.url());
  return { page, errors, response };
}

// Talks to the command channel from inside a page, as its bridge does, and answers every
// message the stream carried in order.
function channelScript() {
  return async ({ steps }) => {
    const channel = `${location.origin}/__ipc`;
    const label = new URLSearchParams(location.search).get('window');
    const source = new EventSource(`${channel}/stream?window=${label}`);
    const seen = [];
    let wake = () => {};
    source.onmessage = (e) => {
      seen.push(JSON.parse(e.data));
      wake();
    };
    const until = (predicate) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out; saw ${JSON.stringify(seen)}`)), 15000);
        const check = () => {
          const found = seen.find(predicate);
          if (found) {
            clearTimeout(timer);
            resolve(found);
          } else {
            wake = check;
          }
        };
        check();
      });
    const ready = await until((m) => m.kind === 'ready');
    let id = 0;
    const call = async (command, args) => {
      const mine = ++id;
      const response = await fetch(`${channel}/invoke`, {
        method: 'POST',
        credentials: 'include',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ stream: ready.stream, id: mine, command, args }),
      });
      if (response.status !== 202) throw new Error(`the call answered ${response.status}`);
      return until((m) => m.kind === 'answer' && m.id === mine);
    };
    const answers = [];
    for (const [command, args] of steps) {
      const previous = answers.at(-1);
      const resolved = typeof args === 'string' ? { settings: previous.value.settings } : args;
      answers.push(await call(command, resolved));
    }
    source.close();
    return { answers, seen };
  };
}

test('the layer page loads under the policy with no console error and reaches the core', async () => {
  const { page, errors, response } = await openWindow('desktop');
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /^default-src 'self'; img-src 'self' http:\/\/wallpaper\.mirevane\.localhost:\d+ data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http:\/\/app\.mirevane\.localhost:\d+; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
  await page.waitForSelector('main.layer[data-ready="true"]', { timeout: 20000 });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the settings page loads under the policy with no console error and reaches the core', async () => {
  assert.equal(await program.tray('settings'), 'ok');
  const { page, errors } = await openWindow('settings');
  await page.waitForSelector('.settings[data-status="ready"]', { timeout: 20000 });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a page's listen receives an event the core emits, before the answer that followed it", async () => {
  const { page, errors } = await openWindow('desktop');
  const { answers, seen } = await page.evaluate(channelScript(), {
    steps: [
      ['plugin:event|listen', { event: 'look' }],
      ['get_look', {}],
      ['set_settings', 'settings of the previous answer'],
    ],
  });
  assert.ok(answers.every((a) => a.ok), JSON.stringify(answers));
  const event = seen.findIndex((m) => m.kind === 'event' && m.event === 'look');
  const answer = seen.findIndex((m) => m.kind === 'answer' && m.id === 3);
  assert.ok(event >= 0, 'the look event arrived');
  assert.ok(event < answer, 'the event came before the answer');
  assert.deepEqual(seen[event].payload, answers[2].value);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a page's call of plugin:window|close is rejected, naming the command", async () => {
  const { page } = await openWindow('desktop');
  const { answers } = await page.evaluate(channelScript(), { steps: [['plugin:window|close', {}]] });
  assert.equal(answers[0].ok, false);
  assert.match(answers[0].error, /plugin:window\|close/);
  assert.equal(page.isClosed(), false);
  await page.close();
});

test('another site in the same browser is refused by the core', async () => {
  const page = await context.newPage();
  await page.goto('about:blank');
  const port = Number(new URL(await program.launchAddress('desktop')).port);
  const status = await page.evaluate(async (p) => {
    try {
      const r = await fetch(`http://app.mirevane.localhost:${p}/`, { credentials: 'include' });
      return r.status;
    } catch {
      return 'blocked';
    }
  }, port);
  assert.ok(status === 403 || status === 'blocked', String(status));
  await page.close();
});

test('in align mode the layer page gets its script before its own, under the policy', async (t) => {
  const alignHome = makeHome();
  t.after(() => alignHome.remove());
  const aligned = await Program.start(alignHome, [], { MIREVANE_ALIGN: '' });
  t.after(() => aligned.stop());
  // A context of its own: both programs name their cookie alike.
  const own = await browser.newContext({ locale: 'en-GB', timezoneId: 'Europe/London' });
  t.after(() => own.close());
  const page = await own.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.addInitScript(() => {
    // What the page's first module sees is what counts.
    document.addEventListener('DOMContentLoaded', () => {
      document.documentElement.dataset.alignAtLoad = String(window.__MIREVANE_ALIGN__ === true);
    });
  });
  await page.goto(await aligned.launchAddress('desktop'));
  await page.waitForSelector('main.layer[data-ready="true"]', { timeout: 20000 });
  assert.equal(await page.evaluate(() => window.__MIREVANE_ALIGN__), true);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.alignAtLoad), 'true');
  assert.deepEqual(errors, []);
  await page.close();

  // Without the variable there is no such script.
  const { page: plain } = await openWindow('desktop');
  await plain.waitForSelector('main.layer[data-ready="true"]', { timeout: 20000 });
  assert.equal(await plain.evaluate(() => window.__MIREVANE_ALIGN__), undefined);
  await plain.close();
});
