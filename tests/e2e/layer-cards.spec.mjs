// The layer page's cards against the real core: every card fed by local services, the hook
// server, the stand-in player and output device; screenshots of the looks, the containers,
// full and compact cards and the waiting states at two pixel ratios; outside text shown as
// text only; a look changed from the settings page redrawing the layer.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { paintDesktop, settled } from './desktop.mjs';
import {
  everyCard,
  everyCardDrawn,
  feedUsage,
  followWallpaper,
  readOutput,
  setSettings,
  Stage,
  startEveryCard,
  startServices,
  stateFolder,
  writeOutput,
  writePlayer,
} from './fixtures.mjs';
import { deadPort, openBrowser, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 180000 };
const viewport = { width: 1440, height: 1600 };

// Outside text a page must show as text: markup, right-to-left marks and sheer length.
const injection = '<img src=x onerror="window.__injected=1">';
const hostileProject = `${injection}\u202eevil\u202c`;
const hostilePrompt = `${injection} \u202eright-to-left\u202c ${'w'.repeat(10000)}`;
const hostileTitle = `${injection}\u202e\u200fTitle ${'t'.repeat(10000)}`;
const hostileArtist = `\u202e<script>window.__injected=2</script>`;

let stage;
before(async () => {
  const { browser } = await openBrowser();
  stage = new Stage(browser, viewport);
});

after(() => stage?.close());

// One display large enough that its wallpaper lies behind the whole page at both ratios.
const display = [0, 0, 2160, 2400];
const startProgram = (options) => stage.startProgram({ display, ...options });
const openPage = (...args) => stage.openPage(...args);

async function noInjection(page) {
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.locator('main script, main img:not(.np-cover)').count(), 0);
}

test('every card with data, in both looks and all three containers, full and compact, at ratios 1 and 1.5', limit, async () => {
  const hostile = { project: hostileProject, prompt: hostilePrompt, title: hostileTitle, artist: hostileArtist, event: injection };
  const { home, program, hookPort } = await startEveryCard(stage, { display, texts: hostile });

  for (const ratio of [1, 1.5]) {
    const { page, context, errors } = await openPage(program, 'desktop', ratio);
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await paintDesktop(page, home);
    if (ratio === 1) await feedUsage(page, home, hookPort);
    await everyCardDrawn(page);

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
      if (patch.theme && patch.theme !== 'dusk') await followWallpaper(page, home, () => setSettings(page, patch));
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
      await settled(page);
      await saveScreenshot(page, `layer-cards-${name}@${ratio}x`);
    }
    await setSettings(page, { container: 'glass' });
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await followWallpaper(page, home, () => setSettings(page, { theme: 'dusk' }));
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
  await paintDesktop(page, home);
  await settled(page);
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
      await paintDesktop(page, program.home);
      if (name === 'loading') {
        // A fetch gives up on the hanging service after its own time, however long the pages
        // took to open: the feeds start over here, so each page sees a request still held.
        await setSettings(page, { weather: false, rates: false, upNext: false });
        await setSettings(page, { weather: true, rates: true, upNext: true });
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
      await settled(page);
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
  await paintDesktop(layer.page, program.home);
  await settled(layer.page);
  await saveScreenshot(layer.page, 'layer-cards-after-settings-change@1x');
  assert.deepEqual(layer.errors, []);
  assert.deepEqual(settings.errors, []);
  await layer.context.close();
  await settings.context.close();
});
