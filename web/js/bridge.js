// The one module that touches the native transport. Commands answer with a JSON value or
// reject with the plain error text (a string, so callers can match on its words).

const ipc = globalThis.__VERMOLE_IPC__;
const listeners = new Map();

function transport() {
  const handler = globalThis.webkit?.messageHandlers?.vermole;
  if (!handler || !ipc) throw 'native bridge unavailable';
  return handler;
}

async function post(message) {
  const raw = await transport().postMessage(JSON.stringify({ token: ipc.token, ...message }));
  const reply = JSON.parse(raw);
  if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
  return reply.ok;
}

/** Calls a named native command. */
export async function invoke(command, args = {}) {
  // Normalise through JSON so what is posted is exactly what the native side reads.
  const normalised = args === undefined ? {} : JSON.parse(JSON.stringify(args));
  return post({ cmd: command, args: normalised });
}

/** Calls an operation of one of the shell's own services (dialog, window, fs, ...). */
export async function shellCall(service, op, args = {}) {
  const normalised = args === undefined ? {} : JSON.parse(JSON.stringify(args));
  return post({ service, op, args: normalised });
}

/** Subscribes to a native event; answers the function that ends the subscription. */
export function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  const entry = { handler };
  listeners.get(name).add(entry);
  return () => listeners.get(name)?.delete(entry);
}

function deliver(name, payload) {
  for (const { handler } of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`Event handler for ${name} failed:`, e);
    }
  }
}

if (ipc && !globalThis.__vermoleDeliver) {
  Object.defineProperty(globalThis, '__vermoleDeliver', { value: deliver });
}
