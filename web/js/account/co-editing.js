// Live co-editing of shared files over one WebSocket to the backend. Each joined file's text is
// kept in a Yjs document, whose updates merge to one text whatever order they arrive in and
// however often; the "edit" message with the whole text still goes out for backends that only
// take whole texts, and a backend that never sends "sync" gets the whole-text behaviour.
// It works over the parts it is handed (`env`, see shared-setup.js):
//   env.WebSocket, env.store { authToken }, env.serverUrl,
//   env.setTimeout, env.clearTimeout, env.now(), env.findSharedTabs(path) -> [{ key, record }],
//   env.editors() -> the pane editors that exist, first pane first.
import * as Y from 'yjs';
import { editorTextOf } from '../editor/text-form.js';
import {
  CURSOR_GAP_MS, EDIT_DELAY_MS, RECONNECT_FIRST_MS, base64ToBytes, bytesToBase64, nextReconnectDelay, parseSocketFrame,
  remoteCursorPlace, sharedSocketUrl,
} from './shared-rules.js';

const LOCAL = 'local';
const REMOTE = 'remote';
const MARK = '\ufeff';

// A document seeded from a file that starts with a byte-order mark keeps it (the backend writes
// its text back as it is), but the editor shows text as a file's text is shown: without it. The
// model's offsets are therefore the document's less the mark.
const markOf = (entry) => (entry.text.toString().startsWith(MARK) ? 1 : 0);
const visibleText = (entry) => entry.text.toString().slice(markOf(entry));

/** The change from `before` to `after` as one replaced span: { start, remove, insert }. */
export function textChange(before, after) {
  let start = 0;
  const max = Math.min(before.length, after.length);
  while (start < max && before[start] === after[start]) start += 1;
  let end = 0;
  while (end < max - start && before[before.length - 1 - end] === after[after.length - 1 - end]) end += 1;
  return { start, remove: before.length - start - end, insert: after.slice(start, after.length - end) };
}

export function createCoEditing(env) {
  let socket = null;
  let reconnectTimer = null;
  let delay = RECONNECT_FIRST_MS;
  const joined = new Set();
  const applying = new Set();
  const perKey = new Map(); // key -> { path, model, canEdit, subs, editTimer, cursorTimer, cursorSentAt }
  const docs = new Map(); // path -> { doc, text, bound, pending: [] }
  const cursors = new Map(); // path -> { model, ids }

  // ---- The socket

  function isOpen() {
    return socket && socket.readyState === 1;
  }

  function sendSharedMessage(message) {
    if (!isOpen()) return;
    try {
      socket.send(JSON.stringify(message));
    } catch {
      // a failed send is dropped; the joins are repeated on the next opening
    }
  }

  function connectSharedSocket() {
    const token = env.store.authToken;
    if (!token) return;
    if (socket && (socket.readyState === 0 || socket.readyState === 1)) return;
    let ws;
    try {
      ws = new env.WebSocket(sharedSocketUrl(env.serverUrl, token));
    } catch (e) {
      // The address carries the token: only the kind of failure is told.
      console.warn('WS connect failed:', e?.name ?? 'Error');
      return;
    }
    socket = ws;
    ws.onopen = () => {
      delay = RECONNECT_FIRST_MS;
      for (const path of joined) sendJoin(path);
    };
    ws.onmessage = (event) => onFrame(event.data);
    ws.onclose = () => {
      if (socket === ws) socket = null;
      if (joined.size > 0) scheduleSharedReconnect();
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        // already closing
      }
    };
  }

  function scheduleSharedReconnect() {
    if (reconnectTimer !== null) return;
    reconnectTimer = env.setTimeout(() => {
      reconnectTimer = null;
      connectSharedSocket();
      delay = nextReconnectDelay(delay);
    }, delay);
  }

  /** Ends the socket with the sign-in: no reconnect waits and none follows. */
  function closeSharedSocket() {
    if (reconnectTimer !== null) env.clearTimeout(reconnectTimer);
    reconnectTimer = null;
    delay = RECONNECT_FIRST_MS;
    const ws = socket;
    socket = null;
    if (!ws) return;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onclose = null;
    ws.onerror = null;
    try {
      ws.close(1000);
    } catch {
      // closing a socket that never opened
    }
  }

  function sendJoin(path) {
    sendSharedMessage({ type: 'join', path });
    // After every (re)join the whole state goes once, so what was typed offline merges in.
    const entry = docs.get(path);
    if (entry?.bound && canEditPath(path)) {
      sendSharedMessage({ type: 'sync', path, update: bytesToBase64(Y.encodeStateAsUpdate(entry.doc)) });
    }
  }

  function joinSharedFile(path) {
    joined.add(path);
    connectSharedSocket();
    sendJoin(path);
  }

  const canEditPath = (path) => [...perKey.values()].some((k) => k.path === path && k.canEdit);

  // ---- Received frames

  function onFrame(data) {
    const msg = parseSocketFrame(data);
    if (!msg) return;
    if (msg.type === 'content') {
      if (docs.get(msg.path)?.bound) return; // the document has it already
      applyRemoteContent(msg.path, msg.content);
    } else if (msg.type === 'cursor') {
      showRemoteCursor(msg.path, msg.line, msg.column);
    } else if (msg.type === 'sync' && typeof msg.update === 'string') {
      applyRemoteSync(msg.path, msg.update);
    }
  }

  function firstTab(path) {
    const tab = env.findSharedTabs(path)[0];
    return tab?.record?.model ? tab : null;
  }

  function setRecords(path, text) {
    for (const { record } of env.findSharedTabs(path)) {
      record.content = text;
      record.modified = false;
    }
  }

  function applyRemoteContent(path, received) {
    if (typeof received !== 'string') return;
    const text = editorTextOf(received);
    const tab = firstTab(path);
    if (!tab) return;
    const { model } = tab.record;
    if (model.getValue() === text) return;
    applying.add(tab.key);
    try {
      setRecords(path, text);
      model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
    } finally {
      applying.delete(tab.key);
    }
  }

  function applyRemoteSync(path, update) {
    const entry = docs.get(path);
    const tab = firstTab(path);
    if (!entry || !tab) return;
    let bytes;
    try {
      bytes = base64ToBytes(update);
    } catch {
      return;
    }
    if (entry.bound) {
      Y.applyUpdate(entry.doc, bytes, REMOTE);
      return;
    }
    // The first state from the server builds the document; what was typed since the text was
    // loaded goes in on top of it as one change of ours.
    Y.applyUpdate(entry.doc, bytes, REMOTE);
    const { model } = tab.record;
    entry.mark = markOf(entry);
    const serverText = visibleText(entry);
    const typed = textChange(tab.record.content ?? '', model.getValue());
    entry.bound = true;
    if (typed.remove > 0 || typed.insert !== '') {
      const at = Math.min(typed.start, serverText.length);
      entry.doc.transact(() => {
        entry.text.delete(entry.mark + at, Math.min(typed.remove, serverText.length - at));
        entry.text.insert(entry.mark + at, typed.insert);
      }, LOCAL);
    }
    showDocText(path, tab, visibleText(entry));
    if (typed.remove > 0 || typed.insert !== '') restartEditTimer(tab.key);
  }

  // The model takes the document's text as a change of its own, not sent back.
  function showDocText(path, tab, text) {
    const { model } = tab.record;
    const before = model.getValue();
    if (before === text) return;
    const change = textChange(before, text);
    const from = model.getPositionAt(change.start);
    const to = model.getPositionAt(change.start + change.remove);
    applying.add(tab.key);
    try {
      model.applyEdits([{ range: { startLineNumber: from.lineNumber, startColumn: from.column, endLineNumber: to.lineNumber, endColumn: to.column }, text: change.insert }]);
    } finally {
      applying.delete(tab.key);
    }
    setRecords(path, text);
  }

  // The carets of the editors that show `model`, carried over a remote change: text inserted at a
  // caret goes after it, so a typist's own words stay together while another types at the spot.
  function keepCarets(model, delta) {
    // `index` walks the text as it was; `shift` is how far the caret moves.
    const moved = (offset) => {
      let index = 0;
      let shift = 0;
      for (const op of delta) {
        if (op.retain) index += op.retain;
        else if (op.delete) {
          if (offset > index) shift -= Math.min(op.delete, offset - index);
          index += op.delete;
        } else if (typeof op.insert === 'string' && index < offset) shift += op.insert.length;
      }
      return offset + shift;
    };
    const kept = [];
    for (const editor of env.editors()) {
      if (editor?.getModel?.() !== model || typeof editor.getSelections !== 'function') continue;
      const selections = (editor.getSelections() ?? []).map((s) => ({
        anchor: moved(model.getOffsetAt({ lineNumber: s.selectionStartLineNumber, column: s.selectionStartColumn })),
        active: moved(model.getOffsetAt({ lineNumber: s.positionLineNumber, column: s.positionColumn })),
      }));
      kept.push([editor, selections]);
    }
    return () => {
      for (const [editor, selections] of kept) {
        if (!selections.length) continue;
        editor.setSelections(selections.map(({ anchor, active }) => {
          const a = model.getPositionAt(anchor);
          const p = model.getPositionAt(active);
          return { selectionStartLineNumber: a.lineNumber, selectionStartColumn: a.column, positionLineNumber: p.lineNumber, positionColumn: p.column };
        }));
      }
    };
  }

  // A remote change of the document becomes one edit of the model.
  function onDocChange(path, event) {
    if (event.transaction.origin === LOCAL) return;
    const entry = docs.get(path);
    const tab = firstTab(path);
    if (!entry?.bound || !tab) return;
    const before = entry.mark;
    entry.mark = markOf(entry);
    const delta = shownDelta(event.delta, before, entry.mark);
    if (!delta) {
      // The mark itself came or went: the model takes the shown text whole.
      showDocText(path, tab, visibleText(entry));
      return;
    }
    const { model } = tab.record;
    const edits = [];
    let index = 0;
    for (const op of delta) {
      if (op.retain) index += op.retain;
      else if (op.delete) {
        const from = model.getPositionAt(index);
        const to = model.getPositionAt(index + op.delete);
        edits.push({ range: { startLineNumber: from.lineNumber, startColumn: from.column, endLineNumber: to.lineNumber, endColumn: to.column }, text: '' });
        index += op.delete;
      } else if (typeof op.insert === 'string') {
        const at = model.getPositionAt(index);
        edits.push({ range: { startLineNumber: at.lineNumber, startColumn: at.column, endLineNumber: at.lineNumber, endColumn: at.column }, text: op.insert });
      }
    }
    const carets = keepCarets(model, delta);
    applying.add(tab.key);
    try {
      model.applyEdits(edits);
      carets();
      // A model that drifted from the document (it should not) is brought back whole.
      if (model.getValue() !== visibleText(entry)) model.setValue(visibleText(entry));
    } finally {
      applying.delete(tab.key);
    }
    setRecords(path, visibleText(entry));
  }

  // A change of the document as a change of the shown text, or null when it touches the mark.
  function shownDelta(delta, before, after) {
    if (before !== after) return null;
    if (!before) return delta;
    const [first, ...rest] = delta;
    if (!(first?.retain >= 1)) return null;
    return first.retain > 1 ? [{ retain: first.retain - 1 }, ...rest] : rest;
  }

  function showRemoteCursor(path, line, column) {
    const tab = firstTab(path);
    if (!tab) return;
    const { model } = tab.record;
    const place = remoteCursorPlace(line, column, model.getLineCount());
    const old = cursors.get(path);
    const ids = model.deltaDecorations(old?.model === model ? old.ids : [], [
      { range: { startLineNumber: place.line, startColumn: 1, endLineNumber: place.line, endColumn: 1 }, options: { isWholeLine: true, className: 'remote-cursor-line' } },
      { range: { startLineNumber: place.line, startColumn: place.column, endLineNumber: place.line, endColumn: place.column }, options: { beforeContentClassName: 'remote-cursor-caret' } },
    ]);
    cursors.set(path, { model, ids });
  }

  function clearRemoteCursor(path) {
    const old = cursors.get(path);
    cursors.delete(path);
    try {
      old?.model.deltaDecorations(old.ids, []);
    } catch {
      // the model is gone already
    }
  }

  // ---- Local changes

  function sendCursor(key) {
    const k = perKey.get(key);
    if (!k) return;
    const editor = env.editors().find((e) => e?.getModel?.() === k.model);
    if (!editor) return;
    const pos = editor.getPosition();
    if (!pos) return;
    k.cursorSentAt = env.now();
    sendSharedMessage({ type: 'cursor', path: k.path, line: pos.lineNumber, column: pos.column });
  }

  function restartEditTimer(key) {
    const k = perKey.get(key);
    if (!k) return;
    if (k.editTimer !== null) env.clearTimeout(k.editTimer);
    k.editTimer = env.setTimeout(() => {
      k.editTimer = null;
      const entry = docs.get(k.path);
      if (entry?.pending.length) {
        const update = entry.pending.length === 1 ? entry.pending[0] : Y.mergeUpdates(entry.pending);
        entry.pending = [];
        sendSharedMessage({ type: 'sync', path: k.path, update: bytesToBase64(update) });
      }
      sendSharedMessage({ type: 'edit', path: k.path, content: k.model.getValue() });
      sendCursor(key);
    }, EDIT_DELAY_MS);
  }

  function onModelChange(key, event) {
    if (applying.has(key)) return;
    const k = perKey.get(key);
    const entry = docs.get(k.path);
    if (entry?.bound) {
      // Monaco's offsets refer to the text before the event; from the end backwards they stay valid.
      const changes = [...event.changes].sort((a, b) => b.rangeOffset - a.rangeOffset);
      const mark = markOf(entry);
      entry.doc.transact(() => {
        for (const c of changes) {
          if (c.rangeLength) entry.text.delete(mark + c.rangeOffset, c.rangeLength);
          if (c.text) entry.text.insert(mark + c.rangeOffset, c.text);
        }
      }, LOCAL);
      if (visibleText(entry) !== k.model.getValue()) {
        // Out of step (an end-of-line change): the document takes the model's text.
        const change = textChange(visibleText(entry), k.model.getValue());
        entry.doc.transact(() => {
          entry.text.delete(mark + change.start, change.remove);
          entry.text.insert(mark + change.start, change.insert);
        }, LOCAL);
      }
    }
    restartEditTimer(key);
  }

  function onCursorMove(key, editor) {
    const k = perKey.get(key);
    if (!k || editor.getModel() !== k.model) return;
    if (applying.has(key) || k.editTimer !== null) return;
    const since = env.now() - k.cursorSentAt;
    if (since >= CURSOR_GAP_MS) {
      sendCursor(key);
    } else if (k.cursorTimer === null) {
      k.cursorTimer = env.setTimeout(() => {
        k.cursorTimer = null;
        sendCursor(key);
      }, CURSOR_GAP_MS - since);
    }
  }

  function ensureDoc(path) {
    let entry = docs.get(path);
    if (entry) return entry;
    const doc = new Y.Doc();
    entry = { doc, text: doc.getText('content'), bound: false, pending: [], mark: 0 };
    doc.on('update', (update, origin) => {
      if (origin === LOCAL) entry.pending.push(update);
    });
    entry.text.observe((event) => onDocChange(path, event));
    docs.set(path, entry);
    return entry;
  }

  function attachCoEditing(key, path, model, canEdit) {
    ensureDoc(path);
    const k = { path, model, canEdit: canEdit === true, subs: [], editTimer: null, cursorTimer: null, cursorSentAt: -Infinity };
    perKey.set(key, k);
    joinSharedFile(path);
    if (!k.canEdit) return;
    k.subs.push(model.onDidChangeContent((event) => onModelChange(key, event)));
    for (const editor of env.editors()) {
      if (editor?.onDidChangeCursorPosition) k.subs.push(editor.onDidChangeCursorPosition(() => onCursorMove(key, editor)));
    }
  }

  function onSharedFileClosed(path) {
    joined.delete(path);
    sendSharedMessage({ type: 'leave', path });
    clearRemoteCursor(path);
    for (const [key, k] of perKey) {
      if (k.path !== path) continue;
      for (const sub of k.subs) sub.dispose?.();
      if (k.editTimer !== null) env.clearTimeout(k.editTimer);
      if (k.cursorTimer !== null) env.clearTimeout(k.cursorTimer);
      perKey.delete(key);
    }
    docs.get(path)?.doc.destroy();
    docs.delete(path);
  }

  return {
    attachCoEditing,
    onSharedFileClosed,
    closeSharedSocket,
    // for tests and the page's own checks
    get socket() { return socket; },
    get joined() { return joined; },
    get reconnectPending() { return reconnectTimer !== null; },
    get delay() { return delay; },
    docText: (path) => docs.get(path)?.text.toString() ?? null,
  };
}
