// DOMContentLoaded of both pages in headless Chromium against the real executable, alone and
// while 200 slow connections are held. Run from tests/e2e's packages:
//   MIREVANE_EXECUTABLE=build/release/mirevane node bench/pages_load.mjs
import net from 'node:net';

import { makeHome, openBrowser, Program } from '../tests/e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS ?? 20);

const addresses = new Map();

async function loadTimes(context, program, label) {
  // The first visit takes the launch address; later ones load the page itself with the cookie.
  if (!addresses.has(label)) {
    const first = await context.newPage();
    await first.goto(await program.launchAddress(label));
    await first.waitForURL(/window=/);
    addresses.set(label, first.url());
    await first.close();
  }
  const address = addresses.get(label);
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const page = await context.newPage();
    await page.goto(address, { waitUntil: 'domcontentloaded' });
    times.push(
      await page.evaluate(() => {
        const [entry] = performance.getEntriesByType('navigation');
        return entry.domContentLoadedEventEnd - entry.startTime;
      }),
    );
    await page.close();
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], worst: times.at(-1) };
}

function holdSlowConnections(port, count) {
  const sockets = [];
  for (let i = 0; i < count; i += 1) {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(`GET / HTTP/1.1\r\nHost: app.mirevane.localhost:${port}\r\n`));
    socket.on('error', () => {});
    sockets.push(socket);
  }
  return () => sockets.forEach((s) => s.destroy());
}

const home = makeHome();
const program = await Program.start(home, ['--settings']);
const { browser, context } = await openBrowser();
try {
  for (const label of ['desktop', 'settings']) {
    const figures = await loadTimes(context, program, label);
    console.log(`${label}: DOMContentLoaded median ${figures.median.toFixed(1)} ms, worst ${figures.worst.toFixed(1)} ms`);
  }
  const release = holdSlowConnections(await program.port(), 200);
  const held = await loadTimes(context, program, 'desktop');
  console.log(`desktop beside 200 slow connections: median ${held.median.toFixed(1)} ms, worst ${held.worst.toFixed(1)} ms`);
  release();
} finally {
  await browser.close();
  await program.stop();
  home.remove();
}
