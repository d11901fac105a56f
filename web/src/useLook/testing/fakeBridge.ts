// A scripted stand-in for the core, for page tests: commands wait until the
// test answers them (or answer at once from a table), subscriptions can be
// held back, and events are pushed by the test.
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { setBridge, type Args, type Handler, type Unlisten } from '../bridge';
import type { Command, EventName } from '../wire';

export interface FakeCall {
  command: Command;
  args: Args;
  settled: boolean;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

interface HeldListen {
  event: EventName;
  resolve: () => void;
  reject: (error: unknown) => void;
}

type Answer = { value: unknown; error?: undefined } | { error: unknown; value?: undefined };

export type FakeBridge = ReturnType<typeof createFakeBridge>;

export function createFakeBridge() {
  const handlers = new Map<EventName, Set<Handler>>();
  const calls: FakeCall[] = [];
  const heldListens: HeldListen[] = [];
  const unlistened: EventName[] = [];
  const table = new Map<Command, Answer>();
  let holding = false;

  const addHandler = (event: EventName, handler: Handler): Unlisten => {
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    set.add(handler);
    let live = true;
    // Ends at once; the promise is only for the transport's shape.
    return () => {
      if (live) {
        live = false;
        handlers.get(event)?.delete(handler);
        unlistened.push(event);
      }
      return Promise.resolve();
    };
  };

  const pending = (command: Command): FakeCall => {
    const index = calls.findIndex((c) => c.command === command && !c.settled);
    if (index < 0) throw new Error(`No pending call of ${command}`);
    return calls[index];
  };

  return {
    calls,
    unlistened,

    invoke(command: Command, args: Args): Promise<unknown> {
      return new Promise((resolve, reject) => {
        const call: FakeCall = {
          command,
          args,
          settled: false,
          resolve: (value) => {
            call.settled = true;
            resolve(value);
          },
          reject: (error) => {
            call.settled = true;
            reject(error);
          },
        };
        calls.push(call);
        const entry = table.get(command);
        if (entry) {
          if (entry.error !== undefined) call.reject(entry.error);
          else call.resolve(typeof entry.value === 'function' ? entry.value(args) : entry.value);
        }
      });
    },

    listen(event: EventName, handler: Handler): Promise<Unlisten> {
      if (!holding) return Promise.resolve(addHandler(event, handler));
      return new Promise<Unlisten>((resolve, reject) => {
        heldListens.push({ event, resolve: () => resolve(addHandler(event, handler)), reject });
      });
    },

    // Subscriptions stay pending until release() or refuse().
    holdListens() {
      holding = true;
    },
    release() {
      holding = false;
      heldListens.splice(0).forEach((l) => l.resolve());
    },
    refuse(error: unknown) {
      holding = false;
      heldListens.splice(0).forEach((l) => l.reject(error));
    },

    emit(event: EventName, payload: unknown) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event: EventName): number {
      return handlers.get(event)?.size ?? 0;
    },

    // Answers every later call of command at once (value may be a function of the args).
    respond(command: Command, value: unknown) {
      table.set(command, { value });
    },
    refuseAlways(command: Command, error: unknown) {
      table.set(command, { error });
    },
    // Settles the oldest pending call of command.
    answer(command: Command, value?: unknown) {
      pending(command).resolve(value);
    },
    fail(command: Command, error: unknown) {
      pending(command).reject(error);
    },
    commands(): Command[] {
      return calls.map((c) => c.command);
    },
  };
}

// Lets queued promise callbacks run.
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

// Gives each test of the file a fresh fake installed as the page's bridge; after each test,
// unmounts what it rendered, takes the bridge away and puts back real timers and spied-on
// functions. The answer always stands for the running test's fake, so a file keeps one name for it.
export function fakeBridgeEachTest(): FakeBridge {
  let current: FakeBridge | null = null;
  beforeEach(() => {
    current = createFakeBridge();
    setBridge(current);
  });
  afterEach(() => {
    cleanup();
    setBridge(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return new Proxy({} as FakeBridge, {
    get(_target, key) {
      if (!current) throw new Error('The fake bridge is there only while a test runs');
      return Reflect.get(current, key) as unknown;
    },
  });
}
