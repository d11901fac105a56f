// The layer page on ordinary screens with every card on, against the real core: a rail taller
// than its window continues in a further column where there is room, else keeps the settings
// button and Add widget in reach and sends only what is on screen; and a glass copy and the
// desktop agree pixel for pixel at a card's edge. The texts' contrast over the packs is
// layer-contrast's.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { decodePng, paintDesktop, settled } from './desktop.mjs';
import { everyCardDrawn, feedUsage, followWallpaper, sentAndShown, setSettings, Stage, startEveryCard } from './fixtures.mjs';
import { openBrowser, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 300000 };
const fullHd = [0, 0, 1920, 1080];
// The browser's viewport is the layer window: the display in CSS pixels at the ratio.
const viewportOf = ([l, t, r, b], ratio) => ({ width: Math.round((r - l) / ratio), height: Math.round((b - t) / ratio) });

let stage;
before(async () => {
  const { browser } = await openBrowser();
  stage = new Stage(browser, viewportOf(fullHd, 1));
});

after(() => stage?.close());

// Device pixels covering a box, as the page sends an area.
function areaOf(id, box, ratio) {
  const x = Math.floor(box.left * ratio);
  const y = Math.floor(box.top * ratio);
  return { id, x, y, width: Math.ceil(box.right * ratio) - x, height: Math.ceil(box.bottom * ratio) - y };
}

// Waits until the regions the page sent last are those of what is on screen now, the
// now-playing card cut to the part the rail's scrolling list shows, and after them the box the
// scrolling list shows its cards in, which takes the wheel.
async function regionsOnScreen(page, ids) {
  let seen = null;
  return waitFor(async () => {
    const { ratio, sent, boxes, list } = await sentAndShown(page);
    // A card scrolled wholly out of the list keeps no area.
    const expected = ids
      .map((id) => {
        const box = { ...boxes[id] };
        if (id === 'now-playing' && list) box.bottom = Math.min(box.bottom, list.shows.bottom);
        return areaOf(id, box, ratio);
      })
      .filter((area) => area.width > 0 && area.height > 0);
    if (list) expected.push(areaOf('rail', list.wheel, ratio));
    seen = { sent, expected };
    return JSON.stringify(sent) === JSON.stringify(expected) && sent;
  }, `the areas of ${ids.join(', ')} as shown`).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
}

async function inWindow(page, selector) {
  const { bottom, right, height, width } = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { bottom: r.bottom, right: r.right, height: innerHeight, width: innerWidth };
  }, selector);
  assert.ok(bottom <= height && right <= width, `${selector} ends at ${right}, ${bottom} in a ${width} × ${height} window`);
}

test('every card on at 1920 × 1080: two columns at ratio 1; at 1.5 the rail scrolls its cards, the settings button and Add widget stay in the window', limit, async () => {
  const { home, program, hookPort } = await startEveryCard(stage, { display: fullHd, settings: { theme: 'dusk' } });
  for (const ratio of [1, 1.5]) {
    const { page, context, errors } = await stage.openPage(program, 'desktop', ratio, viewportOf(fullHd, ratio));
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await paintDesktop(page, home);
    if (ratio === 1) await feedUsage(page, home, hookPort);
    await everyCardDrawn(page);

    for (const theme of ['dusk', 'morning']) {
      if (theme === 'morning') await followWallpaper(page, home, () => setSettings(page, { theme }));
      await page.waitForSelector(ratio === 1 ? '.rail.columns' : '.rail-cards.overflows');
      await settled(page);
      await inWindow(page, '.desk-settings');
      await regionsOnScreen(page, ['focus', 'now-playing', 'settings']);
      await saveScreenshot(page, `layer-fit-every-card-${theme}@${ratio}x`);
    }

    // Edit mode: Add widget stays in the window and the wheel brings the last card into view.
    assert.equal(await program.tray('edit'), 'ok');
    await page.waitForSelector('main.desk.editing .add-widget');
    await inWindow(page, '.add-widget');
    await settled(page);
    await saveScreenshot(page, `layer-fit-every-card-edit@${ratio}x`);
    if (ratio === 1) {
      await inWindow(page, '.rail-slot[data-card="system"]');
      await page.click('.edit-cancel');
      await page.waitForSelector('main.desk:not(.editing)');
      await followWallpaper(page, home, () => setSettings(page, { theme: 'dusk' }));
      assert.deepEqual(errors, []);
      await context.close();
      continue;
    }
    const rail = await page.locator('.rail-cards').boundingBox();
    await page.mouse.move(rail.x + rail.width / 2, rail.y + rail.height / 2);
    await page.mouse.wheel(0, 3000);
    await page.waitForFunction(() => {
      const list = document.querySelector('.rail-cards');
      const last = document.querySelector('.rail-slot[data-card="system"]').getBoundingClientRect();
      return list.scrollTop > 0 && last.bottom <= list.getBoundingClientRect().bottom;
    });
    // The copies follow the scroll.
    await settled(page);
    await inWindow(page, '.add-widget');
    await saveScreenshot(page, `layer-fit-every-card-edit-scrolled@${ratio}x`);
    await page.click('.edit-cancel');
    await page.waitForSelector('main.desk:not(.editing)');
    await followWallpaper(page, home, () => setSettings(page, { theme: 'dusk' }));
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('a glass copy and the desktop agree pixel for pixel at a card’s edge', limit, async () => {
  const { home, program } = await stage.startProgram({
    display: fullHd,
    settings: { theme: 'dusk', wallpaper: 'ridges', weather: false, rates: false, upNext: false, claudeUsage: false, claudeAgents: false, nowPlaying: false, system: true, focus: false, clock: false },
  });
  const { page, context } = await stage.openPage(program, 'desktop', 1, viewportOf(fullHd, 1));
  await page.waitForSelector('.system-card .glass-layer', { timeout: 15000 });
  await paintDesktop(page, home);
  // Plain glass: no blur, tint, saturation, edge or shadow, and nothing written on it.
  await page.addStyleTag({
    content: `.glass { --glass-blur: 0px !important; --glass-saturate: 100% !important; box-shadow: none !important; }
      .glass::before, .glass::after, .glass-content, .desk-settings { visibility: hidden !important; }`,
  });
  await settled(page);
  const card = await page.locator('.system-card').boundingBox();
  const withGlass = decodePng(await page.screenshot());
  const hidden = await page.addStyleTag({ content: '.glass-layer { visibility: hidden !important; }' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  const desktopOnly = decodePng(await page.screenshot());
  await hidden.evaluate((element) => element.remove());

  // A band across the card's left edge, clear of its rounded corners.
  let worst = 0;
  let total = 0;
  let count = 0;
  const x0 = Math.round(card.x) - 24;
  for (let y = Math.round(card.y) + 30; y < Math.round(card.y + card.height) - 30; y++) {
    for (let x = x0; x < x0 + 96; x++) {
      const o = (y * withGlass.width + x) * 4;
      for (let k = 0; k < 3; k++) {
        const d = Math.abs(withGlass.rgba[o + k] - desktopOnly.rgba[o + k]);
        worst = Math.max(worst, d);
        total += d;
        count += 1;
      }
    }
  }
  // The copy is the core's smaller picture scaled up, the desktop the full one: a level or two
  // apart in places, never a shifted picture.
  assert.ok(total / count < 1.5 && worst <= 16, `mean ${total / count}, worst ${worst} over ${count} values`);
  await context.close();
});
