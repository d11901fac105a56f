// What the layer-page browser tests share: local stand-ins for the weather, rates and calendar
// services, the stand-in player, output device and display, the program in a home of its own, its
// pages at a chosen pixel ratio, and settings changed through the page's own channel.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';

import { paintDesktop } from './desktop.mjs';
import { deadPort, identifier, makeHome, Program, waitFor } from './harness.mjs';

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

// A calendar with something on now, something later today (titled as asked) and an all-day event.
export function calendar(now, later = 'Planning') {
  const minute = 60000;
  const event = (uid, lines) => ['BEGIN:VEVENT', `UID:${uid}@e2e`, `DTSTAMP:${icsStamp(now)}`, ...lines, 'END:VEVENT'];
  const tomorrow = now + 24 * 60 * minute;
  return [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Mirevane e2e//EN',
    ...event('now', [`DTSTART:${icsStamp(now - 10 * minute)}`, `DTEND:${icsStamp(now + 50 * minute)}`, 'SUMMARY:Design review']),
    ...event('later', [`DTSTART:${icsStamp(now + 200 * minute)}`, `DTEND:${icsStamp(now + 260 * minute)}`, `SUMMARY:${later}`]),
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
export async function startServices({ hang = false } = {}) {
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
    if (path === '/cal.ics') return reply('text/calendar', calendar(Date.now(), new URL(req.url, 'http://127.0.0.1').searchParams.get('later') ?? undefined));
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
export async function startProbeTarget() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.end();
  });
  const port = await listen(server);
  return { target: `127.0.0.1:${port}`, stop: () => close(server, sockets) };
}

export const everyCard = {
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

export function stateFolder(home) {
  const folder = join(home.state, identifier);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// One display, its work area the whole of it: [left, top, right, bottom].
export function writeDisplay(home, rect = [0, 0, 1920, 1080]) {
  const monitor = { devices: [{ id: 'main', active: true }], monitor: rect, work: rect, primary: true };
  writeFileSync(join(stateFolder(home), 'displays.json'), JSON.stringify({ monitors: [monitor] }));
}

export function writeSettings(home, settings) {
  const folder = join(home.config, identifier);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'settings.json'), JSON.stringify(settings, null, 2));
}

// The stand-in player: times in 100 ns units, the last update since 1601.
export function writePlayer(home, { title, artist, playing, positionMs, durationMs, thumbnail }) {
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

export function writeOutput(home, device) {
  writeFileSync(join(stateFolder(home), 'audio.json'), JSON.stringify(device));
}

export function readOutput(home) {
  try {
    return JSON.parse(readFileSync(join(stateFolder(home), 'audio.json'), 'utf8'));
  } catch {
    return null; // caught between writes
  }
}

// Posts to the hook server as Claude Code's hook command and status-line wrapper do.
export async function post(home, port, path, body) {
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

// Every set_hit_regions the page posts is kept in window.__regions.
export function recordRegions() {
  window.__regions = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    try {
      const body = JSON.parse(init?.body);
      if (body?.command === 'set_hit_regions') window.__regions.push(body.args.regions);
    } catch {
      // not a call
    }
    return realFetch(url, init);
  };
}

// The regions the page sent last, the boxes of the elements they name as they are now, and for a
// rail list that scrolls, where it shows its cards (its box less the shadow room around them) and
// the part of that which takes the wheel (down to the last card).
export function sentAndShown(page) {
  return page.evaluate(() => {
    const edges = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    const scrolling = document.querySelector('.rail-cards.overflows');
    let list = null;
    if (scrolling) {
      const r = scrolling.getBoundingClientRect();
      const style = getComputedStyle(scrolling);
      const px = (value) => parseFloat(value) || 0;
      const shows = { left: r.left + px(style.paddingLeft), top: r.top + px(style.paddingTop), right: r.right - px(style.paddingRight), bottom: r.bottom - px(style.paddingBottom) };
      const last = [...scrolling.children].filter((e) => getComputedStyle(e).display !== 'none').at(-1);
      list = { shows, wheel: { ...shows, bottom: Math.min(shows.bottom, last.getBoundingClientRect().bottom) } };
    }
    return {
      ratio: window.devicePixelRatio,
      sent: window.__regions.at(-1) ?? null,
      boxes: Object.fromEntries([...document.querySelectorAll('[data-interactive]')].map((e) => [e.dataset.interactive, edges(e.getBoundingClientRect())])),
      list,
    };
  });
}

// Programs and pages of one test file, closed together at its end.
export class Stage {
  constructor(browser, viewport) {
    this.browser = browser;
    this.viewport = viewport;
    this.running = [];
    // A launch address works once, so a later context starts from the first one's cookie and
    // the address the page landed on.
    this.landed = new Map();
  }

  async startProgram({ settings, env = {}, prepare, stop, display }) {
    const home = makeHome();
    writeSettings(home, settings);
    writeDisplay(home, display);
    prepare?.(home);
    const program = await Program.start(home, [], env);
    this.running.push({ program, home, stop });
    return { home, program };
  }

  // Each window's page in a context of its own pixel ratio.
  async openPage(program, label, deviceScaleFactor = 1, viewport = this.viewport) {
    const key = `${program.home.root}:${label}`;
    const first = this.landed.get(key);
    const context = await this.browser.newContext({
      locale: 'en-GB',
      timezoneId: 'Europe/London',
      deviceScaleFactor,
      viewport,
      ...(first ? { storageState: first.state } : {}),
    });
    await context.addInitScript(recordRegions);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(first?.url ?? (await program.launchAddress(label)));
    const ready = label === 'desktop' ? 'main.layer[data-ready="true"]' : '.settings[data-status="ready"]';
    await page.waitForSelector(ready, { timeout: 30000 });
    if (!first) this.landed.set(key, { url: page.url(), state: await context.storageState() });
    return { page, context, errors };
  }

  async close() {
    await this.browser?.close();
    for (const { program, home, stop } of this.running.reverse()) {
      await program.stop();
      await stop?.();
      home.remove();
      // Every call ran in the real core: the sanitizers must have had nothing to say.
      assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
    }
  }
}

// Sets settings through the page's own channel, as the settings page does, and waits for the
// layer to draw the new look.
export async function setSettings(page, patch) {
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
export async function followWallpaper(page, home, change) {
  const shown = () => document.querySelector('.glass-layer')?.style.backgroundImage ?? '';
  const before = await page.evaluate(shown);
  await change();
  if (before) {
    await page.waitForFunction((old) => (document.querySelector('.glass-layer')?.style.backgroundImage ?? old) !== old, before, {
      timeout: 15000,
    });
  }
  await paintDesktop(page, home);
}


// Texts of an ordinary day on the cards; a test may swap in hostile ones.
export const plainTexts = {
  project: 'site',
  prompt: 'Fix the header',
  title: 'Morning light',
  artist: 'The Quiet Hours',
  event: 'Planning',
};

const cover = new URL('../../web/assets/dunes-light.jpg', import.meta.url);

// The program with every card on and fed: local weather, rates and calendar services, a probe
// target for the network line, three Claude Code sessions through the hook server, the stand-in
// player paused on a long track and the output device at 62 %.
export async function startEveryCard(stage, { display, settings = {}, texts = plainTexts } = {}) {
  const services = await startServices();
  const probe = await startProbeTarget();
  const hookPort = await deadPort();
  const { home, program } = await stage.startProgram({
    display,
    settings: { ...everyCard, icsUrl: `${services.base}/cal.ics?later=${encodeURIComponent(texts.event)}`, ...settings },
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
      writePlayer(h, { title: texts.title, artist: texts.artist, playing: false, positionMs: 61000, durationMs: 3725000, thumbnail: cover });
      writeOutput(h, { level: 0.62, muted: false });
    },
    stop: async () => {
      await services.stop();
      await probe.stop();
    },
  });
  await post(home, hookPort, '/hook', { session_id: 'shop', hook_event_name: 'UserPromptSubmit', cwd: '/work/shop', prompt: 'Add the basket' });
  await post(home, hookPort, '/hook', { session_id: 'other', hook_event_name: 'UserPromptSubmit', cwd: `/work/${texts.project}`, prompt: texts.prompt });
  await post(home, hookPort, '/hook', { session_id: 'docs', hook_event_name: 'UserPromptSubmit', cwd: '/work/docs', prompt: 'Tidy' });
  await post(home, hookPort, '/hook', { session_id: 'docs', hook_event_name: 'Notification', notification_type: 'permission_prompt' });
  return { home, program, hookPort };
}

// Usage comes from Claude Code's status line: switching it on puts the wrapper in, then a
// reading arrives as the wrapper would post it.
export async function feedUsage(page, home, hookPort) {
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

// Every card has its data.
export async function everyCardDrawn(page) {
  await page.waitForSelector('.weather-card .weather-hours li', { timeout: 30000 });
  await page.waitForSelector('.rates-card .rate-row', { timeout: 30000 });
  await page.waitForSelector('.up-next .event-row', { timeout: 30000 });
  await page.waitForSelector('.claude-card .usage-rings', { timeout: 30000 });
  await page.waitForSelector('.agent-row:nth-child(3)', { timeout: 30000 });
  await page.waitForSelector('.now-playing img.np-cover', { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector('.system-card[aria-busy]'), null, { timeout: 30000 });
  await page.waitForSelector('.system-network', { timeout: 30000 });
}
