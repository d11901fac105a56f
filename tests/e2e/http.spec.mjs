// The loopback server lets only the program's own pages in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { cookieFor, makeHome, Program, request } from './harness.mjs';

let home;
let program;
let port;
let cookie;

before(async () => {
  home = makeHome();
  program = await Program.start(home);
  port = await program.port();
  cookie = await cookieFor(program, 'desktop');
});

after(async () => {
  await program?.stop();
  home?.remove();
});

test('a request with a foreign Host is refused', async () => {
  for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `evil.mirevane.localhost:${port}`, 'app.mirevane.localhost']) {
    const answer = await request(port, { host, headers: { Cookie: cookie } });
    assert.equal(answer.status, 403, host);
  }
});

test('a request with a foreign Origin is refused', async () => {
  const answer = await request(port, { headers: { Cookie: cookie, Origin: 'http://evil.example' } });
  assert.equal(answer.status, 403);
  const call = await request(port, {
    method: 'POST',
    path: '/__ipc/invoke',
    headers: { Cookie: cookie, Origin: `http://app.mirevane.localhost:${port + 1}`, 'Content-Type': 'text/plain' },
    body: JSON.stringify({ stream: 'x', id: 1, command: 'get_look', args: {} }),
  });
  assert.equal(call.status, 403);
});

test('a request without the secret is refused', async () => {
  for (const headers of [{}, { Cookie: 'mirevane-desktop=0000' }]) {
    for (const [host, path] of [
      [`app.mirevane.localhost:${port}`, '/'],
      [`app.mirevane.localhost:${port}`, '/settings'],
      [`wallpaper.mirevane.localhost:${port}`, '/current'],
    ]) {
      const answer = await request(port, { host, path, headers });
      assert.equal(answer.status, 403, `${host}${path} ${JSON.stringify(headers)}`);
    }
  }
});

test('a launch address works once', async () => {
  await request(port, { path: '/launch?token=0' }).then((a) => assert.equal(a.status, 403));
  const address = new URL(await program.launchAddress('desktop'));
  const again = await request(port, { path: address.pathname + address.search });
  assert.equal(again.status, 403);
});

test('with the secret the pages and the wallpaper scheme answer', async () => {
  const page = await request(port, { headers: { Cookie: cookie } });
  assert.notEqual(page.status, 403);
  // The wallpaper host wants the run's own path segment, listed beside the windows.
  const base = new URL(program.wallpaperBase());
  const wallpaper = await request(port, { host: base.host, path: `${base.pathname}/current?v=1` });
  assert.equal(wallpaper.status, 404);
  assert.equal(wallpaper.headers['cache-control'], 'no-store');
});

test('no secret appears on standard error', () => {
  const secret = cookie.split('=')[1];
  assert.ok(!program.stderr.includes(secret));
});
