// The one place that knows how this page reaches the core. Everything else
// uses invoke and listen.

let transport = null;

export function inShell() {
  return transport !== null;
}

export function invoke(command, args = {}) {
  if (!transport) return Promise.reject(new Error(`There's no core to answer ${command} outside the app.`));
  return transport.invoke(command, args ?? {});
}

export function listen(event, handler) {
  if (!transport) return Promise.reject(new Error(`There's no core to send ${event} outside the app.`));
  return transport.listen(event, handler);
}

// Replaces the transport: tests hand in a scripted fake, null means "outside the shell".
export function setBridge(next) {
  transport = next;
}
