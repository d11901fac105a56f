import { describe, expect, it, vi } from 'vitest';
import { setBridge, type Handler } from './bridge';
import { subscribeThenGet } from './subscribe';
import { fakeBridgeEachTest, flush } from './testing/fakeBridge';

const bridge = fakeBridgeEachTest();

function track() {
  const values: unknown[] = [];
  const errors: Error[] = [];
  return {
    values,
    errors,
    onValue: (v: unknown) => values.push(v),
    onError: (e: unknown) => errors.push(e as Error),
  };
}

describe('subscribeThenGet', () => {
  it('asks the getter only once the subscription is in place', async () => {
    bridge.holdListens();
    const t = track();
    subscribeThenGet('look', 'get_look', t.onValue, t.onError);
    await flush();
    expect(bridge.commands()).toEqual([]);
    bridge.release();
    await flush();
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([['get_look', {}]]);
    bridge.answer('get_look', 'answered');
    await flush();
    expect(t.values).toEqual(['answered']);
  });

  it('drops a getter answer that arrives after an event', async () => {
    const t = track();
    subscribeThenGet('look', 'get_look', t.onValue, t.onError);
    await flush();
    bridge.emit('look', 'pushed');
    bridge.answer('get_look', 'stale');
    await flush();
    bridge.emit('look', 'pushed again');
    expect(t.values).toEqual(['pushed', 'pushed again']);
    expect(t.errors).toEqual([]);
  });

  it('counts an event heard before the subscription resolved', async () => {
    // A fake that delivers a push and only then reports the subscription.
    const handlers: Handler[] = [];
    setBridge({
      listen: (_event, handler) => {
        handlers.push(handler);
        handler('early');
        return Promise.resolve(() => Promise.resolve());
      },
      invoke: () => Promise.resolve('stale'),
    });
    const t = track();
    subscribeThenGet('look', 'get_look', t.onValue, t.onError);
    await flush();
    expect(t.values).toEqual(['early']);
  });

  it('unsubscribes at once when disposed before the subscription resolves', async () => {
    bridge.holdListens();
    const t = track();
    const dispose = subscribeThenGet('usage', 'get_usage', t.onValue, t.onError);
    dispose();
    bridge.release();
    await flush();
    expect(bridge.unlistened).toEqual(['usage']);
    expect(bridge.listenerCount('usage')).toBe(0);
    expect(bridge.commands()).toEqual([]);
  });

  it('delivers nothing after disposal, not even a late answer or failure', async () => {
    const t = track();
    const dispose = subscribeThenGet('usage', 'get_usage', t.onValue, t.onError);
    await flush();
    dispose();
    dispose();
    expect(bridge.unlistened).toEqual(['usage']);
    bridge.emit('usage', 'pushed');
    bridge.fail('get_usage', new Error('late'));
    await flush();
    expect(t.values).toEqual([]);
    expect(t.errors).toEqual([]);
  });

  it('subscribes without a getter', async () => {
    const t = track();
    subscribeThenGet('agents', null, t.onValue, t.onError);
    await flush();
    bridge.emit('agents', 'settings');
    expect(bridge.commands()).toEqual([]);
    expect(t.values).toEqual(['settings']);
  });

  it('reports a failed getter or subscription', async () => {
    const t = track();
    subscribeThenGet('usage', 'get_usage', t.onValue, t.onError);
    await flush();
    bridge.fail('get_usage', new Error('state poller is not registered'));
    await flush();
    expect(t.errors.map((e) => e.message)).toEqual(['state poller is not registered']);

    bridge.holdListens();
    const u = track();
    subscribeThenGet('agents', 'get_agents', u.onValue, u.onError);
    bridge.refuse(new Error('not allowed'));
    await flush();
    expect(u.errors.map((e) => e.message)).toEqual(['not allowed']);
    expect(bridge.commands()).toEqual(['get_usage']);
  });

  it('reports a bridge that throws instead of rejecting', async () => {
    setBridge({
      listen: () => {
        throw new Error('broken');
      },
      invoke: vi.fn(),
    });
    const t = track();
    const dispose = subscribeThenGet('look', 'get_look', t.onValue, t.onError);
    await flush();
    expect(t.errors.map((e) => e.message)).toEqual(['broken']);
    dispose();
  });
});
