// The one place that knows how this page reaches the core; everything else
// uses invoke and listen.
//
// On this machine the core serves the pages at app.mirevane.localhost on a
// loopback port, and the command channel under /__ipc on the page's own origin,
// so the window's host-only cookie covers both. A page opens one
// server-sent-event stream (GET /__ipc/stream?window=<label>), whose first
// message names the stream; commands are posted to /__ipc/invoke with that name
// and answered on the stream, behind every event queued before them.
// Subscribing to an event is the shell command "plugin:event|listen", ending it
// "plugin:event|unlisten".

import type { Command, EventName } from './wire';

const PAGES_HOST = 'app.mirevane.localhost';
const CHANNEL_PATH = '/__ipc';

// A rejection from the core: its text, also when the page writes String(error).
export class CoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CoreError';
  }

  override toString(): string {
    return this.message;
  }
}

export type Args = Record<string, unknown>;
export type Handler = (payload: unknown) => void;
// Ends a subscription.
export type Unlisten = () => Promise<void>;

// What the pages need from the core: commands answered, events delivered.
export interface Transport {
  invoke(command: Command, args: Args): Promise<unknown>;
  listen(event: EventName, handler: Handler): Promise<Unlisten>;
}

// The parts of the browser's EventSource and fetch that the transport uses.
export interface StreamSource {
  readonly readyState: number;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: Event) => void) | null;
  close(): void;
}
export interface StreamSourceClass {
  new (url: string, init: { withCredentials: boolean }): StreamSource;
  readonly CLOSED: number;
}
export type Post = (
  url: string,
  init: { method: string; credentials: RequestCredentials; headers: Record<string, string>; body: string },
) => Promise<{ ok: boolean; status: number }>;

export interface LoopbackOptions {
  channel: string;
  window: string;
  EventSource: StreamSourceClass;
  fetch: Post;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (error: CoreError) => void;
  stream: string | null;
}

interface Subscription {
  handler: Handler;
  serverId: unknown;
}

// What the core sends down the stream.
type Message =
  | { kind: 'ready'; stream: string }
  | { kind: 'answer'; id: number; ok: boolean; value?: unknown; error?: unknown }
  | { kind: 'event'; event: string; payload: unknown };

export interface LoopbackTransport extends Transport {
  // Opens the stream now instead of with the first call.
  connect(): void;
}

export function createLoopbackTransport({
  channel,
  window: label,
  EventSource: Source,
  fetch: request,
}: LoopbackOptions): LoopbackTransport {
  let source: StreamSource | null = null;
  let stream: string | null = null; // the stream's name while it is open and ready
  let everReady = false;
  let nextId = 1;
  const pending = new Map<number, PendingCall>();
  let waiting: Array<(refused?: boolean) => void> = []; // calls to post once the stream is ready
  let posting = Promise.resolve(); // posts go out in the order they were made
  const handlers = new Map<string, Set<Subscription>>();

  const rejectAll = (predicate: (call: PendingCall) => boolean, text: string) => {
    for (const [id, call] of pending) {
      if (predicate(call)) {
        pending.delete(id);
        call.reject(new CoreError(text));
      }
    }
  };

  const post = (id: number, command: string, args: Args, streamName: string | null) => {
    posting = posting.then(async () => {
      let failure: string | null = null;
      try {
        const response = await request(`${channel}/invoke`, {
          method: 'POST',
          credentials: 'include',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ stream: streamName, id, command, args }),
        });
        if (!response.ok) failure = `The core refused ${command} (${response.status}).`;
      } catch (error) {
        failure = `${command} couldn't reach the core: ${(error as Error | null)?.message ?? error}`;
      }
      const call = pending.get(id);
      if (failure && call) {
        pending.delete(id);
        call.reject(new CoreError(failure));
      }
    });
  };

  const relisten = () => {
    for (const [event, entries] of handlers) {
      for (const entry of entries) {
        send('plugin:event|listen', { event }).then(
          (serverId: unknown) => {
            entry.serverId = serverId;
          },
          (error) => console.error(`Subscribing to ${event} again failed:`, error),
        );
      }
    }
  };

  const onMessage = (message: Message) => {
    if (message.kind === 'ready') {
      const reconnected = everReady;
      everReady = true;
      stream = message.stream;
      const queued = waiting;
      waiting = [];
      queued.forEach((start) => start());
      // The core forgot this page's subscriptions with its old stream.
      if (reconnected) relisten();
    } else if (message.kind === 'answer') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value ?? null);
      else call.reject(new CoreError(String(message.error)));
    } else if (message.kind === 'event') {
      for (const entry of [...(handlers.get(message.event) ?? [])]) {
        try {
          entry.handler(message.payload);
        } catch (error) {
          console.error(`A handler of ${message.event} failed:`, error);
        }
      }
    }
  };

  const connect = () => {
    if (source) return;
    const url = `${channel}/stream?window=${encodeURIComponent(label)}`;
    const opened = new Source(url, { withCredentials: true });
    source = opened;
    opened.onmessage = (e) => {
      let message: unknown;
      try {
        message = JSON.parse(String(e.data));
      } catch (error) {
        console.error('The core sent a message that isn’t JSON:', error);
        return;
      }
      if (message && typeof message === 'object') onMessage(message as Message);
    };
    opened.onerror = () => {
      if (source !== opened) return;
      // The stream is gone, and with it every answer still owed on it.
      stream = null;
      rejectAll(() => true, 'The connection to the core was lost before it answered.');
      // CONNECTING: the browser tries again by itself and calls wait for it.
      // CLOSED: it gave up (the core refused the stream); fail what waits and
      // start afresh with the next call.
      if (opened.readyState !== Source.CLOSED) return;
      opened.close();
      source = null;
      const queued = waiting;
      waiting = [];
      queued.forEach((start) => start(true));
    };
  };

  function send(command: string, args: Args): Promise<unknown> {
    connect();
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const start = (refused?: boolean) => {
        if (refused) {
          reject(new CoreError('The connection to the core was refused.'));
          return;
        }
        pending.set(id, { resolve, reject, stream });
        post(id, command, args, stream);
      };
      if (stream) start();
      else waiting.push(start);
    });
  }

  return {
    connect,
    invoke: (command, args) => send(command, args),
    listen(event, handler) {
      // Deliver at once: an event may come in before the subscription's answer.
      const entry: Subscription = { handler, serverId: null };
      let entries = handlers.get(event);
      if (!entries) {
        entries = new Set();
        handlers.set(event, entries);
      }
      entries.add(entry);
      const drop = () => {
        handlers.get(event)?.delete(entry);
        if (handlers.get(event)?.size === 0) handlers.delete(event);
      };
      return send('plugin:event|listen', { event }).then(
        (serverId) => {
          entry.serverId = serverId;
          let ended = false;
          return (): Promise<void> => {
            if (ended) return Promise.resolve();
            ended = true;
            drop();
            return send('plugin:event|unlisten', { event, eventId: entry.serverId }).then(() => undefined);
          };
        },
        (error: unknown) => {
          drop();
          throw error;
        },
      );
    },
  };
}

// What the shell's transport needs of the page's window.
export interface PageWindow extends Pick<LoopbackOptions, 'EventSource' | 'fetch'> {
  location: { origin: string; hostname: string; search: string };
}

// Inside the shell the page is served from our own host and told its window. Its stream opens
// as the page loads: a page that has gone (its tab closed, or a reload under way) counts as
// closed once a short grace ends, so a reload mustn't wait for the first render to be back.
export function shellTransport(page: PageWindow): Transport | null {
  const { origin, hostname, search } = page.location;
  const label = new URLSearchParams(search).get('window');
  if (hostname !== PAGES_HOST || !label) return null;
  const opened = createLoopbackTransport({
    channel: `${origin}${CHANNEL_PATH}`,
    window: label,
    EventSource: page.EventSource,
    fetch: page.fetch,
  });
  opened.connect();
  return opened;
}

function detect(): Transport | null {
  if (typeof window === 'undefined' || typeof window.EventSource !== 'function' || typeof window.fetch !== 'function') {
    return null;
  }
  return shellTransport({
    location: window.location,
    EventSource: window.EventSource,
    fetch: window.fetch.bind(window),
  });
}

let transport: Transport | null = detect();

export function inShell(): boolean {
  return transport !== null;
}

export function invoke(command: Command, args: Args | null = {}): Promise<unknown> {
  if (!transport) return Promise.reject(new CoreError(`There’s no core to answer ${command} outside the app.`));
  return transport.invoke(command, args ?? {});
}

export function listen(event: EventName, handler: Handler): Promise<Unlisten> {
  if (!transport) return Promise.reject(new CoreError(`There’s no core to send ${event} outside the app.`));
  return transport.listen(event, handler);
}

// Replaces the transport: tests hand in a scripted fake, null means "outside the shell".
export function setBridge(next: Transport | null): void {
  transport = next;
}
