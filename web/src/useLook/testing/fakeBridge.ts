// A scripted stand-in for the core, for page tests: commands wait until the
// test answers them (or answer at once from a table), subscriptions can be
// held back, and events are pushed by the test.
export function createFakeBridge() {
  const handlers = new Map();
  const calls = [];
  const heldListens = [];
  const unlistened = [];
  const table = new Map();
  let holding = false;

  const addHandler = (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    let live = true;
    return () => {
      if (!live) return;
      live = false;
      handlers.get(event).delete(handler);
      unlistened.push(event);
    };
  };

  const pending = (command) => {
    const index = calls.findIndex((c) => c.command === command && !c.settled);
    if (index < 0) throw new Error(`No pending call of ${command}`);
    return calls[index];
  };

  return {
    calls,
    unlistened,

    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const call = { command, args, settled: false };
        call.resolve = (value) => {
          call.settled = true;
          resolve(value);
        };
        call.reject = (error) => {
          call.settled = true;
          reject(error);
        };
        calls.push(call);
        if (table.has(command)) {
          const entry = table.get(command);
          if (entry.error !== undefined) call.reject(entry.error);
          else call.resolve(typeof entry.value === 'function' ? entry.value(args) : entry.value);
        }
      });
    },

    listen(event, handler) {
      if (!holding) return Promise.resolve(addHandler(event, handler));
      return new Promise((resolve, reject) => {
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
    refuse(error) {
      holding = false;
      heldListens.splice(0).forEach((l) => l.reject(error));
    },

    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event) {
      return handlers.get(event)?.size ?? 0;
    },

    // Answers every later call of command at once (value may be a function of the args).
    respond(command, value) {
      table.set(command, { value });
    },
    refuseAlways(command, error) {
      table.set(command, { error });
    },
    // Settles the oldest pending call of command.
    answer(command, value) {
      pending(command).resolve(value);
    },
    fail(command, error) {
      pending(command).reject(error);
    },
    commands() {
      return calls.map((c) => c.command);
    },
  };
}

// Lets queued promise callbacks run.
export async function flush() {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}
