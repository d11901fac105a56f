// How long the real executable takes to end after SIGTERM behind a flood of stand-in tray clicks:
// the icon and a menu item clicked in turn through the instance socket for a few seconds, as
// fast as the socket takes them, then the quit request. Each queued click is a main-thread step
// that runs before the quit. Run from the checkout:
//   MIREVANE_EXECUTABLE=build/release/mirevane node bench/tray_quit.mjs [seconds]
import { makeHome, Program, sendToInstance } from '../tests/e2e/harness.mjs';

const seconds = Number(process.argv[2] ?? 3);
const parallel = 16;

const home = makeHome();
const program = await Program.start(home);
try {
  let clicks = 0;
  const until = Date.now() + seconds * 1000;
  const clicker = async (n) => {
    for (let i = n; Date.now() < until; i += 1) {
      // "edit" turns edit mode on, again and again: only the menu closes each time.
      const message = i % 2 ? { kind: 'tray', item: 'edit' } : { kind: 'tray-icon', button: 'right' };
      await sendToInstance(home, message).catch(() => {});
      clicks += 1;
    }
  };
  await Promise.all(Array.from({ length: parallel }, (_, n) => clicker(n)));
  const asked = performance.now();
  const { code } = await program.stop();
  const took = (performance.now() - asked) / 1000;
  console.log(`${clicks} clicks in ${seconds} s; ended ${took.toFixed(2)} s after SIGTERM with ${code}`);
} finally {
  await program.stop();
  home.remove();
}
