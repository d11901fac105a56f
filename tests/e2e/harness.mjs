// Runs the real executable in a temporary home and reaches it the ways a user, a second
// launch, the tray and the pages do.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const executable =
  process.env.MIREVANE_EXECUTABLE ?? fileURLToPath(new URL('../../build/debug/mirevane', import.meta.url));

export const identifier = 'com.mirevane.app';

// Polls until `check` answers something truthy; fails rather than hangs.
export async function waitFor(check, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// A fresh set of XDG folders; the runtime folder is owner-only as a session's is.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'mirevane-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    state: join(root, 'state'),
    runtime: join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  return {
    ...dirs,
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime,
      CLAUDE_CONFIG_DIR: join(dirs.home, '.claude'),
      TZ: 'Europe/London',
      LANG: 'C.UTF-8',
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
      ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    },
    runtimeFolder: join(dirs.runtime, identifier),
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// One run of the executable, with its standard error collected.
export class Program {
  constructor(child, home) {
    this.child = child;
    this.home = home;
    this.stderr = '';
    child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });
    child.stdout.resume();
    this.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  static run(home, args = [], env = {}) {
    const child = spawn(executable, args, { env: { ...home.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    return new Program(child, home);
  }

  // Starts the program and waits until its layer window is listed.
  static async start(home, args = [], env = {}) {
    const program = Program.run(home, args, env);
    await waitFor(() => program.windows().some((w) => w.label === 'desktop') || program.exitedEarly(), 'the layer window');
    if (program.exitedEarly()) throw new Error(`The program ended at start: ${program.stderr}`);
    return program;
  }

  exitedEarly() {
    return this.child.exitCode !== null || this.child.signalCode !== null;
  }

  windows() {
    const path = join(this.home.runtimeFolder, 'windows.json');
    if (!existsSync(path)) return [];
    try {
      return JSON.parse(readFileSync(path, 'utf8')).windows ?? [];
    } catch {
      return []; // caught between writes
    }
  }

  wallpaperBase() {
    const path = join(this.home.runtimeFolder, 'windows.json');
    return JSON.parse(readFileSync(path, 'utf8')).wallpaper;
  }

  launchAddress(label) {
    return waitFor(() => this.windows().find((w) => w.label === label)?.launch, `the ${label} window`);
  }

  async port() {
    const address = await this.launchAddress('desktop');
    return Number(new URL(address).port);
  }

  // Clicks an item of the stand-in tray's menu.
  tray(item) {
    return sendToInstance(this.home, { kind: 'tray', item });
  }

  async stop() {
    if (this.exitedEarly()) return this.ended;
    this.child.kill('SIGTERM');
    return this.ended;
  }
}

export function sendToInstance(home, message) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(join(home.runtimeFolder, 'instance.sock'));
    let reply = '';
    socket.on('connect', () => socket.end(`${JSON.stringify(message)}\n`));
    socket.on('data', (chunk) => {
      reply += chunk;
    });
    socket.on('end', () => resolve(reply.trim()));
    socket.on('error', reject);
  });
}

// A plain request to the program's server, with whatever Host and headers a test wants.
export function request(port, { host, path = '/', method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, path, method, headers: { Host: host ?? `app.mirevane.localhost:${port}`, ...headers } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          text += chunk;
        });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Exchanges a window's launch address for its cookie, as its browser page does.
export async function cookieFor(program, label) {
  const address = new URL(await program.launchAddress(label));
  const port = Number(address.port);
  const answer = await request(port, { path: address.pathname + address.search });
  if (answer.status !== 200) throw new Error(`launch answered ${answer.status}`);
  return answer.headers['set-cookie'][0].split(';')[0];
}

// Debian's Chromium, headless, with a fresh profile of its own.
export async function openBrowser({ deviceScaleFactor = 1, viewport } = {}) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: process.env.MIREVANE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--lang=en-GB',
    ],
  });
  const context = await browser.newContext({
    locale: 'en-GB',
    timezoneId: 'Europe/London',
    deviceScaleFactor,
    ...(viewport ? { viewport } : {}),
  });
  return { browser, context };
}

// Screenshots are artefacts to look at, not compared: they go to MIREVANE_SCREENSHOTS
// (build/screenshots by default), one file per state.
export const screenshotDir =
  process.env.MIREVANE_SCREENSHOTS ?? fileURLToPath(new URL('../../build/screenshots', import.meta.url));

export async function saveScreenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// A loopback port nobody listens on: a service pointed there fails at once, never reaching out.
export function deadPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
