import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CoreError,
  createLoopbackTransport,
  inShell,
  invoke,
  listen,
  setBridge,
  shellTransport,
  type Post,
  type Transport,
} from './bridge';
import { subscribeThenGet } from './subscribe';
import { flush } from './testing/fakeBridge';

// The core's side of the wire, as far as the page can see it.
interface Posted {
  url: string;
  init: Parameters<Post>[1];
  body: { stream: string | null; id: number; command: string; args: Record<string, unknown> };
}

function fakeCore() {
  const sources: Source[] = [];
  const posts: Posted[] = [];
  let status = 202;
  class Source {
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSED = 2;
    url: string;
    options: { withCredentials: boolean };
    readyState = Source.CONNECTING;
    closed = false;
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    constructor(url: string, options: { withCredentials: boolean }) {
      this.url = url;
      this.options = options;
      sources.push(this);
    }
    close() {
      this.closed = true;
      this.readyState = Source.CLOSED;
    }
    send(message: unknown) {
      this.readyState = Source.OPEN;
      this.onmessage?.(
        new MessageEvent('message', { data: typeof message === 'string' ? message : JSON.stringify(message) }),
      );
    }
    fail(readyState: number) {
      this.readyState = readyState;
      this.onerror?.(new Event('error'));
    }
  }
  const fetch = vi.fn<Post>(async (url, init) => {
    posts.push({ url, init, body: JSON.parse(init.body) as Posted['body'] });
    return { ok: status >= 200 && status < 300, status };
  });
  return {
    sources,
    posts,
    Source,
    fetch,
    refuseWith(code: number) {
      status = code;
    },
    get source(): Source {
      const last = sources.at(-1);
      if (!last) throw new Error('No stream was opened.');
      return last;
    },
    lastPost(command: string): Posted | undefined {
      return posts.filter((p) => p.body.command === command).at(-1);
    },
  };
}

let core: ReturnType<typeof fakeCore>;
let transport: Transport;
beforeEach(() => {
  core = fakeCore();
  transport = createLoopbackTransport({
    channel: 'http://ipc.mirevane.localhost:4100',
    window: 'desktop',
    EventSource: core.Source,
    fetch: core.fetch,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setBridge(null);
  vi.restoreAllMocks();
});

describe('the loopback transport', () => {
  it('opens one stream with credentials and posts calls once it is ready, in order', async () => {
    const first = transport.invoke('get_look', {});
    const second = transport.invoke('set_settings', { settings: { margin: 80 } });
    expect(core.sources).toHaveLength(1);
    expect(core.source.url).toBe('http://ipc.mirevane.localhost:4100/stream?window=desktop');
    expect(core.source.options).toEqual({ withCredentials: true });
    await flush();
    expect(core.posts).toEqual([]);

    core.source.send({ kind: 'ready', stream: 's1', window: 'desktop' });
    await flush();
    expect(core.posts.map((p) => p.body)).toEqual([
      { stream: 's1', id: 1, command: 'get_look', args: {} },
      { stream: 's1', id: 2, command: 'set_settings', args: { settings: { margin: 80 } } },
    ]);
    expect(core.posts[0].url).toBe('http://ipc.mirevane.localhost:4100/invoke');
    expect(core.posts[0].init).toMatchObject({ method: 'POST', credentials: 'include' });

    core.source.send({ kind: 'answer', id: 2, ok: true, value: null });
    core.source.send({ kind: 'answer', id: 1, ok: true, value: { systemTheme: 'dark' } });
    await expect(second).resolves.toBeNull();
    await expect(first).resolves.toEqual({ systemTheme: 'dark' });
    expect(core.sources).toHaveLength(1);
  });

  it('rejects with the core’s text', async () => {
    const call = transport.invoke('set_editing', { on: 'true' });
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    core.source.send({ kind: 'answer', id: core.lastPost('set_editing')!.body.id, ok: false, error: "The command `set_editing` can't read its argument `on`" });
    const error: unknown = await call.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CoreError);
    expect((error as CoreError).message).toBe("The command `set_editing` can't read its argument `on`");
    expect(String(error)).toBe("The command `set_editing` can't read its argument `on`");
  });

  it('rejects a call the channel refuses, and keeps going', async () => {
    const warmup = transport.invoke('get_look', {});
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    core.refuseWith(403);
    const refused = transport.invoke('get_usage', {});
    await expect(refused).rejects.toThrow('The core refused get_usage (403).');
    core.refuseWith(202);
    const later = transport.invoke('get_agents', {});
    await flush();
    core.source.send({ kind: 'answer', id: core.lastPost('get_agents')!.body.id, ok: true, value: { enabled: false } });
    await expect(later).resolves.toEqual({ enabled: false });
    core.source.send({ kind: 'answer', id: 1, ok: true, value: 1 });
    await expect(warmup).resolves.toBe(1);
  });

  it('ignores messages that are not JSON or answer no call', async () => {
    const call = transport.invoke('get_look', {});
    core.source.send('not json');
    core.source.send({ kind: 'ready', stream: 's1' });
    core.source.send({ kind: 'answer', id: 99, ok: true, value: 'stray' });
    core.source.send({ kind: 'answer', id: 1, ok: true, value: 'mine' });
    await expect(call).resolves.toBe('mine');
  });

  it('subscribes, delivers events, and unsubscribes with the listener id', async () => {
    const seen: unknown[] = [];
    const subscribed = transport.listen('look', (payload) => seen.push(payload));
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    expect(core.lastPost('plugin:event|listen')!.body.args).toEqual({ event: 'look' });
    // An event may be queued before the subscription's answer.
    core.source.send({ kind: 'event', event: 'look', payload: 'early' });
    core.source.send({ kind: 'answer', id: core.lastPost('plugin:event|listen')!.body.id, ok: true, value: 7 });
    const unlisten = await subscribed;
    core.source.send({ kind: 'event', event: 'usage', payload: 'other' });
    core.source.send({ kind: 'event', event: 'look', payload: 'later' });
    expect(seen).toEqual(['early', 'later']);

    const ended = unlisten();
    core.source.send({ kind: 'event', event: 'look', payload: 'after' });
    await flush();
    expect(core.lastPost('plugin:event|unlisten')!.body.args).toEqual({ event: 'look', eventId: 7 });
    core.source.send({ kind: 'answer', id: core.lastPost('plugin:event|unlisten')!.body.id, ok: true, value: null });
    await ended;
    expect(seen).toEqual(['early', 'later']);
    await unlisten();
    expect(core.posts.filter((p) => p.body.command === 'plugin:event|unlisten')).toHaveLength(1);
  });

  it('keeps a push over a getter answer queued behind it on the stream', async () => {
    setBridge(transport);
    const values: unknown[] = [];
    subscribeThenGet('look', 'get_look', (v) => values.push(v), () => {});
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    core.source.send({ kind: 'answer', id: core.lastPost('plugin:event|listen')!.body.id, ok: true, value: 1 });
    await flush();
    const getter = core.lastPost('get_look')!.body.id;
    core.source.send({ kind: 'event', event: 'look', payload: 'pushed' });
    core.source.send({ kind: 'answer', id: getter, ok: true, value: 'stale' });
    await flush();
    expect(values).toEqual(['pushed']);
  });

  it('fails a refused subscription and stops delivering to it', async () => {
    const seen: unknown[] = [];
    const subscribed = transport.listen('agents', (p) => seen.push(p));
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    core.source.send({ kind: 'answer', id: 1, ok: false, error: 'plugin:event|listen not allowed' });
    await expect(subscribed).rejects.toThrow('plugin:event|listen not allowed');
    core.source.send({ kind: 'event', event: 'agents', payload: 'settings' });
    expect(seen).toEqual([]);
  });

  it('fails what waits when the stream is refused, and connects afresh on the next call', async () => {
    const waitingCall = transport.invoke('get_look', {});
    const first = core.source;
    first.fail(core.Source.CLOSED);
    await expect(waitingCall).rejects.toThrow('The connection to the core was refused.');
    expect(first.closed).toBe(true);

    const next = transport.invoke('get_look', {});
    expect(core.sources).toHaveLength(2);
    core.source.send({ kind: 'ready', stream: 's2' });
    await flush();
    core.source.send({ kind: 'answer', id: core.lastPost('get_look')!.body.id, ok: true, value: 'ok' });
    await expect(next).resolves.toBe('ok');
  });

  it('waits through a reconnect, then fails calls of the old stream and subscribes again', async () => {
    const seen: unknown[] = [];
    const subscribed = transport.listen('usage', (p) => seen.push(p));
    core.source.send({ kind: 'ready', stream: 's1' });
    await flush();
    core.source.send({ kind: 'answer', id: 1, ok: true, value: 3 });
    await subscribed;
    const lost = transport.invoke('get_usage', {});
    await flush();

    core.source.fail(core.Source.CONNECTING);
    await expect(lost).rejects.toThrow('The connection to the core was lost before it answered.');
    const queued = transport.invoke('get_agents', {});
    await flush();
    expect(core.lastPost('get_agents')).toBeUndefined();
    core.source.send({ kind: 'ready', stream: 's2' });
    await flush();
    expect(core.posts.slice(-2).map((p) => [p.body.stream, p.body.command, p.body.args])).toEqual([
      ['s2', 'get_agents', {}],
      ['s2', 'plugin:event|listen', { event: 'usage' }],
    ]);
    core.source.send({ kind: 'event', event: 'usage', payload: 'fresh' });
    expect(seen).toEqual(['fresh']);
    core.source.send({ kind: 'answer', id: core.lastPost('get_agents')!.body.id, ok: true, value: 'agents' });
    await expect(queued).resolves.toBe('agents');
  });

  it('survives a handler that throws', async () => {
    const seen: unknown[] = [];
    transport.listen('look', () => {
      throw new Error('bad handler');
    });
    transport.listen('look', (p) => seen.push(p));
    core.source.send({ kind: 'ready', stream: 's1' });
    core.source.send({ kind: 'event', event: 'look', payload: 'x' });
    expect(seen).toEqual(['x']);
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});

describe('the page in the shell', () => {
  it('opens its stream as it loads, and its first call goes down that stream', async () => {
    const loaded = shellTransport({
      location: {
        origin: 'http://app.mirevane.localhost:4100',
        hostname: 'app.mirevane.localhost',
        search: '?window=settings',
      },
      EventSource: core.Source,
      fetch: core.fetch,
    });
    expect(loaded).not.toBeNull();
    expect(core.sources).toHaveLength(1);
    expect(core.source.url).toBe('http://app.mirevane.localhost:4100/__ipc/stream?window=settings');
    core.source.send({ kind: 'ready', stream: 's1', window: 'settings' });
    const look = loaded?.invoke('get_look', {});
    await flush();
    expect(core.sources).toHaveLength(1);
    expect(core.posts.map((p) => p.body)).toEqual([{ stream: 's1', id: 1, command: 'get_look', args: {} }]);
    core.source.send({ kind: 'answer', id: 1, ok: true, value: 'dark' });
    await expect(look).resolves.toBe('dark');
  });

  it('opens nothing under another host or without a window', () => {
    for (const [hostname, search] of [
      ['localhost', '?window=settings'],
      ['app.mirevane.localhost', ''],
      ['app.mirevane.localhost', '?window='],
    ]) {
      const loaded = shellTransport({
        location: { origin: `http://${hostname}:4100`, hostname, search },
        EventSource: core.Source,
        fetch: core.fetch,
      });
      expect(loaded, `${hostname}${search}`).toBeNull();
    }
    expect(core.sources).toHaveLength(0);
  });
});

describe('outside the shell', () => {
  it('is not in the shell under a plain page address and refuses calls', async () => {
    expect(inShell()).toBe(false);
    await expect(invoke('get_look')).rejects.toBeInstanceOf(CoreError);
    await expect(listen('look', () => {})).rejects.toBeInstanceOf(CoreError);
  });
});
