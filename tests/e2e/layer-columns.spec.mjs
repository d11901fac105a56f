// The rail with every card on, against the real core: further columns where one doesn't hold it,
// one list where it does (the settings button under the last card, never a column of its own),
// at the common screen sizes and in both modes, with the edit bar off every outline and control;
// where no column fits, the scrolling list's edges (the top's fade, no band, no shadow seam), the
// wheel reaching it out of edit mode, and dragging in it (the wheel, the edges, both ends, the
// dropped card in view); and dragging between columns.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { decodePng, paintDesktop, settled } from './desktop.mjs';
import { everyCardDrawn, feedUsage, readOutput, sentAndShown, setSettings, Stage, startEveryCard, stateFolder } from './fixtures.mjs';
import { identifier, openBrowser, saveScreenshot, waitFor } from './harness.mjs';

const limit = { timeout: 300000 };
const order = ['weather', 'usage', 'agents', 'playing', 'rates', 'upnext', 'system'];

let stage;
before(async () => {
  const { browser } = await openBrowser();
  stage = new Stage(browser, { width: 1920, height: 1080 });
});

after(() => stage?.close());

// The program with every card fed, and its layer page on a display of the given size and ratio.
async function everyCardAt([width, height], ratio, settings = {}) {
  const { home, program, hookPort } = await startEveryCard(stage, { display: [0, 0, width, height], settings });
  const viewport = { width: Math.round(width / ratio), height: Math.round(height / ratio) };
  const { page, context, errors } = await stage.openPage(program, 'desktop', ratio, viewport);
  await page.waitForSelector('.glass-layer', { timeout: 15000 });
  await paintDesktop(page, home);
  await feedUsage(page, home, hookPort);
  await everyCardDrawn(page);
  await settled(page);
  return { home, program, page, context, errors };
}

// Every box the tests measure, in CSS pixels.
function geometry(page) {
  return page.evaluate(() => {
    const box = (e, by = 0) => {
      const r = e.getBoundingClientRect();
      return { left: r.left - by, top: r.top - by, right: r.right + by, bottom: r.bottom + by };
    };
    const one = (s, by) => (document.querySelector(s) ? box(document.querySelector(s), by) : null);
    return {
      view: { width: innerWidth, height: innerHeight },
      columns: document.querySelector('.rail').classList.contains('columns'),
      overflows: document.querySelector('.rail-cards').classList.contains('overflows'),
      list: one('.rail-cards'),
      // Where the list shows its cards: a scrolling one keeps room for their shadows below them.
      listFoot: document.querySelector('.rail-cards').getBoundingClientRect().bottom - parseFloat(getComputedStyle(document.querySelector('.rail-cards')).paddingBottom),
      slots: [...document.querySelectorAll('.rail-slot')].map((s) => ({ card: s.dataset.card, ...box(s) })),
      end: one('.desk-settings, .add-widget'),
      clock: one('.clock'),
      pill: one('.focus-pill'),
      bar: one('.edit-bar'),
      // What the edit bar must leave uncovered: the dashed outlines, the tags and every control.
      uncovered: [
        one('.clock', 18),
        one('.rail', 12),
        ...[...document.querySelectorAll('.edit-tag, .size-pill, .add-widget, .focus-pill, .edit-zone-label')].map((e) => box(e)),
      ].filter(Boolean),
    };
  });
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Columns: every card inside the window and above the rail's foot, none over another, in rail
// order down each column and then on in the next one to its left, all clear of the clock and pill.
function assertColumns(g, cards = order) {
  assert.ok(g.columns, 'the rail has columns');
  assert.deepEqual(g.slots.map((s) => s.card), cards);
  const top = g.slots[0].top;
  for (const [i, s] of g.slots.entries()) {
    assert.ok(s.left >= 0 && s.right <= g.view.width && s.top >= 0 && s.bottom <= g.view.height - 48, `${s.card} in view: ${JSON.stringify(s)}`);
    for (const other of [g.clock, g.pill]) assert.ok(s.left >= other.right + 48 || s.top >= other.bottom, `${s.card} clear of ${JSON.stringify(other)}`);
    const next = g.slots[i + 1];
    if (!next) continue;
    const sameColumn = next.left === s.left && next.top > s.bottom;
    const nextColumn = next.right < s.left && next.top === top;
    assert.ok(sameColumn || nextColumn, `${next.card} follows ${s.card}: ${JSON.stringify([s, next])}`);
    for (const other of g.slots.slice(i + 1)) assert.ok(!overlaps(s, other), `${s.card} and ${other.card} apart`);
  }
}

// The areas the page sent last are those of what is on screen now: the now-playing card cut to
// what a scrolling list shows of it, and then the box the list shows its cards in down to the
// last card, for the wheel.
async function regionsMatch(page) {
  let seen = null;
  await waitFor(async () => {
    const { ratio, sent, boxes, list } = await sentAndShown(page);
    const shown = list?.shows;
    const areas = Object.entries(boxes).map(([id, found]) => [id, id === 'now-playing' && shown ? { ...found, top: Math.max(found.top, shown.top), bottom: Math.min(found.bottom, shown.bottom) } : found]);
    if (list) areas.push(['rail', list.wheel]);
    const expected = areas.map(([id, b]) => {
      const x = Math.floor(b.left * ratio);
      const y = Math.floor(b.top * ratio);
      return { id, x, y, width: Math.ceil(b.right * ratio) - x, height: Math.ceil(b.bottom * ratio) - y };
    }).filter((area) => area.width > 0 && area.height > 0);
    seen = { sent, expected };
    return JSON.stringify(sent) === JSON.stringify(expected);
  }, 'the areas of what is on screen').catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
}

async function enterEdit(program, page) {
  assert.equal(await program.tray('edit'), 'ok');
  await page.waitForSelector('main.desk.editing .add-widget');
  await settled(page);
}

async function leaveEdit(page, button = '.edit-cancel') {
  await page.click(button);
  await page.waitForSelector('main.desk:not(.editing)');
}

// One list that holds every card: one column, the settings button 4 px under the last card (Add
// widget under the list, which may scroll in edit mode), both inside the window with the outline.
function assertOneColumn(g, mode) {
  assert.ok(!g.columns, 'one list');
  assert.deepEqual(g.slots.map((s) => s.card), order);
  for (const s of g.slots) assert.ok(s.left === g.slots[0].left && s.right === g.slots[0].right, `${s.card} in the one column`);
  const last = g.slots.at(-1);
  if (mode === 'normal') {
    assert.ok(!g.overflows, 'every card shows without scrolling');
    assert.ok(Math.abs(g.end.top - (last.bottom + 4)) <= 1 && g.end.right === last.right, `the button under the last card: ${JSON.stringify([last, g.end])}`);
  } else {
    assert.ok(g.end.top >= g.listFoot && g.end.left === last.left && g.end.right === last.right, `Add widget under the list: ${JSON.stringify([g.listFoot, g.end])}`);
    assert.ok(g.uncovered[1].bottom <= g.view.height, `the outline inside the window: ${JSON.stringify(g.uncovered[1])}`);
  }
  assert.ok(g.end.bottom <= g.view.height, `the end control inside the window: ${JSON.stringify(g.end)}`);
}

const sizes = [
  { display: [1920, 1080], ratio: 1, layout: 'columns' },
  { display: [1920, 1080], ratio: 1.5, layout: 'scrolls' },
  { display: [1920, 1200], ratio: 1.5, layout: 'scrolls' },
  { display: [3840, 1600], ratio: 1.5, layout: 'columns' },
  // The cards fit one column with 14 px to spare: the settings button must not tip it into two.
  { display: [3840, 2160], ratio: 1.5, layout: 'one', containers: ['glass', 'bare'] },
];

test('every card on: columns where there is room, one list where there isn’t, and the edit bar off every outline and control', limit, async () => {
  for (const { display, ratio, layout, containers = ['glass'] } of sizes) {
    const { program, page, context, errors } = await everyCardAt(display, ratio);
    for (const container of containers) {
      const name = `${display[0]}x${display[1]}@${ratio}x${container === 'glass' ? '' : `-${container}`}`;
      if (container !== 'glass') {
        await setSettings(page, { container });
        await page.waitForSelector('.glass.bare');
        await settled(page);
      }
      for (const mode of ['normal', 'edit']) {
        if (mode === 'edit') await enterEdit(program, page);
        else await regionsMatch(page);
        const g = await geometry(page);
        if (layout === 'columns') assertColumns(g);
        else if (layout === 'one') assertOneColumn(g, mode);
        else assert.ok(!g.columns && g.overflows, `${name}: one scrolling list`);
        if (mode === 'edit') {
          for (const shown of g.uncovered) assert.ok(!overlaps(g.bar, shown), `${name}: the edit bar ${JSON.stringify(g.bar)} covers ${JSON.stringify(shown)}`);
          // The rail's outline takes in every column.
          const outline = g.uncovered[1];
          for (const s of g.slots.filter((slot) => slot.bottom <= outline.bottom)) assert.ok(s.left > outline.left && s.right < outline.right, `${s.card} inside the outline`);
          // In edit mode the grid is the only area, a scrolling list none of its own.
          await waitFor(async () => (await sentAndShown(page)).sent?.map((area) => area.id).join() === 'edit', 'the grid as the only area');
        }
        await saveScreenshot(page, `layer-columns-${name}-${mode}`);
      }
      await leaveEdit(page);
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// The pixels the list itself draws: a screenshot with it against one without.
async function listPixels(page) {
  const withList = decodePng(await page.screenshot());
  const hidden = await page.addStyleTag({ content: '.rail-cards { visibility: hidden !important; }' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  const without = decodePng(await page.screenshot());
  await hidden.evaluate((element) => element.remove());
  return (x, y) => {
    const o = (Math.round(y) * withList.width + Math.round(x)) * 4;
    return Math.max(...[0, 1, 2].map((k) => Math.abs(withList.rgba[o + k] - without.rgba[o + k])));
  };
}

test('a scrolled list fades at its top, shows no band above it and no shadow seam beside it', limit, async () => {
  const { page, context, program, errors } = await everyCardAt([1920, 1080], 1, { shadow: 'deep' });
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.waitForSelector('.rail-cards.overflows');
  await enterEdit(program, page);
  const list = await page.locator('.rail-cards').boundingBox();
  const rail = await page.locator('.rail').boundingBox();
  await page.mouse.move(rail.x + rail.width / 2, rail.y + 200);
  await page.mouse.wheel(0, 300);
  await page.waitForSelector('.rail-cards.overflows.scrolled');
  await settled(page);
  await saveScreenshot(page, 'layer-columns-scrolled-deep-edit');
  const drawn = await listPixels(page);
  const across = (y) => Math.max(...Array.from({ length: Math.round(rail.width) }, (_, i) => drawn(rail.x + i, y)));
  const down = (x) => Math.max(...Array.from({ length: Math.round(rail.height) - 40 }, (_, i) => drawn(x, rail.y + 20 + i)));
  // Cards and their shadows are drawn well inside the list.
  assert.ok(across(rail.y + 150) > 40 && down(rail.x - 16) > 4, 'the list draws its cards and their shadows');
  // Nothing above the rail's top, and the top fade starts from nothing.
  for (let y = Math.max(0, list.y); y < rail.y; y += 4) assert.ok(across(y) <= 2, `nothing drawn at y ${y}: ${across(y)}`);
  assert.ok(across(rail.y + 1) <= 16, `the top fades in: ${across(rail.y + 1)}`);
  // The deepest shadow fades out before the list's clipping edge.
  assert.ok(down(Math.max(0, list.x) + 1) <= 2, `no seam at the list’s edge: ${down(list.x + 1)}`);
  // Leaving edit mode gives the list back at its top; scrolled out of edit mode, its top fades.
  await leaveEdit(page);
  await page.waitForSelector('.rail-cards.overflows:not(.scrolled)');
  await page.mouse.wheel(0, 300);
  await page.waitForSelector('.rail-cards.overflows.scrolled');
  await settled(page);
  assert.ok((await listPixels(page))(rail.x + rail.width / 2, rail.y + 1) <= 16);
  await saveScreenshot(page, 'layer-columns-scrolled-deep');
  assert.deepEqual(errors, []);
  await context.close();
});

const shownOrder = (page) =>
  page.$$eval('.rail-slot', (slots) => slots.filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.card));
const boxOf = (page, card) => page.locator(`.rail-slot[data-card="${card}"]`).boundingBox();

// The stand-in desktop under a 1920 × 1080 layer, the pointer at a screen pixel.
function pointAt(home, x, y) {
  const desktop = { windows: [{ id: 10, class: 'Progman', title: '', visible: true, rect: [0, 0, 1920, 1080] }], shell: 10, pointer: { x, y, down: false } };
  writeFileSync(join(stateFolder(home), 'desktop.json'), JSON.stringify(desktop));
}

function clickThrough(home) {
  try {
    return JSON.parse(readFileSync(join(stateFolder(home), 'desktop-state.json'), 'utf8')).clickThrough;
  } catch {
    return undefined; // caught between writes
  }
}

test('a scrolling list: the wheel out of edit mode, and dragging in it (the wheel, the edges, both ends, the dropped card in view)', limit, async () => {
  const { home, page, context, program, errors } = await everyCardAt([1920, 1080], 1.5);
  const scrollTop = () => page.$eval('.rail-cards', (l) => l.scrollTop);

  // Out of edit mode the pointer resting on a card of the list (not on now playing) makes the
  // layer take the mouse, so the wheel reaches the list; nothing shows it as live.
  const weatherBox = await boxOf(page, 'weather');
  const spot = { x: weatherBox.x + 40, y: weatherBox.y + weatherBox.height / 2 };
  pointAt(home, Math.round(spot.x * 1.5), Math.round(spot.y * 1.5));
  await waitFor(() => clickThrough(home) === false, 'the layer taking the mouse over the list', 10000);
  assert.equal(await page.locator('.live').count(), 0);
  await page.mouse.move(spot.x, spot.y);
  await page.mouse.wheel(0, 400);
  await waitFor(async () => (await scrollTop()) > 0, 'the list scrolled by the wheel');
  await regionsMatch(page);
  pointAt(home, 4, 4);
  await waitFor(() => clickThrough(home) === true, 'the layer letting the mouse through off the list', 10000);

  await enterEdit(program, page);
  const { height } = page.viewportSize();
  const rail = await page.locator('.rail').boundingBox();
  const atFoot = () => page.$eval('.rail-cards', (l) => l.scrollTop >= l.scrollHeight - l.clientHeight - 1);

  // From the foot, System carried to the window's top scrolls the list up and goes first.
  await page.mouse.move(rail.x + rail.width / 2, rail.y + 200);
  await page.mouse.wheel(0, 3000);
  await waitFor(atFoot, 'the list at its foot');
  let box = await boxOf(page, 'system');
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 40, 2, { steps: 12 });
  await waitFor(async () => (await scrollTop()) === 0, 'the list scrolled to its top while the card is held', 15000);
  await page.mouse.up();
  await waitFor(async () => (await shownOrder(page))[0] === 'system', 'System first');
  assert.deepEqual(await shownOrder(page), ['system', ...order.slice(0, 6)]);

  // A wheel during a drag: the held card stays under the pointer and lands where it is let go.
  box = await boxOf(page, 'weather');
  const grip = { x: box.x + 40, y: box.y + box.height / 2 };
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  await page.mouse.move(grip.x, grip.y + 10, { steps: 2 });
  const before = await boxOf(page, 'weather');
  await page.mouse.wheel(0, 400);
  await waitFor(async () => (await scrollTop()) > 0, 'the list scrolled by the wheel');
  await page.waitForTimeout(100);
  const during = await boxOf(page, 'weather');
  assert.ok(Math.abs(during.y - before.y) <= 1, `the held card stays under the pointer: ${before.y} → ${during.y}`);
  await page.mouse.up();
  const afterWheel = await shownOrder(page);
  assert.ok(afterWheel.indexOf('weather') > 1, `weather carried down the list: ${afterWheel}`);

  // Down to the window's foot: the list scrolls to its foot and the card goes last.
  await page.mouse.wheel(0, -3000);
  await waitFor(async () => (await scrollTop()) === 0, 'the list at its top');
  box = await boxOf(page, 'system');
  // The held card, drawn moved, stretches the list: its foot is where it was at the press.
  const foot = await page.$eval('.rail-cards', (l) => l.scrollHeight - l.clientHeight);
  await page.mouse.move(box.x + 40, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 40, height - 2, { steps: 12 });
  await waitFor(async () => (await scrollTop()) >= foot - 1, 'the list scrolled to its foot while the card is held', 15000);
  await page.mouse.up();
  await waitFor(async () => (await shownOrder(page)).at(-1) === 'system', 'System last');

  // With the list scrolled so that the first card's middle shows just under the top fade, the
  // second carried above it goes first; the list then shows it whole, not under the fade.
  const [first, second] = await shownOrder(page);
  await page.$eval('.rail-cards', (l, by) => (l.scrollTop = by), Math.round((await boxOf(page, first)).height / 2 - 52));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  const above = await boxOf(page, first);
  const carried = await boxOf(page, second);
  const hold = { x: carried.x + 40, y: carried.y + carried.height - 12 };
  await page.mouse.move(hold.x, hold.y);
  await page.mouse.down();
  await page.mouse.move(hold.x, hold.y - (carried.y + carried.height / 2 - (above.y + above.height / 2) + 8), { steps: 8 });
  await page.mouse.up();
  await waitFor(async () => (await shownOrder(page))[0] === second, `${second} first`);
  let view = null;
  await waitFor(async () => {
    view = await page.evaluate((card) => {
      const list = document.querySelector('.rail-cards');
      const r = list.getBoundingClientRect();
      const s = document.querySelector(`.rail-slot[data-card="${card}"]`).getBoundingClientRect();
      const pill = document.querySelector(`.rail-slot[data-card="${card}"] .size-pill`).getBoundingClientRect();
      // Past the top's shadow room, and its fade while scrolled; above the foot's shadow room,
      // and its fade while more is below.
      const style = getComputedStyle(list);
      const top = r.top + parseFloat(style.paddingTop) + (list.scrollTop > 0 ? 32 : 0);
      const bottom = r.bottom - parseFloat(style.paddingBottom) - (list.classList.contains('more') ? 32 : 0);
      return { scroll: list.scrollTop, top, bottom, card: { top: s.top, bottom: s.bottom }, pill: pill.top };
    }, second);
    return view.card.top >= view.top - 0.5 && view.card.bottom <= view.bottom + 0.5 && view.pill >= view.top;
  }, `${second} whole in view`, 5000).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(view)}`);
  });
  await saveScreenshot(page, 'layer-columns-dragged-in-list');
  await leaveEdit(page);
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging between columns, the card under the pointer, and Done storing the order', limit, async () => {
  const { home, page, context, program, errors } = await everyCardAt([1920, 1080], 1);
  await enterEdit(program, page);
  assert.ok((await geometry(page)).columns);

  // Weather carried to the second column, its middle above Exchange's, lands before Exchange.
  const weather = await boxOf(page, 'weather');
  const rates = await boxOf(page, 'rates');
  const grip = { x: weather.x + 60, y: weather.y + 30 };
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  const to = { x: rates.x + 60, y: grip.y + rates.y - weather.y + (rates.height - weather.height) / 2 - 8 };
  await page.mouse.move(to.x, to.y, { steps: 10 });
  const held = await boxOf(page, 'weather');
  assert.ok(Math.abs(held.x - (weather.x + to.x - grip.x)) <= 1 && Math.abs(held.y - (weather.y + to.y - grip.y)) <= 1, 'the held card follows the pointer');
  await page.mouse.up();
  await waitFor(async () => (await shownOrder(page)).indexOf('weather') === 3, 'weather fourth');
  assert.deepEqual(await shownOrder(page), ['usage', 'agents', 'playing', 'weather', 'rates', 'upnext', 'system']);
  await settled(page);

  // System, the last, carried to the top of the first column goes first.
  const system = await boxOf(page, 'system');
  const first = await boxOf(page, 'usage');
  await page.mouse.move(system.x + 60, system.y + 20);
  await page.mouse.down();
  await page.mouse.move(first.x + 60, first.y + 4, { steps: 10 });
  await page.mouse.up();
  await waitFor(async () => (await shownOrder(page))[0] === 'system', 'system first');
  await settled(page);
  await saveScreenshot(page, 'layer-columns-dragged-between');
  await leaveEdit(page, '.edit-done');
  const stored = await waitFor(() => {
    const settings = JSON.parse(readFileSync(join(home.config, identifier, 'settings.json'), 'utf8'));
    return settings.railOrder?.[0] === 'system' && settings;
  }, 'the new order in settings.json');
  assert.deepEqual(stored.railOrder, ['system', 'usage', 'agents', 'playing', 'weather', 'rates', 'upnext']);
  assertColumns(await geometry(page), stored.railOrder);
  assert.deepEqual(errors, []);
  await context.close();
});

// Turns the wheel as a user does, notch after notch of 100 px (down for a positive count): each
// waits for the page to take the last, about 100 ms here. Answers the longest gap the page saw.
async function turnWheel(page, notches) {
  await page.evaluate(() => {
    if (!window.__wheelTimes) window.addEventListener('wheel', (event) => window.__wheelTimes.push(event.timeStamp), true);
    window.__wheelTimes = [];
  });
  for (let i = 0; i < Math.abs(notches); i++) await page.mouse.wheel(0, Math.sign(notches) * 100);
  return page.evaluate(() => Math.max(0, ...window.__wheelTimes.slice(1).map((t, i) => Math.round(t - window.__wheelTimes[i]))));
}

// Longer than the rest that ends a wheel turn.
const rest = (page) => page.waitForTimeout(700);
const level = (home) => Math.round((readOutput(home)?.level ?? NaN) * 100);

test('a wheel turn belongs to what it began on: from the list it scrolls past now playing to the end, on now playing it steps the volume', limit, async () => {
  const { home, page, context, errors } = await everyCardAt([1920, 1080], 1.5);
  const list = () => page.$eval('.rail-cards', (l) => ({ scroll: l.scrollTop, max: l.scrollHeight - l.clientHeight }));
  // 1920 × 1080, 1280 × 720, 1366 × 768 and 1920 × 1200 at 150 %, as CSS pixels.
  for (const container of ['glass', 'bare']) {
    if (container === 'bare') {
      await setSettings(page, { container });
      await page.waitForSelector('.glass.bare');
    }
    for (const viewport of [{ width: 1280, height: 720 }, { width: 853, height: 480 }, { width: 911, height: 512 }, { width: 1280, height: 800 }]) {
      const name = `${viewport.width}x${viewport.height}-${container}`;
      await page.setViewportSize(viewport);
      await page.waitForSelector('.rail-cards.overflows');
      await page.$eval('.rail-cards', (l) => (l.scrollTop = 0));
      await settled(page);
      await rest(page);
      const before = level(home);

      // Begun on the first card: the list scrolls to its end, now playing passing under the
      // pointer, and the volume stays.
      const weather = await boxOf(page, 'weather');
      await page.mouse.move(weather.x + 40, weather.y + Math.min(weather.height / 2, 60));
      const gap = await turnWheel(page, 25);
      const end = await list();
      assert.ok(end.max > 0 && end.scroll >= end.max - 1, `${name}: the list at its end: ${JSON.stringify(end)}`);
      assert.equal(level(home), before, `${name}: the volume untouched (notches at most ${gap} ms apart)`);
      const system = await boxOf(page, 'system');
      const { list: shown } = await sentAndShown(page);
      assert.ok(system.y + system.height <= shown.shows.bottom + 0.5, `${name}: System whole in view`);
      if (viewport.width === 1280 && viewport.height === 720) await saveScreenshot(page, `layer-columns-wheel-turned-${name}`);

      // After a rest, a turn begun on now playing: three notches step the volume by 6, and the
      // list stays where it is.
      await rest(page);
      await page.$eval('.rail-slot[data-card="playing"]', (slot) => slot.scrollIntoView({ block: 'center' }));
      await settled(page);
      const at = (await list()).scroll;
      const playing = await page.locator('.now-playing').boundingBox();
      await page.mouse.move(playing.x + playing.width / 2, playing.y + playing.height / 2);
      const under = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-interactive="now-playing"]') !== null, [playing.x + playing.width / 2, playing.y + playing.height / 2]);
      assert.ok(under, `${name}: now playing under the pointer`);
      // Up (the volume ends each round 6 higher), down once near the top.
      const up = before + 6 <= 100;
      await turnWheel(page, up ? -3 : 3);
      const wanted = up ? before + 6 : before - 6;
      await waitFor(() => level(home) === wanted, `${name}: the volume ${up ? 'up' : 'down'} by 6`).catch((error) => {
        throw new Error(`${error.message}: ${level(home)}`);
      });
      assert.equal((await list()).scroll, at, `${name}: the list where it was`);
      await page.waitForFunction((shown) => document.querySelector('.np-level')?.textContent === `${shown}%`, wanted);
      await rest(page);
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// The rail's place and what it sends, to compare before and after edit mode.
async function railAtRest(page) {
  await settled(page);
  const g = await geometry(page);
  const { sent } = await sentAndShown(page);
  const scroll = await page.$eval('.rail-cards', (l) => l.scrollTop);
  return { overflows: g.overflows, scroll, slots: g.slots, end: g.end, areas: sent?.map((area) => area.id) };
}

test('edit mode leaves the rail as it found it: one column that doesn’t scroll, or a list back at its scroll', limit, async () => {
  // The cards fit one column; in edit mode Add widget takes what the foot can't give, no more.
  const big = await everyCardAt([3840, 2160], 1.5);
  for (const container of ['glass', 'bare']) {
    const { page, program } = big;
    if (container === 'bare') {
      await setSettings(page, { container });
      await page.waitForSelector('.glass.bare');
    }
    const before = await railAtRest(page);
    assert.ok(!before.overflows && !before.areas.includes('rail'), `${container}: one column that lets the desktop have the mouse`);
    await saveScreenshot(page, `layer-columns-3840x2160@1.5x-${container}-before-edit`);
    for (const button of ['.edit-cancel', '.edit-done']) {
      await enterEdit(program, page);
      const need = await page.evaluate(() => {
        const list = document.querySelector('.rail-cards');
        const slots = [...list.children].filter((e) => getComputedStyle(e).display !== 'none');
        const add = document.querySelector('.add-widget');
        const gap = parseFloat(getComputedStyle(list).rowGap);
        const cards = slots.reduce((sum, e) => sum + e.getBoundingClientRect().height, 0) + gap * (slots.length - 1);
        const under = gap + parseFloat(getComputedStyle(add).marginTop) + add.getBoundingClientRect().height;
        const room = innerHeight - document.querySelector('.rail').getBoundingClientRect().top - 16;
        return { need: cards + under - room, range: list.scrollHeight - list.clientHeight };
      });
      assert.ok(need.need > 0 && Math.abs(need.range - need.need) <= 1, `${container}: the list scrolls by what Add widget needs: ${JSON.stringify(need)}`);
      // At its end the last card shows whole, with no fade over it.
      await page.$eval('.rail-cards', (l) => (l.scrollTop = l.scrollHeight));
      await page.waitForSelector('.rail-cards.overflows:not(.more)');
      const g = await geometry(page);
      assert.ok(g.slots.at(-1).bottom <= g.end.top, `${container}: System above Add widget`);
      assert.ok(g.end.bottom <= g.view.height && g.uncovered[1].bottom <= g.view.height, `${container}: Add widget and the outline in the window`);
      if (button === '.edit-cancel') await saveScreenshot(page, `layer-columns-3840x2160@1.5x-${container}-edit-scrolled`);
      await leaveEdit(page, button);
      await regionsMatch(page);
      assert.deepEqual(await railAtRest(page), before, `${container}: the rail as before edit mode, after ${button}`);
    }
    await saveScreenshot(page, `layer-columns-3840x2160@1.5x-${container}-after-edit`);
  }
  assert.deepEqual(big.errors, []);
  await big.context.close();

  // A list that scrolls: edit mode scrolls it further, leaving it gives back the scroll it had.
  const { page, program, context, errors } = await everyCardAt([1920, 1080], 1.5);
  await page.$eval('.rail-cards', (l) => (l.scrollTop = 90));
  const before = await railAtRest(page);
  assert.ok(before.overflows && before.scroll === 90 && before.areas.includes('rail'));
  for (const button of ['.edit-cancel', '.edit-done']) {
    await enterEdit(program, page);
    await page.$eval('.rail-cards', (l) => (l.scrollTop = l.scrollHeight));
    await settled(page);
    await leaveEdit(page, button);
    await regionsMatch(page);
    assert.deepEqual(await railAtRest(page), before, `the list as before edit mode, after ${button}`);
  }
  // Scrolled to its end, the list takes the wheel down to the last card and no further.
  await page.$eval('.rail-cards', (l) => (l.scrollTop = l.scrollHeight));
  await regionsMatch(page);
  const { list, sent, ratio } = await sentAndShown(page);
  const system = await boxOf(page, 'system');
  assert.equal(sent.at(-1).id, 'rail');
  assert.equal(sent.at(-1).y + sent.at(-1).height, Math.ceil((system.y + system.height) * ratio), JSON.stringify({ list, sent }));
  assert.deepEqual(errors, []);
  await context.close();
});
