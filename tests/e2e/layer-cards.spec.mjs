// The layer page's cards against the real core: every card fed by local services, the hook
// server, the stand-in player and output device; screenshots of the looks, the containers,
// full and compact cards and the waiting states at two pixel ratios; outside text shown as
// text only; a look changed from the settings page redrawing the layer.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { deadPort, identifier, makeHome, openBrowser, Program, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 180000 };
const viewport = { width: 1440, height: 1600 };
const cover = fileURLToPath(new URL('../../web/assets/dunes-light.jpg', import.meta.url));

// Outside text a page must show as text: markup, right-to-left marks and sheer length.
const injection = '<img src=x onerror="window.__injected=1">';
const hostileProject = `${injection}\u202eevil\u202c`;
const hostilePrompt = `${injection} \u202eright-to-left\u202c ${'w'.repeat(10000)}`;
const hostileTitle = `${injection}\u202e\u200fTitle ${'t'.repeat(10000)}`;
const hostileArtist = `\u202e<script>window.__injected=2</script>`;

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function close(server, sockets) {
  for (const socket of sockets) socket.destroy();
  return new Promise((resolve) => server.close(() => resolve()));
}

const pad = (n) => String(n).padStart(2, '0');
const icsStamp = (ms) => {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}00Z`;
};
const icsDate = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
};

// A calendar with something on now, something later today, an all-day event and a hostile title.
function calendar(now) {
  const minute = 60000;
  const event = (uid, lines) => ['BEGIN:VEVENT', `UID:${uid}@e2e`, `DTSTAMP:${icsStamp(now)}`, ...lines, 'END:VEVENT'];
  const tomorrow = now + 24 * 60 * minute;
  return [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Mirevane e2e//EN',
    ...event('now', [`DTSTART:${icsStamp(now - 10 * minute)}`, `DTEND:${icsStamp(now + 50 * minute)}`, 'SUMMARY:Design review']),
    ...event('later', [`DTSTART:${icsStamp(now + 200 * minute)}`, `DTEND:${icsStamp(now + 260 * minute)}`, `SUMMARY:${injection}`]),
    ...event('day', [`DTSTART;VALUE=DATE:${icsDate(tomorrow)}`, `DTEND;VALUE=DATE:${icsDate(tomorrow + 24 * 60 * minute)}`, 'SUMMARY:Offsite']),
    'END:VCALENDAR',
    '',
  ].join('\r\n');
}

const forecast = {
  current: { time: '2026-03-05T14:15', temperature_2m: -3.4, weather_code: 61, is_day: 1 },
  hourly: {
    time: ['2026-03-05T15:00', '2026-03-05T16:00', '2026-03-05T17:00', '2026-03-05T18:00', '2026-03-05T19:00'],
    temperature_2m: [-2, -1.2, 0.4, 2, 3],
    weather_code: [61, 3, 2, 0, 71],
    is_day: [1, 1, 1, 0, 0],
  },
  daily: { time: ['2026-03-05'], temperature_2m_max: [4], temperature_2m_min: [-5] },
};

function rates() {
  const week = ['2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05'];
  const quotes = { USD: [1.262, 1.27, 1.268, 1.275, 1.281, 1.279, 1.2634], EUR: [1.18, 1.179, 1.182, 1.19, 1.188, 1.185, 1.191], JPY: [190.1, 191.4, 189.9, 192.2, 193, 192.5, 193.8] };
  return Object.entries(quotes).flatMap(([quote, values]) => values.map((rate, i) => ({ date: week[i], base: 'GBP', quote, rate })));
}

// The weather, rates and calendar services: answering, or holding every request open.
async function startServices({ hang = false } = {}) {
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    if (hang) return;
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const reply = (type, body) => {
      res.writeHead(200, { 'Content-Type': type });
      res.end(body);
    };
    if (path === '/v1/forecast') return reply('application/json', JSON.stringify(forecast));
    if (path === '/v2/rates') return reply('application/json', JSON.stringify(rates()));
    if (path === '/cal.ics') return reply('text/calendar', calendar(Date.now()));
    res.writeHead(404).end();
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const port = await listen(server);
  return { base: `http://127.0.0.1:${port}`, stop: () => close(server, sockets) };
}

// Something to probe for the network line: a listener that takes connections and drops them.
async function startProbeTarget() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.end();
  });
  const port = await listen(server);
  return { target: `127.0.0.1:${port}`, stop: () => close(server, sockets) };
}

const everyCard = {
  startWithWindows: false,
  autoUpdate: false,
  theme: 'dusk',
  container: 'glass',
  // A pack image on the stand-in desktop, for the glass to show.
  wallpaper: 'ridges',
  weather: true,
  weatherPlace: { name: 'London', region: 'England', country: 'United Kingdom', latitude: 51.5074, longitude: -0.1278 },
  rates: true,
  ratesBase: 'GBP',
  ratesQuotes: ['USD', 'EUR', 'JPY'],
  upNext: true,
  claudeUsage: true,
  claudeAgents: true,
  claudeStatusLine: false,
  nowPlaying: true,
  system: true,
  systemNetwork: true,
  focus: true,
  railOrder: ['weather', 'usage', 'agents', 'playing', 'rates', 'upnext', 'system'],
  compactCards: [],
};

function stateFolder(home) {
  const folder = join(home.state, identifier);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// One display large enough that its wallpaper lies behind the whole page at both ratios.
function writeDisplay(home) {
  const rect = [0, 0, 2160, 2400];
  const monitor = { devices: [{ id: 'main', active: true }], monitor: rect, work: rect, primary: true };
  writeFileSync(join(stateFolder(home), 'displays.json'), JSON.stringify({ monitors: [monitor] }));
}

function writeSettings(home, settings) {
  const folder = join(home.config, identifier);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(settings, null, 2));
}

// The stand-in player: times in 100 ns units, the last update since 1601.
function writePlayer(home, { title, artist, playing, positionMs, durationMs, thumbnail }) {
  const folder = stateFolder(home);
  const ticks = (ms) => Math.round(ms * 10000);
  const description = {
    title,
    artist,
    status: playing ? 4 : 5,
    timeline: { position: ticks(positionMs), start: 0, end: ticks(durationMs), lastUpdated: ticks(Date.now() + 11644473600000) },
  };
  if (thumbnail) {
    writeFileSync(join(folder, 'cover.jpg'), readFileSync(thumbnail));
    description.thumbnail = 'cover.jpg';
  }
  writeFileSync(join(folder, 'media.json'), JSON.stringify(description));
}

function writeOutput(home, device) {
  writeFileSync(join(stateFolder(home), 'audio.json'), JSON.stringify(device));
}

function readOutput(home) {
  try {
    return JSON.parse(readFileSync(join(stateFolder(home), 'audio.json'), 'utf8'));
  } catch {
    return null; // caught between writes
  }
}

// Posts to the hook server as Claude Code's hook command and status-line wrapper do.
async function post(home, port, path, body) {
  const token = await waitFor(() => {
    try {
      return readFileSync(join(home.config, identifier, 'hook-token'), 'utf8').trim();
    } catch {
      return null;
    }
  }, 'the hook token');
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Mirevane-Token': token },
    body: JSON.stringify(body),
  });
  assert.equal(answer.status, 204, `${path} answered ${answer.status}`);
}

let browser;
const running = [];

before(async () => {
  ({ browser } = await openBrowser());
});

after(async () => {
  await browser?.close();
  for (const { program, home, stop } of running.reverse()) {
    await program.stop();
    await stop?.();
    home.remove();
    // Every call above ran in the real core: the sanitizers must have had nothing to say.
    assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  }
});

async function startProgram({ settings, env = {}, prepare, stop }) {
  const home = makeHome();
  writeSettings(home, settings);
  writeDisplay(home);
  prepare?.(home);
  const program = await Program.start(home, [], env);
  running.push({ program, home, stop });
  return { home, program };
}

// Each window's page in a context of its own pixel ratio. A launch address works once, so a
// later context starts from the first one's cookie and the address the page landed on.
const landed = new Map();

async function openPage(program, label, deviceScaleFactor = 1) {
  const key = `${program.home.root}:${label}`;
  const first = landed.get(key);
  const context = await browser.newContext({
    locale: 'en-GB',
    timezoneId: 'Europe/London',
    deviceScaleFactor,
    viewport,
    ...(first ? { storageState: first.state } : {}),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(first?.url ?? (await program.launchAddress(label)));
  const ready = label === 'desktop' ? 'main.layer[data-ready="true"]' : '.settings[data-status="ready"]';
  await page.waitForSelector(ready, { timeout: 30000 });
  if (!first) landed.set(key, { url: page.url(), state: await context.storageState() });
  return { page, context, errors };
}

// The layer window is transparent over the desktop; the screenshots show it over the desktop's
// own wallpaper, as the core describes it to the page.
async function paintDesktop(page) {
  await page.evaluate(async () => {
    const channel = `${location.origin}/__ipc`;
    const label = new URLSearchParams(location.search).get('window');
    const source = new EventSource(`${channel}/stream?window=${label}`);
    const info = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no wallpaper answer')), 15000);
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
          clearTimeout(timer);
          resolve(message.ok ? message.value : null);
        }
      };
    });
    source.close();
    const ratio = window.devicePixelRatio;
    const style = document.documentElement.style;
    if (!info) {
      style.background = '#2b3440';
      return;
    }
    const { x, y, width, height } = info.area;
    style.background = `${info.background} url("${info.url}") ${x / ratio}px ${y / ratio}px / ${width / ratio}px ${height / ratio}px no-repeat`;
  });
}

// Sets settings through the page's own channel, as the settings page does, and waits for the
// layer to draw the new look.
async function setSettings(page, patch) {
  await page.evaluate(async (changes) => {
    const channel = `${location.origin}/__ipc`;
    const label = new URLSearchParams(location.search).get('window');
    const source = new EventSource(`${channel}/stream?window=${label}`);
    let id = 0;
    const pending = new Map();
    const ready = new Promise((resolve) => {
      source.onmessage = (e) => {
        const message = JSON.parse(e.data);
        if (message.kind === 'ready') resolve(message.stream);
        if (message.kind === 'answer') pending.get(message.id)?.(message);
      };
    });
    const stream = await ready;
    const call = (command, args) =>
      new Promise((resolve, reject) => {
        const mine = ++id;
        pending.set(mine, (m) => (m.ok ? resolve(m.value) : reject(new Error(m.error))));
        fetch(`${channel}/invoke`, {
          method: 'POST',
          credentials: 'include',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ stream, id: mine, command, args }),
        }).catch(reject);
      });
    try {
      const look = await call('get_look', {});
      await call('set_settings', { settings: { ...look.settings, ...changes } });
    } finally {
      source.close();
    }
  }, patch);
}

// A theme of its own puts the pack's other image on the desktop: wait until the glass shows
// it, then paint the desktop behind the page again.
async function followWallpaper(page, change) {
  const shown = () => document.querySelector('.glass-layer')?.style.backgroundImage ?? '';
  const before = await page.evaluate(shown);
  await change();
  if (before) {
    await page.waitForFunction((old) => (document.querySelector('.glass-layer')?.style.backgroundImage ?? old) !== old, before, {
      timeout: 15000,
    });
  }
  await paintDesktop(page);
}

async function settle(page) {
  // Fonts, the wallpaper copy and the glass measurements settle over a few frames.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(400);
}

async function noInjection(page) {
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.locator('main script, main img:not(.np-cover)').count(), 0);
}

test('every card with data, in both looks and all three containers, full and compact, at ratios 1 and 1.5', limit, async () => {
  const services = await startServices();
  const probe = await startProbeTarget();
  const hookPort = await deadPort();
  const settings = { ...everyCard, icsUrl: `${services.base}/cal.ics` };
  const { home, program } = await startProgram({
    settings,
    env: {
      MIREVANE_WEATHER_URL: services.base,
      MIREVANE_RATES_URL: services.base,
      MIREVANE_HOOK_PORT: String(hookPort),
      MIREVANE_PROBE_TARGETS: probe.target,
    },
    prepare: (h) => {
      // Claude Code's own settings, for the hook handlers and the status-line wrapper.
      mkdirSync(h.env.CLAUDE_CONFIG_DIR, { recursive: true });
      writeFileSync(join(h.env.CLAUDE_CONFIG_DIR, 'settings.json'), '{}\n');
      writePlayer(h, { title: hostileTitle, artist: hostileArtist, playing: false, positionMs: 61000, durationMs: 3725000, thumbnail: cover });
      writeOutput(h, { level: 0.62, muted: false });
    },
    stop: async () => {
      await services.stop();
      await probe.stop();
    },
  });

  await post(home, hookPort, '/hook', { session_id: 'shop', hook_event_name: 'UserPromptSubmit', cwd: '/work/shop', prompt: 'Add the basket' });
  await post(home, hookPort, '/hook', { session_id: 'evil', hook_event_name: 'UserPromptSubmit', cwd: `/work/${hostileProject}`, prompt: hostilePrompt });
  await post(home, hookPort, '/hook', { session_id: 'docs', hook_event_name: 'UserPromptSubmit', cwd: '/work/docs', prompt: 'Tidy' });
  await post(home, hookPort, '/hook', { session_id: 'docs', hook_event_name: 'Notification', notification_type: 'permission_prompt' });

  for (const ratio of [1, 1.5]) {
    const { page, context, errors } = await openPage(program, 'desktop', ratio);
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await paintDesktop(page);
    if (ratio === 1) {
      // Start-up only keeps a status line that is already in place: switching it on puts it in.
      await setSettings(page, { claudeStatusLine: true });
      const hour = 3600;
      const nowSeconds = Math.floor(Date.now() / 1000);
      await post(home, hookPort, '/status', {
        rate_limits: {
          five_hour: { used_percentage: 82, resets_at: nowSeconds + 1.5 * hour },
          seven_day: { used_percentage: 37, resets_at: nowSeconds + 80 * hour },
        },
      });
    }
    // Every card has its data before the first picture.
    await page.waitForSelector('.weather-card .weather-hours li', { timeout: 30000 });
    await page.waitForSelector('.rates-card .rate-row', { timeout: 30000 });
    await page.waitForSelector('.up-next .event-row', { timeout: 30000 });
    await page.waitForSelector('.claude-card .usage-rings', { timeout: 30000 });
    await page.waitForSelector('.agent-row:nth-child(3)', { timeout: 30000 });
    await page.waitForSelector('.now-playing img.np-cover', { timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector('.system-card[aria-busy]'), null, { timeout: 30000 });
    await page.waitForSelector('.system-network', { timeout: 30000 });

    // Outside text is text: the markup stays characters and nothing ran.
    const project = await page.locator('.agent-project', { hasText: 'onerror' }).first().textContent();
    assert.ok(project.startsWith(injection), project);
    const doing = await page.locator('.agent-line', { hasText: 'right-to-left' }).first().textContent();
    assert.ok(doing.startsWith(`${injection} \u202eright-to-left`), doing);
    const title = await page.locator('.np-title').textContent();
    assert.ok(title.startsWith(injection) && title.length > 5000, `${title.slice(0, 80)}… (${title.length})`);
    assert.equal(await page.locator('.np-artist').textContent(), hostileArtist);
    assert.equal(await page.locator('.event-title', { hasText: 'onerror' }).textContent(), injection);
    await noInjection(page);

    // The paused track's times, and the output device's level.
    assert.equal(await page.locator('.np-progress > span').first().textContent(), '1:01');
    assert.equal(await page.locator('.np-level').textContent(), '62%');

    const looks = [
      ['dusk-bare', { theme: 'dusk', container: 'bare', compactCards: [] }],
      ['dusk-liquid', { container: 'liquid' }],
      ['dusk-glass-compact', { container: 'glass', compactCards: everyCard.railOrder }],
      ['dusk-glass', { compactCards: [] }],
      // The theme changes over glass, where the new wallpaper shows.
      ['morning-glass', { theme: 'morning' }],
      ['morning-glass-compact', { compactCards: everyCard.railOrder }],
      ['morning-liquid', { container: 'liquid', compactCards: [] }],
      ['morning-bare', { container: 'bare' }],
    ];
    for (const [name, patch] of looks) {
      if (patch.theme && patch.theme !== 'dusk') await followWallpaper(page, () => setSettings(page, patch));
      else await setSettings(page, patch);
      const container = patch.container ?? null;
      await page.waitForFunction(
        ({ theme, container, compact }) => {
          const ink = getComputedStyle(document.documentElement).getPropertyValue('--ink').trim().toLowerCase();
          const main = document.querySelector('main.layer');
          const glass = document.querySelector('.rail .glass');
          const compactNow = document.querySelectorAll('.rail .glass.compact').length;
          return (
            (!theme || ink === (theme === 'morning' ? '#16181f' : '#f4f2f7')) &&
            (!container ||
              (container === 'liquid'
                ? main.classList.contains('liquid')
                : !main.classList.contains('liquid') && glass.classList.contains('bare') === (container === 'bare'))) &&
            (compact === null || (compact ? compactNow >= 6 : compactNow === 0))
          );
        },
        { theme: patch.theme ?? null, container, compact: patch.compactCards ? patch.compactCards.length > 0 : null },
        { timeout: 15000 },
      );
      await settle(page);
      await saveScreenshot(page, `layer-cards-${name}@${ratio}x`);
    }
    await setSettings(page, { container: 'glass' });
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await followWallpaper(page, () => setSettings(page, { theme: 'dusk' }));
    await noInjection(page);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the media keys and the volume slider reach the stand-in player and output device', limit, async () => {
  const { home, program } = await startProgram({
    settings: { ...everyCard, weather: false, rates: false, upNext: false, claudeUsage: false, claudeAgents: false },
    prepare: (h) => {
      writePlayer(h, { title: 'Song', artist: 'Band', playing: true, positionMs: 1000, durationMs: 200000 });
      writeOutput(h, { level: 0.3, muted: true });
    },
  });
  const { page, context, errors } = await openPage(program, 'desktop');
  await page.waitForSelector('.now-playing [aria-label="Pause"]', { timeout: 30000 });
  assert.equal(await page.locator('.np-level').textContent(), 'Off');

  await page.locator('.now-playing [aria-label="Next"]').click();
  await waitFor(() => {
    try {
      return readFileSync(join(stateFolder(home), 'media-keys.txt'), 'utf8') === 'next\n';
    } catch {
      return false;
    }
  }, 'the next key press');

  // Moving the muted volume unmutes it first, then sets the level.
  await page.locator('.np-slider').focus();
  await page.keyboard.press('ArrowRight');
  await waitFor(() => {
    const device = readOutput(home);
    return device && device.muted === false && Math.round(device.level * 100) === 31;
  }, 'the new level on the output device');
  await page.waitForFunction(() => document.querySelector('.np-level')?.textContent === '31%');

  // The pointer over the card: the hover thread hands it the mouse, and the card shows it. The
  // layer covers the display from its corner, so page and screen pixels agree at ratio 1.
  const pointAt = (x, y) => {
    const desktop = { windows: [{ id: 10, class: 'Progman', title: '', visible: true, rect: [0, 0, 2160, 2400] }], shell: 10 };
    writeFileSync(join(stateFolder(home), 'desktop.json'), JSON.stringify({ ...desktop, pointer: { x, y, down: false } }));
  };
  const box = await page.locator('.now-playing').boundingBox();
  pointAt(Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2));
  await page.waitForSelector('.now-playing.live', { timeout: 15000 });
  assert.equal(await page.locator('.live').count(), 1);
  await page.waitForSelector('.glass-layer', { timeout: 15000 });
  await paintDesktop(page);
  await settle(page);
  await saveScreenshot(page, 'layer-cards-now-playing-live@1x');
  pointAt(5, 5);
  await page.waitForSelector('.now-playing.live', { state: 'detached', timeout: 15000 });

  // No output device: the slider and Mute are off.
  writeOutput(home, { device: false });
  await page.waitForSelector('.np-slider:disabled', { timeout: 15000 });
  assert.equal(await page.locator('.np-level').textContent(), 'No output');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the loading and the offline states', limit, async () => {
  const hanging = await startServices({ hang: true });
  const nowhere = `http://127.0.0.1:${await deadPort()}`;
  const states = [
    ['loading', hanging.base],
    ['offline', nowhere],
  ];
  for (const [name, base] of states) {
    const { program } = await startProgram({
      settings: { ...everyCard, claudeAgents: false, icsUrl: `${base}/cal.ics` },
      env: { MIREVANE_WEATHER_URL: base, MIREVANE_RATES_URL: base },
      stop: name === 'loading' ? () => hanging.stop() : undefined,
    });
    for (const ratio of [1, 1.5]) {
      const { page, context, errors } = await openPage(program, 'desktop', ratio);
      await page.waitForSelector('.glass-layer', { timeout: 15000 });
      await paintDesktop(page);
      if (name === 'loading') {
        await page.waitForSelector('.weather-card[aria-busy="true"]', { timeout: 15000 });
        await page.waitForSelector('.rates-card[aria-busy="true"]', { timeout: 15000 });
      } else {
        await page.waitForFunction(() => document.querySelector('.weather-card')?.textContent.includes('Weather is offline'), null, {
          timeout: 30000,
        });
        await page.waitForFunction(() => document.querySelector('.rates-card')?.textContent.includes('Rates are offline'), null, {
          timeout: 30000,
        });
        await page.waitForFunction(() => document.querySelector('.up-next')?.textContent.includes('Calendar is offline'), null, {
          timeout: 30000,
        });
      }
      // Nothing plays on this desktop.
      assert.equal(await page.locator('.np-title').textContent(), 'Nothing playing');
      await settle(page);
      await saveScreenshot(page, `layer-cards-${name}@${ratio}x`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

test('a look changed from the settings page redraws the layer', limit, async () => {
  const { program } = await startProgram({
    settings: { ...everyCard, weather: false, rates: false, upNext: false, claudeUsage: false, claudeAgents: false, theme: 'dusk' },
  });
  const layer = await openPage(program, 'desktop');
  const ink = () => layer.page.evaluate(() => getComputedStyle(document.querySelector('.system-card')).color);
  const before = await ink();
  assert.equal(before, 'rgb(244, 242, 247)');

  assert.equal(await program.tray('settings'), 'ok');
  const settings = await openPage(program, 'settings');
  await settings.page.locator('[data-section="appearance"]').click();
  await settings.page.getByRole('button', { name: 'Morning', exact: true }).click();

  await layer.page.waitForFunction(() => getComputedStyle(document.querySelector('.system-card')).color === 'rgb(22, 24, 31)', null, {
    timeout: 15000,
  });
  await paintDesktop(layer.page);
  await settle(layer.page);
  await saveScreenshot(layer.page, 'layer-cards-after-settings-change@1x');
  assert.deepEqual(layer.errors, []);
  assert.deepEqual(settings.errors, []);
  await layer.context.close();
  await settings.context.close();
});
