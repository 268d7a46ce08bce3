// The one module that touches the native transport. Commands answer with a JSON value or
// reject with the plain error text (a string, so callers can match on its words).

const ipc = globalThis.__VERMOLE_IPC__;
const listeners = new Map();

function transport() {
  const handler = globalThis.webkit?.messageHandlers?.vermole;
  if (!handler || !ipc) throw 'native bridge unavailable';
  return handler;
}

// Texts this long (a file's text, an image's bytes) cross as strings of their own beside the
// JSON, and come back so: through JSON they were copied several times over, some characters
// grew six-fold, and the window stopped answering while a large file crossed.
export const BULK_CHARS = 64 * 1024;

/**
 * The arguments as posted: every long text at the top level taken out into `bulk` and named in
 * its place by { $bulk: index }, the rest normalised through JSON so that what is posted is
 * exactly what the native side reads.
 */
export function splitBulk(args) {
  const bulk = [];
  if (args === undefined || args === null || typeof args !== 'object' || Array.isArray(args)) {
    return { args: args === undefined ? {} : JSON.parse(JSON.stringify(args)), bulk };
  }
  const plain = {};
  for (const [key, value] of Object.entries(args)) {
    if (typeof value === 'string' && value.length >= BULK_CHARS) {
      plain[key] = { $bulk: bulk.length };
      bulk.push(value);
    } else {
      plain[key] = value;
    }
  }
  return { args: JSON.parse(JSON.stringify(plain)), bulk };
}

async function post(message, bulk) {
  const json = JSON.stringify({ token: ipc.token, ...message });
  const raw = await transport().postMessage(bulk.length ? { json, bulk } : json);
  // A reply that carries a long text comes as an object, any other as its JSON.
  const reply = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
  return reply.ok;
}

/** Calls a named native command. */
export async function invoke(command, args = {}) {
  const split = splitBulk(args);
  return post({ cmd: command, args: split.args }, split.bulk);
}

/** Calls an operation of one of the shell's own services (dialog, window, fs, ...). */
export async function shellCall(service, op, args = {}) {
  const split = splitBulk(args);
  return post({ service, op, args: split.args }, split.bulk);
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
