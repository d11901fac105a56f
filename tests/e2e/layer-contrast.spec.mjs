// The pack pictures keep every text of the layer readable, measured from screenshot pixels against
// the real core: every card on, each pack in both looks, on glass and on liquid, on a 16:9 screen
// at 100 % and 150 % and on a wide one at 150 %, with the rail's list at its top and, where it
// scrolls, at its foot.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { measureContrast } from './contrast.mjs';
import { paintDesktop, settled } from './desktop.mjs';
import { everyCardDrawn, feedUsage, followWallpaper, setSettings, Stage, startEveryCard } from './fixtures.mjs';
import { openBrowser, saveScreenshot, screenshotDir } from './harness.mjs';

const limit = { timeout: 1200000 };
const screens = [
  { display: [0, 0, 1920, 1080], ratio: 1 },
  // No further column fits beside the clock here, so the list scrolls.
  { display: [0, 0, 1920, 1080], ratio: 1.5 },
  { display: [0, 0, 3840, 1600], ratio: 1.5 },
];
const packs = ['ridges', 'tide', 'dunes', 'pine-lake', 'sakura'];
const looks = ['dusk', 'morning'];
const containers = ['glass', 'liquid'];
// The browser's viewport is the layer window: the display in CSS pixels at the ratio.
const viewportOf = ([l, t, r, b], ratio) => ({ width: Math.round((r - l) / ratio), height: Math.round((b - t) / ratio) });

let stage;
before(async () => {
  const { browser } = await openBrowser();
  stage = new Stage(browser, viewportOf(screens[0].display, 1));
});

after(() => stage?.close());

// Scrolls the rail's list to its top or its foot; answers false when the list doesn't scroll.
function scrollList(page, where) {
  return page.evaluate((foot) => {
    const list = document.querySelector('.rail-cards');
    if (!list || list.scrollHeight <= list.clientHeight) return false;
    list.scrollTop = foot ? list.scrollHeight : 0;
    return true;
  }, where === 'foot');
}

async function setContainer(page, container) {
  await setSettings(page, { container });
  await page.waitForSelector(container === 'liquid' ? 'main.desk.liquid' : 'main.desk:not(.liquid)', { timeout: 15000 });
}

test('every pack keeps every text readable in both looks, on glass and liquid, with the list at its top and its foot', limit, async () => {
  const report = [];
  for (const { display, ratio } of screens) {
    const screen = `${display[2]}×${display[3]}@${ratio}`;
    const { home, program, hookPort } = await startEveryCard(stage, {
      display,
      settings: { theme: looks[0], wallpaper: packs[0], container: containers[0] },
    });
    const { page, context, errors } = await stage.openPage(program, 'desktop', ratio, viewportOf(display, ratio));
    await page.waitForSelector('.glass-layer', { timeout: 15000 });
    await paintDesktop(page, home);
    await feedUsage(page, home, hookPort);
    await everyCardDrawn(page);
    let shown = { theme: looks[0], wallpaper: packs[0] };
    for (const look of looks) {
      for (const container of containers) {
        await setContainer(page, container);
        for (const pack of packs) {
          const wanted = { theme: look, wallpaper: pack };
          if (wanted.theme !== shown.theme || wanted.wallpaper !== shown.wallpaper) {
            await followWallpaper(page, home, () => setSettings(page, wanted));
            shown = wanted;
          }
          for (const where of ['top', 'foot']) {
            if (!(await scrollList(page, where)) && where === 'foot') continue;
            await settled(page);
            await saveScreenshot(page, `layer-contrast-${look}-${pack}-${container}-${where}-${display[2]}x${display[3]}@${ratio}x`);
            for (const row of await measureContrast(page)) report.push({ look, pack, container, list: where, screen, ...row });
          }
        }
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
  writeFileSync(join(screenshotDir, 'layer-contrast.json'), `${JSON.stringify(report, null, 2)}\n`);
  const failing = report.filter((r) => r.ratio < (r.kind === 'label' ? 3 : 4.5));
  assert.deepEqual(
    failing.map((r) => `${r.look} ${r.pack} ${r.container} list at ${r.list} ${r.screen}: ${r.kind} “${r.text}” (${r.where}) ${r.ratio.toFixed(2)}:1`),
    [],
  );
});
