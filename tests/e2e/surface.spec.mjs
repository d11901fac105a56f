// The command surface as the pages reach it: the shared page module's own bridge and
// subscribe-then-get rule against the real core, in both windows, in Debian's Chromium.
//
// The pages' served useLook chunk keeps only what the pages use, under short names, so the
// module's sources are bundled here and served at our own origin to each page under test.
// Every page that loads that copy gets a stream of its own, beside the page's own stream.
import assert from 'node:assert/strict';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { deadPort, makeHome, openBrowser, Program } from './harness.mjs';

const web = fileURLToPath(new URL('../../web/', import.meta.url));
const modulePath = '/__e2e/useLook.js';
const limit = { timeout: 60000 };

let home;
let program;
let browser;
let context;
let moduleSource;

// The page module, in one file, as both pages load it from their shared chunk.
async function bundlePageModule() {
  const { rolldown } = await import(pathToFileURL(`${web}node_modules/rolldown/dist/index.mjs`).href);
  const bundle = await rolldown({
    input: `${web}src/useLook/index.js`,
    platform: 'browser',
    logLevel: 'silent',
    transform: { define: { 'process.env.NODE_ENV': '"production"' } },
  });
  try {
    const { output } = await bundle.generate({ format: 'es' });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}

before(async () => {
  moduleSource = await bundlePageModule();
  home = makeHome();
  const nowhere = `http://127.0.0.1:${await deadPort()}`;
  program = await Program.start(home, [], { MIREVANE_WEATHER_URL: nowhere, MIREVANE_RATES_URL: nowhere });
  ({ browser, context } = await openBrowser());
  await context.route(`**${modulePath}*`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript', body: moduleSource }),
  );
  assert.equal(await program.tray('settings'), 'ok');
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home?.remove();
  // Every call above ran in the real core: the sanitizers must have had nothing to say.
  if (program) assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
});

// Where each window's page ended up: a launch address works once, the cookie stays.
const pageAddress = new Map();
// Each open tab and its window's label.
const openPages = new Map();
// Settings tabs a test is done with: they stay open until the next one is ready, since a window
// left without a tab closes itself.
const left = [];

// Opens a window's real page in a tab and loads the page module beside it.
async function openWindow(label) {
  const page = await context.newPage();
  openPages.set(page, label);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(pageAddress.get(label) ?? (await program.launchAddress(label)));
  const ready = label === 'desktop' ? 'main.layer[data-ready="true"]' : '.settings[data-status="ready"]';
  await page.waitForSelector(ready, { timeout: 20000 });
  // The launch answer forwards to the page: its address is known once the page is there.
  pageAddress.set(label, page.url());
  if (label === 'settings') for (const tab of left.splice(0)) await tab.close().catch(() => {});
  await page.evaluate(installProbe, modulePath);
  return { page, errors };
}

async function closeWindows() {
  for (const [page, label] of openPages) {
    if (label === 'settings') left.push(page);
    else await page.close().catch(() => {});
  }
  openPages.clear();
}

// Runs inside a page: records what the module posts and what its stream carries, can hold
// back the post of a named command, and imports the module so that it takes these wrappers.
async function installProbe(path) {
  const probe = {
    posts: [],
    messages: [],
    holds: new Map(),
    subscriptions: new Map(),
    hold(command) {
      let release;
      const gate = new Promise((resolve) => {
        release = resolve;
      });
      probe.holds.set(command, { gate, release, reached: false });
    },
    release(command) {
      probe.holds.get(command)?.release();
    },
    async until(check, what, timeout = 10000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const value = check();
        if (value) return value;
        if (Date.now() > deadline) {
          throw new Error(`timed out waiting for ${what}; posts ${JSON.stringify(probe.posts)}; stream ${JSON.stringify(probe.messages)}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    },
    // The call id the module gave its latest post of a command.
    postOf(command) {
      return probe.posts.findLast((p) => p.command === command);
    },
    answerTo(post) {
      return post && probe.messages.find((m) => m.kind === 'answer' && m.id === post.id);
    },
    // subscribeThenGet with its values and errors kept under a name.
    subscribe(name, event, getter) {
      const record = { values: [], errors: [], dispose: null };
      probe.subscriptions.set(name, record);
      record.dispose = probe.module.subscribeThenGet(
        event,
        getter,
        (value) => record.values.push(value),
        (error) => record.errors.push(String(error)),
      );
      return record;
    },
  };
  window.__probe = probe;

  const realFetch = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    let body = null;
    try {
      body = JSON.parse(init?.body);
    } catch {
      // not a call
    }
    if (body && typeof body.command === 'string') {
      probe.posts.push({ id: body.id, command: body.command, args: body.args });
      const held = probe.holds.get(body.command);
      if (held) {
        held.reached = true;
        await held.gate;
      }
    }
    return realFetch(url, init);
  };
  const RealSource = window.EventSource;
  // Listens before the bridge's own handler, so a message is recorded before it is handled.
  window.EventSource = class extends RealSource {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        try {
          probe.messages.push(JSON.parse(e.data));
        } catch {
          probe.messages.push({ unreadable: e.data });
        }
      });
    }
  };
  probe.module = await import(new URL(path, location.origin).href);
  if (!probe.module.inShell()) throw new Error('the page module finds no shell');
}

// A call through the page module's own invoke, answered as the page sees it.
function invokeIn(page, command, args) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: true, value: await window.__probe.module.invoke(c, a) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    [command, args],
  );
}

// Changes settings from one page the way the settings page does: the whole record.
async function changeSettingsFrom(page, patch) {
  const look = await invokeIn(page, 'get_look');
  assert.ok(look.ok, look.error);
  const answer = await invokeIn(page, 'set_settings', { settings: { ...look.value.settings, ...patch } });
  assert.ok(answer.ok, answer.error);
  return answer.value;
}

function valuesOf(page, name) {
  return page.evaluate((n) => window.__probe.subscriptions.get(n), name);
}

test('both pages take the look, and each hears a change made from the other page', limit, async (t) => {
  t.after(closeWindows);
  const desktop = await openWindow('desktop');
  const settingsPage = await openWindow('settings');

  for (const { page } of [desktop, settingsPage]) {
    await page.evaluate(async () => {
      const probe = window.__probe;
      const look = probe.subscribe('look', 'look', 'get_look');
      await probe.until(() => look.values.length === 1, 'the answer of get_look');
    });
  }
  const [first, other] = [await valuesOf(desktop.page, 'look'), await valuesOf(settingsPage.page, 'look')];
  assert.deepEqual(first.errors, []);
  assert.deepEqual(other.errors, []);
  assert.deepEqual(Object.keys(first.values[0]), ['settings', 'systemTheme', 'sunTheme']);
  assert.deepEqual(first.values[0], other.values[0]);
  // That first value was the getter's answer: no look was pushed before it.
  for (const { page } of [desktop, settingsPage]) {
    const pushed = await page.evaluate(() => window.__probe.messages.some((m) => m.kind === 'event' && m.event === 'look'));
    assert.equal(pushed, false);
  }

  const waitForTheme = (page, theme) =>
    page.evaluate(
      (wanted) => {
        const look = window.__probe.subscriptions.get('look');
        return window.__probe.until(() => look.values.at(-1)?.settings.theme === wanted, `a look with theme ${wanted}`);
      },
      theme,
    );

  // From the settings page: the layer page hears it, and so does the settings page itself.
  const morning = await changeSettingsFrom(settingsPage.page, { theme: 'morning' });
  assert.equal(morning.settings.theme, 'morning');
  await waitForTheme(desktop.page, 'morning');
  await waitForTheme(settingsPage.page, 'morning');
  assert.deepEqual((await valuesOf(desktop.page, 'look')).values.at(-1), morning);
  assert.deepEqual((await valuesOf(settingsPage.page, 'look')).values.at(-1), morning);
  // The settings page's own rendering follows the pushed look too.
  await settingsPage.page.waitForSelector('img[src*="ridges-light"]', { timeout: 10000 });

  // From the layer page: the settings page hears it.
  const dusk = await changeSettingsFrom(desktop.page, { theme: 'dusk', seconds: true });
  await waitForTheme(settingsPage.page, 'dusk');
  await waitForTheme(desktop.page, 'dusk');
  assert.deepEqual((await valuesOf(settingsPage.page, 'look')).values.at(-1), dusk);
  assert.equal(dusk.settings.seconds, true);
  await settingsPage.page.waitForSelector('img[src*="ridges-dark"]', { timeout: 10000 });

  // Each change reached each page once, as a push.
  for (const { page } of [desktop, settingsPage]) {
    const { values, errors } = await valuesOf(page, 'look');
    assert.deepEqual(errors, []);
    assert.deepEqual(
      values.map((v) => v.settings.theme),
      ['system', 'morning', 'dusk'],
    );
  }
  assert.deepEqual(desktop.errors, []);
  assert.deepEqual(settingsPage.errors, []);
});

test("a getter's answer that comes after a pushed look is dropped", limit, async (t) => {
  t.after(closeWindows);
  const desktop = await openWindow('desktop');
  const settingsPage = await openWindow('settings');

  // The getter's call leaves the page only once a push has come in.
  await desktop.page.evaluate(async () => {
    const probe = window.__probe;
    probe.hold('get_look');
    probe.subscribe('look', 'look', 'get_look');
    await probe.until(() => probe.holds.get('get_look').reached, 'the getter to be asked');
  });
  const pushed = await changeSettingsFrom(settingsPage.page, { theme: 'morning', clock24: false });

  const outcome = await desktop.page.evaluate(async () => {
    const probe = window.__probe;
    const look = probe.subscriptions.get('look');
    await probe.until(() => look.values.length === 1, 'the pushed look');
    probe.release('get_look');
    const answer = await probe.until(() => probe.answerTo(probe.postOf('get_look')), 'the answer of get_look');
    // A later call's answer comes after that one's, so by then it has been handled.
    await probe.module.invoke('get_editing');
    const order = probe.messages
      .filter((m) => (m.kind === 'event' && m.event === 'look') || m === answer)
      .map((m) => m.kind);
    return { answer, values: look.values, errors: look.errors, order };
  });
  assert.deepEqual(outcome.order, ['event', 'answer']);
  assert.equal(outcome.answer.ok, true);
  assert.equal(outcome.answer.value.settings.theme, 'morning');
  assert.deepEqual(outcome.errors, []);
  assert.deepEqual(outcome.values, [pushed]);
  assert.deepEqual(desktop.errors, []);
});

test('a subscription disposed before it is in place is ended at once and never asks its getter', limit, async (t) => {
  t.after(closeWindows);
  const desktop = await openWindow('desktop');
  const settingsPage = await openWindow('settings');
  await settingsPage.page.evaluate(async () => {
    const probe = window.__probe;
    const look = probe.subscribe('look', 'look', 'get_look');
    await probe.until(() => look.values.length === 1, 'the answer of get_look');
  });

  const ended = await desktop.page.evaluate(async () => {
    const probe = window.__probe;
    const look = probe.subscribe('look', 'look', 'get_look');
    look.dispose();
    const listened = await probe.until(() => probe.answerTo(probe.postOf('plugin:event|listen')), 'the subscription');
    const unlisten = await probe.until(() => probe.postOf('plugin:event|unlisten'), 'the unsubscription');
    const unlistened = await probe.until(() => probe.answerTo(unlisten), 'the answer to the unsubscription');
    return { listened, unlisten, unlistened, commands: probe.posts.map((p) => p.command) };
  });
  assert.equal(ended.listened.ok, true);
  assert.deepEqual(ended.unlisten.args, { event: 'look', eventId: ended.listened.value });
  assert.equal(ended.unlistened.ok, true);
  assert.deepEqual(ended.commands, ['plugin:event|listen', 'plugin:event|unlisten']);

  // A look emitted now reaches the page still subscribed, and not this stream.
  const pushed = await changeSettingsFrom(settingsPage.page, { clock: false });
  await settingsPage.page.evaluate(async () => {
    const probe = window.__probe;
    const look = probe.subscriptions.get('look');
    await probe.until(() => look.values.length === 2 && look.values[1].settings.clock === false, 'the pushed look');
  });
  const after = await desktop.page.evaluate(async () => {
    const probe = window.__probe;
    // Anything pushed to this stream before this call's answer would have come first.
    await probe.module.invoke('get_editing');
    const look = probe.subscriptions.get('look');
    return {
      events: probe.messages.filter((m) => m.kind === 'event'),
      values: look.values,
      errors: look.errors,
      commands: probe.posts.map((p) => p.command),
    };
  });
  assert.deepEqual(after.events, []);
  assert.deepEqual(after.values, []);
  assert.deepEqual(after.errors, []);
  assert.ok(!after.commands.includes('get_look'), after.commands.join(', '));
  assert.equal(pushed.settings.clock, false);
  assert.deepEqual(desktop.errors, []);
});

test("the getters answer with nothing described to the stand-ins, and a usage payload that isn't off puts the card on the rail", limit, async (t) => {
  t.after(closeWindows);
  const { page, errors } = await openWindow('desktop');

  const off = await page.evaluate(async () => {
    const { invoke } = window.__probe.module;
    const commands = ['get_usage', 'get_media', 'get_volume', 'get_system', 'get_network', 'get_peek', 'get_updates', 'wallpaper'];
    const answers = {};
    for (const command of commands) {
      try {
        answers[command] = { ok: true, value: await invoke(command) };
      } catch (error) {
        answers[command] = { ok: false, error: String(error) };
      }
    }
    return answers;
  });
  // The stand-ins: no media session, an output device at half volume.
  const expected = {
    get_media: null,
    get_volume: { level: 50, muted: false, available: true },
    wallpaper: null,
  };
  for (const [command, value] of Object.entries(expected)) {
    assert.deepEqual(off[command], { ok: true, value }, command);
  }
  // Load and network read this machine, so only their answering is certain.
  for (const command of ['get_system', 'get_network']) assert.equal(off[command].ok, true, off[command].error);
  // The default shortcut is free on the stand-in desktop: on once the hotkey thread has registered it.
  assert.ok(['off', 'on'].includes(off.get_peek.value?.status), JSON.stringify(off.get_peek));
  // Without a Claude Code sign-in in the test home the usage module is on but has nothing to show.
  assert.equal(off.get_usage.ok, true, off.get_usage.error);
  assert.ok(['loading', 'signed-out'].includes(off.get_usage.value.state), off.get_usage.value.state);
  // Key order is the payloads' own.
  assert.deepEqual(Object.keys(off.get_usage.value),
    ['state', 'plan', 'session', 'week', 'checkedAt', 'source', 'costToday', 'statusLine']);
  assert.deepEqual(Object.keys(off.get_volume.value), ['level', 'muted', 'available']);
  const updates = off.get_updates;
  assert.equal(updates.ok, true, updates.error);
  assert.deepEqual(Object.keys(updates.value), ['version', 'status', 'available', 'checkedAt', 'failed']);
  assert.match(updates.value.version, /^\d+\.\d+\.\d+/);
  assert.deepEqual({ ...updates.value, version: null }, { version: null, status: 'idle', available: null, checkedAt: null, failed: null });

  // The rail as the layer page builds it, from the same look and payloads.
  const rail = await page.evaluate(async () => {
    const { invoke, visibleCards, fallbackUsage } = window.__probe.module;
    const look = await invoke('get_look');
    const usage = await invoke('get_usage');
    const agents = await invoke('get_agents');
    const usageShown = look.settings.claudeUsage === true && usage.state !== 'off';
    const agentsShown = look.settings.claudeAgents === true && agents.enabled !== false;
    return {
      claudeUsage: look.settings.claudeUsage,
      fallbackUsage,
      usageShown,
      cards: visibleCards(look.settings, { usage: usageShown, agents: agentsShown }),
      // The same settings with a usage payload that isn't off: the card would be there.
      withUsage: visibleCards(look.settings, { usage: true, agents: agentsShown }),
    };
  });
  assert.equal(rail.claudeUsage, true);
  assert.equal(rail.usageShown, true);
  assert.equal(rail.fallbackUsage.state, 'off', 'the page falls back to the off payload');
  assert.deepEqual(rail.cards, rail.withUsage);
  assert.ok(rail.cards.includes('usage'), rail.cards.join(', '));
  assert.deepEqual(errors, []);
});

test("the page's defaultSettings equal the settings of the core's reset_settings answer", limit, async (t) => {
  t.after(closeWindows);
  const { page, errors } = await openWindow('settings');
  const { answer, defaults } = await page.evaluate(async () => {
    const { invoke, defaultSettings } = window.__probe.module;
    return { answer: await invoke('reset_settings'), defaults: defaultSettings };
  });
  assert.equal(Object.keys(defaults).length, 52);
  assert.deepEqual(Object.keys(answer.settings), Object.keys(defaults));
  for (const key of Object.keys(defaults)) {
    assert.deepEqual(answer.settings[key], defaults[key], key);
  }
  assert.deepEqual(answer.settings, defaults);
  // The reset is what the core now holds.
  const look = await invokeIn(page, 'get_look');
  assert.deepEqual(look, { ok: true, value: answer });
  assert.deepEqual(errors, []);
});
