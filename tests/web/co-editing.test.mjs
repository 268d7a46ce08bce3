import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Y from 'yjs';
import { createCoEditing } from '../../web/js/account/co-editing.js';

// A text model with the few calls co-editing makes; `type` is the user typing.
function fakeModel(text) {
  const listeners = [];
  const m = {
    text,
    undo: 0,
    decorations: [],
    getValue: () => m.text,
    getLineCount: () => m.text.split('\n').length,
    getFullModelRange: () => ({ startLineNumber: 1, startColumn: 1, endLineNumber: m.getLineCount(), endColumn: m.text.split('\n').at(-1).length + 1 }),
    getPositionAt(offset) {
      const before = m.text.slice(0, offset).split('\n');
      return { lineNumber: before.length, column: before.at(-1).length + 1 };
    },
    offsetOf({ lineNumber, column }) {
      const lines = m.text.split('\n');
      let o = 0;
      for (let i = 0; i < lineNumber - 1; i += 1) o += lines[i].length + 1;
      return o + column - 1;
    },
    getOffsetAt(pos) { return m.offsetOf(pos); },
    onDidChangeContent(fn) { listeners.push(fn); return { dispose: () => listeners.splice(listeners.indexOf(fn), 1) }; },
    applyEdits(edits) {
      const spans = edits.map((e) => ({ start: m.offsetOf({ lineNumber: e.range.startLineNumber, column: e.range.startColumn }), end: m.offsetOf({ lineNumber: e.range.endLineNumber, column: e.range.endColumn }), text: e.text }));
      spans.sort((a, b) => b.start - a.start);
      for (const s of spans) m.text = m.text.slice(0, s.start) + s.text + m.text.slice(s.end);
      const changes = spans.map((s) => ({ rangeOffset: s.start, rangeLength: s.end - s.start, text: s.text }));
      for (const fn of [...listeners]) fn({ changes });
    },
    pushEditOperations(_sel, edits) { m.undo += 1; m.applyEdits(edits); },
    setValue(v) { m.text = v; },
    deltaDecorations(old, next) { m.decorations = next; return next.map((_, i) => `d${i}`); },
    type(offset, remove, insert) {
      m.text = m.text.slice(0, offset) + insert + m.text.slice(offset + remove);
      for (const fn of [...listeners]) fn({ changes: [{ rangeOffset: offset, rangeLength: remove, text: insert }] });
    },
  };
  return m;
}

// Timers run by hand, in time order.
function fakeClock() {
  let now = 0;
  let id = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout: (fn, ms) => { id += 1; timers.set(id, { fn, at: now + ms }); return id; },
    clearTimeout: (h) => timers.delete(h),
    get pending() { return timers.size; },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > end) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}

// A backend that speaks "sync" (or not), with a queue of frames delivered when told.
function fakeServer(initial, { sync = true } = {}) {
  const doc = new Y.Doc();
  doc.getText('content').insert(0, initial);
  const server = { doc, sockets: [], queue: [], stored: initial, refuse: false, sync };
  server.WebSocket = class {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.joined = new Set();
      server.sockets.push(this);
    }
    send(text) { this.sent.push(JSON.parse(text)); server.queue.push({ to: 'server', from: this, text }); }
    close() { if (this.readyState < 2) { this.readyState = 3; this.closedCode = arguments[0]; this.onclose?.(); } }
  };
  server.open = () => {
    for (const s of server.sockets) {
      if (s.readyState !== 0) continue;
      if (server.refuse) { s.readyState = 3; s.onclose?.(); } else { s.readyState = 1; s.onopen?.(); }
    }
  };
  server.drop = () => { for (const s of server.sockets) if (s.readyState === 1) { s.readyState = 3; s.onclose?.(); } };
  const toClient = (s, msg) => server.queue.push({ to: s, text: JSON.stringify(msg) });
  server.handle = ({ from, text }) => {
    const msg = JSON.parse(text);
    const others = server.sockets.filter((s) => s !== from && s.readyState === 1 && s.joined.has(msg.path));
    if (msg.type === 'join') {
      from.joined.add(msg.path);
      toClient(from, { type: 'content', path: msg.path, content: server.stored });
      if (server.sync) toClient(from, { type: 'sync', path: msg.path, update: Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64') });
    } else if (msg.type === 'sync' && server.sync) {
      Y.applyUpdate(doc, Buffer.from(msg.update, 'base64'));
      server.stored = doc.getText('content').toString();
      for (const o of others) toClient(o, msg);
    } else if (msg.type === 'edit' && !server.sync) {
      server.stored = msg.content;
      for (const o of others) toClient(o, { type: 'content', path: msg.path, content: msg.content });
    } else if (msg.type === 'cursor') {
      for (const o of others) toClient(o, msg);
    }
  };
  // Delivers every queued frame, in an order from `rng`, some twice; frames to a closed socket are lost.
  server.flush = (rng = () => 0, dup = 0) => {
    while (server.queue.length) {
      const i = Math.floor(rng() * server.queue.length);
      const [item] = server.queue.splice(i, 1);
      if (item.to === 'server') { if (item.from.readyState === 1) server.handle(item); } else if (item.to.readyState === 1) {
        item.to.onmessage?.({ data: item.text });
        if (rng() < dup) item.to.onmessage?.({ data: item.text });
      }
    }
  };
  return server;
}

function page(server, clock, { canEdit = true, token = 'tok', text } = {}) {
  const model = fakeModel(text ?? server.stored);
  const record = { content: model.getValue(), model, modified: false, isShared: true, sharedPath: 'a.py' };
  const editor = { getModel: () => model, getPosition: () => ({ lineNumber: 1, column: 2 }), onDidChangeCursorPosition: (fn) => { editor.move = fn; return { dispose() {} }; } };
  const store = { authToken: token };
  const co = createCoEditing({
    WebSocket: server.WebSocket, store, serverUrl: 'http://h', setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    now: clock.now, findSharedTabs: (p) => (p === 'a.py' ? [{ key: 'shared://a.py', record }] : []), editors: () => [editor],
  });
  co.attachCoEditing('shared://a.py', 'a.py', model, canEdit);
  return { co, model, record, editor, store, socket: () => server.sockets.at(-1) };
}

function seeded(seed) {
  let s = seed >>> 0;
  return () => { s = (s * 1664525 + 1013904223) >>> 0; return s / 2 ** 32; };
}

test('two typists converge in any delivery order, with duplicates and a dropped link', () => {
  for (const seed of [1, 2, 3, 7, 42, 99]) {
    const rng = seeded(seed);
    const clock = fakeClock();
    const server = fakeServer('print(1)\n');
    const a = page(server, clock, { token: 'a' });
    const b = page(server, clock, { token: 'b' });
    server.open();
    server.flush(rng, 0.3);
    a.model.type(0, 0, 'alpha ');
    b.model.type(9, 0, 'beta\n');
    clock.advance(200);
    if (seed % 2) {
      server.drop(); // B's link goes while its text is under way; B types on offline
      b.model.type(0, 0, 'gamma ');
      clock.advance(200);
    }
    server.flush(rng, 0.3);
    clock.advance(2000);
    server.open();
    for (let i = 0; i < 5; i += 1) { server.flush(rng, 0.3); clock.advance(200); }
    const words = seed % 2 ? ['alpha', 'beta', 'gamma'] : ['alpha', 'beta'];
    assert.equal(a.model.getValue(), b.model.getValue(), `seed ${seed}`);
    assert.equal(server.stored, a.model.getValue(), `seed ${seed}`);
    for (const w of words) assert.ok(a.model.getValue().includes(w), `seed ${seed}: ${w} in ${a.model.getValue()}`);
    assert.equal(a.model.getValue().split('print(1)').length, 2, 'the text is not doubled');
  }
});

test('a burst of typing sends one sync and one edit with the final text, then the cursor', () => {
  const clock = fakeClock();
  const server = fakeServer('x');
  const a = page(server, clock);
  server.open();
  server.flush();
  const before = a.socket().sent.length;
  for (const ch of 'abc') { a.model.type(a.model.text.length, 0, ch); clock.advance(100); }
  clock.advance(150);
  assert.deepEqual(a.socket().sent.slice(before).map((m) => m.type), ['sync', 'edit', 'cursor']);
  assert.equal(a.socket().sent.at(-2).content, 'xabc');
});

test('cursor moves go out at most once per 80 ms, the last of a burst included', () => {
  const clock = fakeClock();
  const server = fakeServer('x');
  const a = page(server, clock);
  server.open();
  const sent = () => a.socket().sent.filter((m) => m.type === 'cursor').length;
  for (let i = 0; i < 5; i += 1) { a.editor.move(); clock.advance(10); }
  assert.equal(sent(), 1);
  clock.advance(100);
  assert.equal(sent(), 2);
});

test('a reader sends join only, and still takes text and cursors', () => {
  const clock = fakeClock();
  const server = fakeServer('one', { sync: false });
  const r = page(server, clock, { canEdit: false });
  server.open();
  server.flush();
  r.socket().onmessage({ data: JSON.stringify({ type: 'content', path: 'a.py', content: 'two' }) });
  r.socket().onmessage({ data: JSON.stringify({ type: 'cursor', path: 'a.py', line: 0, column: 9 }) });
  r.socket().onmessage({ data: JSON.stringify({ type: 'content', path: 'other.py', content: 'x' }) });
  r.socket().onmessage({ data: 'not json' });
  assert.equal(r.model.getValue(), 'two');
  assert.equal(r.model.undo, 1);
  assert.equal(r.model.decorations[0].range.startLineNumber, 1);
  r.socket().onmessage({ data: JSON.stringify({ type: 'content', path: 'a.py', content: 'two' }) });
  assert.equal(r.model.undo, 1, 'the same text adds no undo step');
  clock.advance(1000);
  assert.deepEqual(r.socket().sent.map((m) => m.type), ['join']);
});

test('a content-only backend still carries one typist to the other', () => {
  const clock = fakeClock();
  const server = fakeServer('x', { sync: false });
  const a = page(server, clock, { token: 'a' });
  const b = page(server, clock, { token: 'b' });
  server.open();
  server.flush();
  a.model.type(1, 0, ' from a');
  clock.advance(200);
  server.flush();
  assert.equal(b.model.getValue(), 'x from a');
});

test('a dropped socket is retried after 1, 2, 4 s and the opening joins again and resets the wait', () => {
  const clock = fakeClock();
  const server = fakeServer('x');
  const a = page(server, clock);
  server.refuse = true;
  server.open();
  const opened = () => server.sockets.length;
  assert.equal(opened(), 1);
  for (const wait of [1000, 2000, 4000]) {
    clock.advance(wait - 1);
    server.open();
    const n = opened();
    clock.advance(1);
    assert.equal(opened(), n + 1, `attempt after ${wait}`);
    server.open();
  }
  server.refuse = false;
  clock.advance(8000);
  server.open();
  assert.equal(a.socket().sent[0].type, 'join');
  assert.equal(a.co.delay, 1000);
});

test('closing the socket with the sign-in leaves no timer and no retry', () => {
  const clock = fakeClock();
  const server = fakeServer('x');
  const a = page(server, clock);
  server.refuse = true;
  server.open();
  assert.equal(a.co.reconnectPending, true);
  a.co.closeSharedSocket();
  assert.equal(clock.pending, 0);
  const b = page(server, clock);
  server.refuse = false;
  server.open();
  b.store.authToken = null;
  b.co.closeSharedSocket();
  assert.equal(b.socket().closedCode, 1000);
  assert.equal(clock.pending, 0);
  clock.advance(60000);
  assert.equal(server.sockets.length, 2, 'nothing reconnects');
});

test('a socket that cannot be made logs its kind only, never the address', () => {
  const clock = fakeClock();
  const warned = [];
  const original = console.warn;
  console.warn = (...args) => warned.push(args.join(' '));
  try {
    const co = createCoEditing({
      WebSocket: class { constructor() { const e = new Error('bad url ws://h/ws/shared?token=secret'); e.name = 'SyntaxError'; throw e; } },
      store: { authToken: 'secret' }, serverUrl: 'http://h', setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now,
      findSharedTabs: () => [], editors: () => [],
    });
    co.attachCoEditing('shared://a.py', 'a.py', fakeModel(''), true);
  } finally {
    console.warn = original;
  }
  assert.deepEqual(warned, ['WS connect failed: SyntaxError']);
  assert.equal(clock.pending, 0);
});

test("another typist's text at or after the caret leaves it in place; text before it moves it on", () => {
  const clock = fakeClock();
  const server = fakeServer('abcdef');
  const a = page(server, clock, { token: 'a' });
  const b = page(server, clock, { token: 'b' });
  let caret = 3;
  const at = () => b.model.getPositionAt(caret);
  Object.assign(b.editor, {
    getSelections: () => [{ selectionStartLineNumber: at().lineNumber, selectionStartColumn: at().column, positionLineNumber: at().lineNumber, positionColumn: at().column }],
    setSelections: ([s]) => { caret = b.model.getOffsetAt({ lineNumber: s.positionLineNumber, column: s.positionColumn }); },
  });
  server.open();
  server.flush();
  for (const [offset, insert, want] of [[3, 'X', 3], [0, 'YY', 5], [9, 'Z', 5]]) {
    a.model.type(offset, 0, insert);
    clock.advance(200);
    server.flush();
    assert.equal(caret, want, `${insert} at ${offset} in ${b.model.getValue()}`);
  }
  assert.equal(b.model.getValue(), 'YYabcXdefZ');
});

test('a stored byte-order mark never reaches the editor, from the socket\'s text or the shared document', () => {
  const MARK = '\ufeff';
  for (const sync of [false, true]) {
    for (const canEdit of [true, false]) {
      const what = `${sync ? 'sync' : 'content-only'}, ${canEdit ? 'editor' : 'reader'}`;
      const clock = fakeClock();
      const server = fakeServer(`${MARK}print(1)\n`, { sync });
      // The tab was opened from the file, the mark dropped.
      const a = page(server, clock, { canEdit, text: 'print(1)\n' });
      const b = page(server, clock, { token: 'b' });
      server.open();
      server.flush();
      assert.equal(a.model.getValue(), 'print(1)\n', what);
      assert.equal(a.record.content, 'print(1)\n', what);
      // Another typist's words land where they were typed, also after the mark.
      b.model.type(b.model.getValue().indexOf('1'), 0, 'x, ');
      clock.advance(200);
      server.flush();
      assert.equal(a.model.getValue(), 'print(x, 1)\n', what);
      if (!canEdit) continue;
      a.model.type(0, 0, '# a\n');
      clock.advance(200);
      server.flush();
      assert.equal(a.model.getValue(), '# a\nprint(x, 1)\n', what);
      assert.equal(a.co.socket.sent.filter((m) => m.type === 'edit').at(-1).content, '# a\nprint(x, 1)\n', what);
      assert.equal(b.model.getValue().replace(MARK, ''), '# a\nprint(x, 1)\n', what);
      // The backend's own text keeps the mark where the file had it.
      if (sync) assert.equal(server.stored, `${MARK}# a\nprint(x, 1)\n`, what);
    }
  }
});
