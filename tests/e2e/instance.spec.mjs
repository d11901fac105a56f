// Process entry: the single-instance hand-over, Quit, signals and a failed start.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { makeHome, Program, waitFor } from './harness.mjs';

test('a second launch exits 0 and the first opens its settings window', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const first = await Program.start(home);
  try {
    assert.equal(first.windows().some((w) => w.label === 'settings'), false);
    const second = Program.run(home, ['--settings']);
    const ended = await second.ended;
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(second.stderr, '');
    await waitFor(() => first.windows().some((w) => w.label === 'settings'), 'the settings window');
    // Once more while it is open: still exactly one settings window.
    assert.deepEqual(await Program.run(home).ended, { code: 0, signal: null });
    assert.equal(first.windows().filter((w) => w.label === 'settings').length, 1);
  } finally {
    await first.stop();
  }
});

test('--settings at the first start opens the settings window', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const program = await Program.start(home, ['--settings']);
  try {
    await waitFor(() => program.windows().some((w) => w.label === 'settings'), 'the settings window');
  } finally {
    await program.stop();
  }
});

test('the tray\'s Quit ends the program with exit code 0', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const program = await Program.start(home);
  assert.equal(await program.tray('quit'), 'ok');
  assert.deepEqual(await program.ended, { code: 0, signal: null });
});

test('SIGINT and SIGTERM quit with exit code 0', async (t) => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const home = makeHome();
    t.after(() => home.remove());
    const program = await Program.start(home);
    program.child.kill(signal);
    assert.deepEqual(await program.ended, { code: 0, signal: null }, signal);
  }
});

test('a start that fails exits 101 with its line', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const notAFolder = join(home.root, 'file');
  writeFileSync(notAFolder, '');
  const program = Program.run(home, [], { XDG_RUNTIME_DIR: notAFolder });
  assert.deepEqual(await program.ended, { code: 101, signal: null });
  assert.match(program.stderr, /^Mirevane couldn't start: .+\n$/);
});

test('the runtime folder and the windows file are the user\'s own', async (t) => {
  const { statSync } = await import('node:fs');
  const home = makeHome();
  t.after(() => home.remove());
  const program = await Program.start(home);
  try {
    assert.equal(statSync(home.runtimeFolder).mode & 0o777, 0o700);
    assert.equal(statSync(join(home.runtimeFolder, 'windows.json')).mode & 0o777, 0o600);
  } finally {
    await program.stop();
  }
});

test('the browser command gets each window\'s owner-only launch file, never the launch address', async (t) => {
  const { chmodSync, readFileSync, statSync } = await import('node:fs');
  const home = makeHome();
  t.after(() => home.remove());
  const record = join(home.root, 'opened');
  const browser = join(home.root, 'browser');
  const state = join(home.root, 'state-of-browser');
  // Perl touches no signal at start, so what it reports is what it was started with.
  writeFileSync(
    browser,
    `#!/usr/bin/perl\n` +
      `open(my $r, '>>', '${record}'); print $r "$ARGV[0]|$ARGV[1]\\n"; close($r);\n` +
      `open(my $s, '<', '/proc/self/status'); my @sig = grep { /^Sig(Blk|Ign)/ } <$s>; close($s);\n` +
      `my $sockets = 0; opendir(my $d, '/proc/self/fd');\n` +
      `for my $f (readdir($d)) { next unless $f =~ /^\\d+$/ && $f >= 3; $sockets++ if (readlink("/proc/self/fd/$f") // '') =~ /^socket:/; }\n` +
      `open(my $o, '>', "${state}.$$"); print $o @sig, "$sockets\\n"; close($o); rename("${state}.$$", '${state}');\n`,
  );
  chmodSync(browser, 0o755);
  const program = await Program.start(home, ['--settings'], { MIREVANE_BROWSER: `${browser} --app` });
  try {
    const desktop = await program.launchAddress('desktop');
    const settings = await program.launchAddress('settings');
    const lines = await waitFor(() => {
      try {
        const text = readFileSync(record, 'utf8').trim().split('\n');
        return text.length >= 2 ? text : null;
      } catch {
        return null;
      }
    }, 'both windows opened');
    const files = ['desktop', 'settings'].map((label) => join(home.runtimeFolder, `launch-${label}.html`));
    assert.deepEqual(lines.sort(), files.map((file) => `--app|file://${file}`).sort());
    for (const line of lines) for (const address of [desktop, settings]) assert.ok(!line.includes(address));
    // Each file forwards to its window's address and is the user's alone.
    for (const [file, address] of [[files[0], desktop], [files[1], settings]]) {
      assert.equal(statSync(file).mode & 0o777, 0o600);
      assert.ok(readFileSync(file, 'utf8').includes(`url=${address}"`));
    }
    // It starts clean: no signal of ours blocked or ignored, no socket of ours held.
    const [blocked, ignored, sockets] = await waitFor(() => {
      try {
        const text = readFileSync(state, 'utf8').trim().split('\n');
        return text.length === 3 ? text : null;
      } catch {
        return null;
      }
    }, 'the browser command\'s state');
    assert.equal(blocked, 'SigBlk:\t0000000000000000');
    const ignoredMask = BigInt(`0x${ignored.split('\t')[1]}`);
    for (const bit of [2n, 15n, 13n]) assert.equal((ignoredMask >> (bit - 1n)) & 1n, 0n, `signal ${bit}`);
    assert.equal(sockets, '0');
  } finally {
    await program.stop();
  }
});

test('a second launch hands out a new address for a settings page that was closed', async (t) => {
  const { cookieFor } = await import('./harness.mjs');
  const home = makeHome();
  t.after(() => home.remove());
  const program = await Program.start(home, ['--settings']);
  try {
    const first = await program.launchAddress('settings');
    await cookieFor(program, 'settings'); // the page was opened, and its tab is gone
    assert.deepEqual(await Program.run(home).ended, { code: 0, signal: null });
    const next = await waitFor(() => {
      const address = program.windows().find((w) => w.label === 'settings')?.launch;
      return address && address !== first ? address : null;
    }, 'a new launch address');
    assert.notEqual(next, first);
  } finally {
    await program.stop();
  }
});
