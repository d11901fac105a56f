// The settings page when the machine refuses, in Debian's Chromium against the real core: the
// stand-in registry refusing the startup entry, a Claude Code folder whose settings.json can't be
// changed for the hooks and the status line, and displays whose names can't be read.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { identifier, makeHome, openBrowser, Program, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 120000 };
const runKey = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';
// Not JSON: the program edits Claude Code's settings, never rewrites them, so it can't change this.
const damagedClaudeSettings = '{ "model": "opus", ';

let home;
let program;
let browser;
let context;
let settingsAddress = null;

const configFile = () => join(home.config, identifier, 'settings.json');
const registryFile = () => join(home.state, identifier, 'registry.json');
const claudeSettings = () => join(home.env.CLAUDE_CONFIG_DIR, 'settings.json');

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null; // not written yet, or caught between writes
  }
}

// The stand-in registry as it is, with the given operations on the startup key refused.
function refuse(ops) {
  const registry = readJson(registryFile()) ?? { keys: {} };
  registry.fail = ops.map((op) => ({ op, key: runKey, error: 'Access is denied.' }));
  writeFileSync(registryFile(), `${JSON.stringify(registry, null, 2)}\n`);
}

before(async () => {
  home = makeHome();
  mkdirSync(join(home.config, identifier), { recursive: true });
  mkdirSync(join(home.state, identifier), { recursive: true });
  mkdirSync(home.env.CLAUDE_CONFIG_DIR, { recursive: true });
  writeFileSync(configFile(), `${JSON.stringify({ startWithWindows: false })}\n`);
  writeFileSync(claudeSettings(), damagedClaudeSettings);
  refuse(['set']);
  // Two displays, named, but the display configuration refuses to give the names.
  const displays = {
    monitors: [
      { id: 'P', name: 'Studio', monitor: [0, 0, 1920, 1080], primary: true },
      { id: 'L', name: 'Side', monitor: [-1280, 0, 0, 1024] },
    ],
    namesFailure: 87,
  };
  writeFileSync(join(home.state, identifier, 'displays.json'), `${JSON.stringify(displays)}\n`);
  program = await Program.start(home);
  ({ browser, context } = await openBrowser({ viewport: { width: 1100, height: 820 } }));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  home?.remove();
  if (program) assert.doesNotMatch(program.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
});

async function openSettings() {
  if (!settingsAddress) assert.equal(await program.tray('settings'), 'ok');
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(settingsAddress ?? (await program.launchAddress('settings')));
  // The launch answer forwards to the page; where it ends up is the address to come back to.
  await page.waitForSelector('.settings[data-status="ready"]', { timeout: 30000 });
  settingsAddress = page.url();
  // Only now may the last test's tab go: a window left without a tab closes itself.
  for (const tab of left.splice(0)) await tab.close();
  return { page, errors };
}

// A settings tab a test is done with stays open until the next one is ready.
const left = [];
const leave = (page) => left.push(page);

async function pick(page, section) {
  await page.click(`button[data-section="${section}"]`);
  await page.waitForSelector(`[data-section-content="${section}"]`);
}

const switchState = (page, id) => page.getAttribute(`#${id}`, 'aria-checked');

// The switch's hint ends with the state the core reported once its payload is in; until then
// the row can still grow and move the switch from under the pointer.
async function hintSettled(page, id, ending) {
  await page.waitForFunction(
    ({ id, ending }) => new RegExp(ending).test(document.querySelector(`#${id}`)?.closest('.switch-row')?.textContent ?? ''),
    { id, ending },
  );
}

// Presses a switch and waits for the answer to settle it back with the notice.
async function refused(page, id, notice) {
  const was = await switchState(page, id);
  await page.click(`#${id}`);
  await waitFor(async () => (await page.textContent('.notice')) === notice, `the notice "${notice}"`);
  assert.equal(await page.getAttribute('.notice', 'data-kind'), 'error');
  await waitFor(async () => (await switchState(page, id)) === was, `#${id} back as it was`);
}

test('the registry refusing the startup entry, either way, keeps the switch and says so', limit, async () => {
  const { page, errors } = await openSettings();
  await pick(page, 'layout');
  assert.equal(await switchState(page, 'start-with-windows'), 'false');
  await refused(page, 'start-with-windows', 'Couldn’t add Mirevane to Windows startup.');
  await saveScreenshot(page, 'settings-notice-startup-on');
  assert.equal(readJson(configFile()).startWithWindows, false);

  refuse([]);
  await page.click('#start-with-windows');
  await waitFor(() => readJson(registryFile())?.keys?.[runKey]?.Mirevane, 'the startup entry');
  await waitFor(async () => (await page.textContent('.notice')) === '', 'no notice after a change that applied');
  assert.equal(await switchState(page, 'start-with-windows'), 'true');

  refuse(['remove']);
  await refused(page, 'start-with-windows', 'Couldn’t take Mirevane out of Windows startup.');
  await saveScreenshot(page, 'settings-notice-startup-off');
  assert.ok(readJson(registryFile()).keys[runKey].Mirevane, 'the entry is still there');
  await waitFor(() => readJson(configFile())?.startWithWindows === true, 'startup on in settings.json');
  assert.deepEqual(errors, []);
  leave(page);
});

test('Claude Code settings that can’t be changed: the hooks and status-line switches stay off', limit, async () => {
  const { page, errors } = await openSettings();
  await pick(page, 'widgets');
  assert.equal(await switchState(page, 'claude-agents'), 'false');
  await hintSettled(page, 'claude-agents', 'They’re|couldn’t be read');
  await refused(
    page,
    'claude-agents',
    'Couldn’t add Mirevane’s hooks to Claude Code’s settings.json, so Claude Code sessions are still off.',
  );
  await saveScreenshot(page, 'settings-notice-hooks');

  await pick(page, 'claude');
  assert.equal(await switchState(page, 'claude-status-line'), 'false');
  await hintSettled(page, 'claude-status-line', 'Mirevane’s wrapper|Mirevane couldn’t change');
  await refused(page, 'claude-status-line', 'Couldn’t change Claude Code’s status line, so it’s still as it was.');
  await saveScreenshot(page, 'settings-notice-status-line');

  assert.equal(readFileSync(claudeSettings(), 'utf8'), damagedClaudeSettings, 'Claude Code’s file is untouched');
  const stored = readJson(configFile());
  assert.notEqual(stored.claudeAgents, true);
  assert.notEqual(stored.claudeStatusLine, true);
  assert.deepEqual(errors, []);
  leave(page);
});

test('displays whose names can’t be read are listed by number, with one line per reading', limit, async () => {
  const { page, errors } = await openSettings();
  const line = "Reading the displays' names failed (error 87); they're listed unnamed.\n";
  const lines = () => program.stderr.split(line).length - 1;
  const before = lines();
  await pick(page, 'layout');
  const options = () => page.$$eval('#display option', (list) => list.map((o) => o.textContent));
  await waitFor(async () => (await options()).length === 3, 'the display list');
  assert.deepEqual(await options(), [
    'Primary display',
    'Display 1 · 1920 × 1080 · primary',
    'Display 2 · 1280 × 1024 · left',
  ]);
  await waitFor(() => lines() === before + 1, 'one line for the reading');
  // The list is read again when the select takes the focus.
  await page.focus('#display');
  await waitFor(() => lines() === before + 2, 'one more line for the second reading');
  assert.deepEqual(errors, []);
  leave(page);
});
