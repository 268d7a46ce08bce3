// The session file on the page's real markup, with a stand-in editor and native side: what a
// save writes, what a restore reopens, damaged files, and that a restore never writes half a
// session.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { pretendToBeVisual: true });
const { window } = dom;
for (const name of ['document', 'window', 'requestAnimationFrame', 'HTMLElement', 'Node']) globalThis[name] = window[name];
globalThis.ResizeObserver = class { observe() {} };
window.HTMLElement.prototype.scrollIntoView = () => {};
URL.createObjectURL = () => `blob:${Math.random()}`;
URL.revokeObjectURL = () => {};

const SESSION = '/app/session.json';
// The native side: a file system of texts, the writes made, and the window as the shell sees it.
const files = new Map();
const writes = [];
let win;
const windowOps = {
  is_minimized: () => win.minimized,
  is_maximized: () => win.maximized,
  scale_factor: () => win.scale,
  inner_size: () => ({ width: win.width, height: win.height }),
  // A Wayland display tells no place: the shell answers null.
  outer_position: () => (win.x === null ? null : { x: win.x, y: win.y }),
  available_monitors: () => [{ x: 0, y: 0, width: 4000, height: 3000 }],
  maximize: () => { win.applied.push('maximize'); },
  set_size: (a) => { win.applied.push(['size', a.width, a.height]); },
  set_position: (a) => { win.applied.push(['position', a.x, a.y]); },
};
function reply(msg) {
  if (msg.service === 'window') {
    if (win.failing) throw new Error('no window');
    return windowOps[msg.op]?.(msg.args) ?? null;
  }
  if (msg.service === 'fs' && msg.op === 'read_file') {
    if (!files.has(msg.args.path)) throw new Error('No such file or directory (os error 2)');
    return Buffer.from(files.get(msg.args.path)).toString('base64');
  }
  switch (msg.cmd) {
    case 'get_session_path': return SESSION;
    case 'read_file':
      if (!files.has(msg.args.path)) throw new Error(`ファイル読み込みエラー: No such file or directory (os error 2)`);
      return files.get(msg.args.path);
    case 'read_file_stamped':
      if (!files.has(msg.args.path)) throw new Error('No such file or directory (os error 2)');
      return { stamp: msg.args.path, text: files.get(msg.args.path) };
    case 'write_file':
      files.set(msg.args.path, msg.args.content);
      writes.push(msg.args);
      return null;
    default: throw new Error(`no ${msg.cmd ?? msg.op} here`);
  }
}
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        try {
          return JSON.stringify({ ok: await reply(JSON.parse(raw)) });
        } catch (e) {
          return JSON.stringify({ err: String(e.message ?? e) });
        }
      },
    },
  },
};

function fakeModel(text) {
  return { text, getValue() { return this.text; }, dispose() {}, setEOL() {}, getEOL: () => '\n' };
}
function fakeEditor() {
  return {
    model: null, restored: [],
    onDidChangeCursorPosition() {}, onDidChangeModelContent() {}, onDidFocusEditorWidget() {}, addCommand() {},
    onKeyDown() {}, onMouseDown() {}, onDidFocusEditorText() {},
    getModel() { return this.model; },
    setModel(m) { this.model = m; },
    getValue() { return this.model?.getValue() ?? ''; },
    saveViewState() { return { cursorState: [{ line: this.model?.text }], viewState: { scrollLeft: 3, firstPosition: { lineNumber: 7, column: 1 }, firstPositionDeltaTop: -2, scrollTop: 99 }, contributionsState: {} }; },
    restoreViewState(v) { this.restored.push(v); },
    updateOptions() {}, focus() {}, layout() {},
  };
}
globalThis.monaco = window.monaco = {
  editor: { create: () => fakeEditor(), defineTheme() {}, setTheme() {}, createModel: (text) => fakeModel(text) },
  KeyMod: { CtrlCmd: 2048 },
  KeyCode: { KeyS: 1, Enter: 2, KeyI: 3, Comma: 4 },
};

const store = await import('../../web/js/store.js');
const editor = await import('../../web/js/editor/editor.js');
const session = await import('../../web/js/app/session.js');
const rules = await import('../../web/js/app/session-rules.js');
await editor.initEditor();

const byId = (id) => document.getElementById(id);
// Lets the saves that opens and closes start without awaiting them run out.
const settle = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };
const saved = () => JSON.parse(files.get(SESSION));
const warnings = [];
console.warn = (...args) => warnings.push(args.map(String).join(' '));

async function closeAll() {
  for (const pane of [2, 1]) {
    const map = pane === 2 ? store.openFiles2 : store.openFiles;
    for (const key of [...map.keys()]) await editor.closeFile(key, pane, { force: true });
  }
}

beforeEach(async () => {
  await closeAll();
  await settle();
  files.clear();
  writes.length = 0;
  warnings.length = 0;
  win = { minimized: false, maximized: false, scale: 1, width: 1200, height: 700, x: 40, y: 30, applied: [], failing: false };
  for (const id of ['sidebar', 'ai-sidebar', 'panel', 'resizer-sidebar', 'resizer-ai', 'resizer-terminal']) {
    byId(id).classList.remove('collapsed');
    byId(id).removeAttribute('style');
  }
  for (const id of ['btn-toggle-sidebar', 'btn-toggle-ai', 'btn-toggle-panel']) byId(id).classList.add('active');
});

test('a save writes the record in its key order with two-space indent, shared tabs left out', async () => {
  files.set('/w/a.py', 'a');
  files.set('/w/b.py', 'b');
  files.set('/w/p.png', 'png');
  const { openFile } = await import('../../web/js/explorer/explorer.js');
  await openFile('/w/a.py');
  await openFile('/w/p.png');
  await openFile('/w/b.py');
  store.openFiles.set('shared://x.py', { isShared: true, content: '', model: fakeModel(''), modified: false });
  editor.createTab('shared://x.py', 1);
  byId('sidebar').style.width = '300px';
  byId('panel').classList.add('collapsed');
  win.scale = 2;
  win.width = 2401;
  win.height = 1400;
  await settle();
  writes.length = 0;
  await session.saveSession();

  assert.equal(writes.length, 1);
  const text = files.get(SESSION);
  assert.match(text, /^\{\n  "openFiles": \[/);
  const record = JSON.parse(text);
  assert.deepEqual(Object.keys(record), ['openFiles', 'activeFile', 'isSplit', 'openFiles2', 'activeFile2', 'timestamp', 'windowState', 'layout']);
  assert.deepEqual(record.openFiles.map((t) => [t.path, t.type]), [['/w/a.py', 'text'], ['/w/p.png', 'image'], ['/w/b.py', 'text']]);
  // The active tab's view state is the editor's, reduced to the members the file keeps.
  assert.deepEqual(record.openFiles[2].viewState, {
    cursorState: [{ line: 'b' }], viewState: { scrollLeft: 3, firstPosition: { lineNumber: 7, column: 1 }, firstPositionDeltaTop: -2 },
  });
  // A tab that was left keeps the view state it had then.
  assert.deepEqual(record.openFiles[0].viewState.cursorState, [{ line: 'a' }]);
  assert.equal(record.activeFile, '/w/b.py');
  assert.deepEqual([record.isSplit, record.openFiles2, record.activeFile2], [false, [], null]);
  // Logical size rounded from physical pixels; position physical.
  assert.deepEqual(record.windowState, { width: 1201, height: 700, x: 40, y: 30, isMaximized: false });
  assert.deepEqual(Object.keys(record.layout), ['sidebarWidth', 'sidebarCollapsed', 'aiSidebarWidth', 'aiSidebarHidden', 'panelHeight', 'panelCollapsed']);
  assert.equal(record.layout.sidebarWidth, '300px');
  // A collapsed panel with no inline size is kept as no size, not as its hidden box's 0px.
  assert.deepEqual([record.layout.panelHeight, record.layout.panelCollapsed], [null, true]);
});

test('window state: minimised keeps the file\'s, or null without one; a failing query gives null', async () => {
  for (const [before, minimized, failing, want] of [
    [{ windowState: { width: 900, height: 600, x: 1, y: 2, isMaximized: false } }, true, false, { width: 900, height: 600, x: 1, y: 2, isMaximized: false }],
    [null, true, false, null],
    [{ windowState: [1, 2] }, true, false, null],
    [null, false, true, null],
  ]) {
    files.clear();
    if (before) files.set(SESSION, JSON.stringify(before));
    Object.assign(win, { minimized, failing });
    await session.saveSession();
    assert.deepEqual(saved().windowState, want, JSON.stringify(before));
  }
});

test('a window that cannot tell its place keeps the file\'s x and y, or writes none', async () => {
  const size = { width: 1200, height: 700 };
  for (const [before, want] of [
    [{ windowState: { width: 900, height: 600, x: 123, y: 77, isMaximized: true } }, { ...size, x: 123, y: 77, isMaximized: false }],
    [null, { ...size, isMaximized: false }],
    [{ windowState: null }, { ...size, isMaximized: false }],
    [{ windowState: { x: 10.5, y: 3 } }, { ...size, isMaximized: false }],
    ['not JSON', { ...size, isMaximized: false }],
  ]) {
    files.clear();
    if (before) files.set(SESSION, typeof before === 'string' ? before : JSON.stringify(before));
    Object.assign(win, { x: null, y: null });
    await session.saveSession();
    const record = saved();
    assert.deepEqual(record.windowState, want, JSON.stringify(before));
    assert.deepEqual(Object.keys(record.windowState), Object.keys(want), 'the keys keep their order');
  }
});

test('a restore reopens tabs, the active tab and its view state, the layout and the window, then saves once', async () => {
  files.set('/w/a.py', 'a');
  files.set('/w/b.py', 'b');
  files.set('/w/gone.py', 'x');
  const b = { cursorState: [{ line: 3 }], viewState: { scrollLeft: 0, firstPosition: { lineNumber: 3, column: 1 }, firstPositionDeltaTop: 0 } };
  files.set(SESSION, JSON.stringify({
    openFiles: [
      { path: '/w/a.py', type: 'text', viewState: null },
      { path: '/w/missing.py', type: 'text', viewState: null },
      null, { type: 'text' }, { path: '/w/x.py', type: 'odd' }, { path: 'shared://s.py', type: 'text' },
      { path: 'browser:https://a', type: 'browser' },
      { path: '/w/b.py', type: 'text', viewState: b },
    ],
    activeFile: '/w/b.py',
    isSplit: false, openFiles2: [], activeFile2: null, timestamp: 1,
    windowState: { width: 1000, height: 640, x: 50, y: 60, isMaximized: false },
    layout: { sidebarWidth: '300px', sidebarCollapsed: false, aiSidebarWidth: '99999px', aiSidebarHidden: true, panelHeight: '0px', panelCollapsed: true },
  }));
  await session.restoreSession();
  await settle();

  assert.deepEqual([...store.openFiles.keys()], ['/w/a.py', '/w/b.py']);
  assert.equal(store.activeFile, '/w/b.py');
  assert.deepEqual(store.editor.restored.at(-1), b);
  assert.deepEqual(win.applied, [['size', 1000, 640], ['position', 50, 60]]);
  assert.equal(byId('sidebar').style.width, '300px');
  // Out-of-range sizes stay at the defaults; the flags still apply.
  assert.equal(byId('ai-sidebar').style.width, '');
  assert.equal(byId('panel').style.height, '');
  assert.ok(byId('ai-sidebar').classList.contains('collapsed') && byId('resizer-ai').classList.contains('collapsed'));
  assert.ok(!byId('btn-toggle-ai').classList.contains('active'));
  assert.ok(byId('panel').classList.contains('collapsed') && !byId('btn-toggle-panel').classList.contains('active'));
  assert.equal(byId('btn-toggle-panel').querySelector('img').getAttribute('src'), '/icons/layout-panel-off.svg');
  // Each reopened tab would have saved a partial session; only the end's save is written.
  assert.equal(writes.length, 1);
  assert.deepEqual(saved().openFiles.map((t) => t.path), ['/w/a.py', '/w/b.py']);
});

test('a damaged session file never stops the start; the save at the end rewrites it', async () => {
  for (const [name, text, reopened, warned] of [
    ['missing', null, [], true],
    ['not JSON', '{"openFiles": [', [], true],
    ['a list', '[1,2]', [], true],
    ['openFiles a text', '{"openFiles": "a.py", "layout": {"sidebarWidth": "222px"}}', [], true],
    ['activeFile a number', '{"openFiles": [{"path": "/w/a.py", "type": "text"}], "activeFile": 5}', ['/w/a.py'], false],
    ['windowState a list', '{"windowState": [1], "openFiles": []}', [], false],
  ]) {
    await closeAll();
    await settle();
    files.clear();
    files.set('/w/a.py', 'a');
    writes.length = 0;
    warnings.length = 0;
    if (text !== null) files.set(SESSION, text);
    await session.restoreSession();
    await settle();
    assert.deepEqual([...store.openFiles.keys()], reopened, name);
    assert.equal(writes.length, 1, name);
    assert.ok(Array.isArray(saved().openFiles), name);
    assert.equal(warnings.some((w) => w.includes('Failed to restore session:')), warned, name);
  }
  assert.equal(byId('sidebar').style.width, '222px', 'the layout applies before a bad openFiles ends the restore');
});

test('session.json read ahead of the restore: the restore takes what was read then, and reads it no more', async () => {
  await closeAll();
  await settle();
  files.set('/w/a.py', 'a');
  files.set('/w/b.py', 'b');
  files.set(SESSION, JSON.stringify({ openFiles: [{ path: '/w/a.py', type: 'text' }], activeFile: '/w/a.py' }));
  session.readSessionEarly();
  await settle();
  // Changed after the read: had the restore read the file again, it would open b.py.
  files.set(SESSION, JSON.stringify({ openFiles: [{ path: '/w/b.py', type: 'text' }], activeFile: '/w/b.py' }));
  await session.restoreSession();
  assert.deepEqual([...store.openFiles.keys()], ['/w/a.py']);
  // A later restore reads the file as it is.
  await closeAll();
  await settle();
  files.set(SESSION, JSON.stringify({ openFiles: [{ path: '/w/b.py', type: 'text' }], activeFile: '/w/b.py' }));
  await session.restoreSession();
  assert.deepEqual([...store.openFiles.keys()], ['/w/b.py']);
});

test('a close during a restore writes nothing', async () => {
  files.set('/w/a.py', 'a');
  files.set(SESSION, JSON.stringify({ openFiles: [{ path: '/w/a.py', type: 'text' }] }));
  const restore = session.restoreSession();
  await session.saveSession();
  assert.equal(writes.length, 0);
  await restore;
  await settle();
  assert.equal(writes.length, 1);
});

test('view states and layouts as the file keeps them', () => {
  assert.equal(rules.normalViewState(null), null);
  assert.equal(rules.normalViewState({ viewState: {} }), null, 'no cursor state, nothing to give back');
  assert.deepEqual(rules.normalViewState({ cursorState: { a: 1 }, viewState: { firstPosition: { lineNumber: 0 } }, extra: 1 }), {
    cursorState: { a: 1 }, viewState: { scrollLeft: 0, firstPosition: { lineNumber: 1, column: 1 }, firstPositionDeltaTop: 0 },
  });
  assert.deepEqual(rules.restorableLayout({ sidebarWidth: '170px', aiSidebarWidth: '249px', panelHeight: '120.5px', panelCollapsed: 'yes' }), {
    sidebarWidth: '170px', sidebarCollapsed: false, aiSidebarWidth: null, aiSidebarHidden: false, panelHeight: '120.5px', panelCollapsed: false,
  });
  assert.deepEqual(rules.restorableLayout({ sidebarWidth: 'abc', aiSidebarWidth: '30em', panelHeight: 300 }).sidebarWidth, null);
});

test('the automatic save runs every 30 s', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval'] });
  session.setupSessionAutoSave();
  writes.length = 0;
  t.mock.timers.tick(29_999);
  await new Promise((r) => setImmediate(r));
  assert.equal(writes.length, 0);
  t.mock.timers.tick(1);
  for (let i = 0; i < 20 && !writes.length; i += 1) await new Promise((r) => setImmediate(r));
  assert.equal(writes.length, 1);
});
