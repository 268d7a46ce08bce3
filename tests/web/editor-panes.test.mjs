// The editor panes on the page's real markup, with a stand-in editor and native side: closing
// and its question, what a close gives back (models, image URLs), switching, and tab markup.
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

// The native side: dialog questions are answered from `answers` (a function may hold the
// answer back), and everything asked is recorded.
const asked = [];
let answers = [];
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        if (msg.service === 'dialog') {
          asked.push(msg.args);
          const next = answers.shift();
          return JSON.stringify({ ok: typeof next === 'function' ? await next() : next ?? false });
        }
        return JSON.stringify({ err: `no ${msg.cmd ?? msg.op} here` });
      },
    },
  },
};

const revoked = [];
URL.revokeObjectURL = (url) => revoked.push(url);

// A stand-in for Monaco: models that know whether they were disposed, editors that keep their
// model, view state and options.
function fakeModel(text) {
  return { text, disposed: false, getValue() { return this.text; }, dispose() { this.disposed = true; } };
}
function fakeEditor() {
  const on = {};
  return {
    model: null, options: {}, focused: 0, restored: null, on,
    onDidChangeCursorPosition: (f) => { on.cursor = f; },
    onDidChangeModelContent: (f) => { on.content = f; },
    onDidFocusEditorWidget: (f) => { on.focus = f; },
    onKeyDown() {}, onMouseDown() {}, onDidFocusEditorText() {},
    addCommand() {},
    getModel() { return this.model; },
    setModel(m) { this.model = m; },
    getValue() { return this.model?.getValue() ?? ''; },
    saveViewState() { return { savedFrom: this.model?.text }; },
    restoreViewState(v) { this.restored = v; },
    updateOptions(o) { Object.assign(this.options, o); },
    focus() { this.focused += 1; },
    layout() {},
  };
}
globalThis.monaco = window.monaco = {
  editor: { create: () => fakeEditor(), defineTheme() {}, setTheme() {}, createModel: (text) => fakeModel(text) },
  KeyMod: { CtrlCmd: 2048 },
  KeyCode: { KeyS: 1, Enter: 2, KeyI: 3, Comma: 4 },
};

const store = await import('../../web/js/store.js');
const editor = await import('../../web/js/editor/editor.js');
await editor.initEditor();

const byId = (id) => document.getElementById(id);
const tabsOf = (pane) => [...document.querySelectorAll(`.tabs-container[data-pane="${pane}"] .tab`)];
const tabNames = (pane) => tabsOf(pane).map((t) => t.querySelector('.tab-name').textContent);
const activeTab = (pane) => tabsOf(pane).find((t) => t.classList.contains('active'))?.dataset.path ?? null;

function openText(key, text = `# ${key}\n`, pane = 1, extra = {}) {
  const model = extra.model ?? editor.createTextModel(text, key);
  const files = pane === 2 ? store.openFiles2 : store.openFiles;
  files.set(key, { content: text, model, modified: false, viewState: null, ...extra });
  editor.createTab(key, pane);
  editor.switchToFile(key, pane);
  return files.get(key);
}

function openImage(key, imageSrc, pane = 1) {
  const files = pane === 2 ? store.openFiles2 : store.openFiles;
  files.set(key, { isImage: true, imageSrc, content: null, model: null, modified: false });
  editor.createTab(key, pane);
  editor.switchToFile(key, pane);
}

beforeEach(async () => {
  for (const pane of [2, 1]) {
    for (const key of [...(pane === 2 ? store.openFiles2 : store.openFiles).keys()]) await editor.closeFile(key, pane, { force: true });
  }
  store.setIsSplit(false);
  store.setActiveEditor(1);
  asked.length = 0;
  revoked.length = 0;
  answers = [];
});

test('a fresh page shows the welcome screen and no header buttons', () => {
  const welcome = byId('editor-welcome');
  assert.ok(welcome && !welcome.classList.contains('hidden'));
  assert.equal(welcome.parentElement, byId('editor-pane-1'));
  assert.match(welcome.querySelector('img').getAttribute('src'), /^\/(vermole|tolvin)\/\w+-\w+\.png$/);
  assert.equal(welcome.querySelector('.welcome-title').textContent, 'ファイルを開いて始めましょう');
  assert.ok(byId('editor-container').classList.contains('hidden'));
  for (const id of ['btn-run', 'btn-save', 'btn-split-editor']) assert.equal(byId(id).style.display, 'none', id);
});

test('closing the active tab activates its right neighbour, or the new last one', async () => {
  for (const k of ['/w/a.py', '/w/b.py', '/w/c.py']) openText(k);
  editor.switchToFile('/w/b.py');
  await editor.closeFile('/w/b.py');
  assert.deepEqual([tabNames(1), store.activeFile, activeTab(1)], [['a.py', 'c.py'], '/w/c.py', '/w/c.py']);
  await editor.closeFile('/w/c.py');
  assert.deepEqual([tabNames(1), store.activeFile], [['a.py'], '/w/a.py']);
  assert.equal(store.editor.getModel(), store.openFiles.get('/w/a.py').model);
  // Closing a tab that is not shown leaves the shown one alone.
  openText('/w/d.py');
  await editor.closeFile('/w/a.py');
  assert.equal(store.activeFile, '/w/d.py');
  await editor.closeFile('/w/d.py');
  assert.equal(store.activeFile, null);
  assert.equal(store.editor.getModel(), null);
  assert.ok(!byId('editor-welcome').classList.contains('hidden'));
});

test('a modified tab asks the native question; no keeps everything, yes closes it', async () => {
  const record = openText('/w/a.py', 'x = 1\n');
  record.model.text = 'x = 2\n';
  store.editor.on.content();
  assert.equal(record.modified, true);
  assert.ok(tabsOf(1)[0].classList.contains('modified'));
  assert.equal(byId('btn-save').disabled, false);

  answers = [false];
  assert.equal(await editor.closeFile('/w/a.py'), false);
  assert.deepEqual(asked, [{ message: '保存されていない変更があります。閉じますか？', buttons: 'YesNo', title: '確認' }]);
  assert.equal(store.openFiles.get('/w/a.py'), record);
  assert.equal(record.model.disposed, false);
  assert.ok(tabsOf(1)[0].classList.contains('modified'));

  answers = [true];
  assert.equal(await editor.closeFile('/w/a.py'), true);
  assert.equal(store.openFiles.size, 0);
  assert.equal(record.model.disposed, true);

  // Typing back to the saved text clears the mark without a save.
  const again = openText('/w/b.py', 'y\n');
  again.model.text = 'y!\n';
  store.editor.on.content();
  again.model.text = 'y\n';
  store.editor.on.content();
  assert.equal(again.modified, false);
  assert.ok(!tabsOf(1)[0].classList.contains('modified'));
});

test('a failing question counts as no', async () => {
  const record = openText('/w/a.py');
  record.modified = true;
  answers = [() => { throw new Error('bridge down'); }];
  const warn = console.warn;
  console.warn = () => {};
  try {
    assert.equal(await editor.closeFile('/w/a.py'), false);
  } finally {
    console.warn = warn;
  }
  assert.ok(store.openFiles.has('/w/a.py'));
});

test('a tab closed elsewhere while its question is open is not closed twice', async () => {
  const record = openText('/w/a.py');
  record.modified = true;
  openText('/w/b.py');
  let release;
  answers = [() => new Promise((resolve) => { release = resolve; })];
  const first = editor.closeFile('/w/a.py');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(await editor.closeFile('/w/a.py', 1, { force: true }), true);
  const reopened = openText('/w/a.py', 'new');
  release(true);
  assert.equal(await first, false);
  assert.equal(store.openFiles.get('/w/a.py'), reopened);
  assert.equal(reopened.model.disposed, false);
  assert.equal(tabsOf(1).filter((t) => t.dataset.path === '/w/a.py').length, 1);
});

test('a modified file open in both panes closes in one without a question and keeps its model', async () => {
  store.setIsSplit(true);
  const left = openText('/w/a.py', 'x');
  left.modified = true;
  const right = openText('/w/a.py', 'x', 2, { model: left.model, modified: true });
  openText('/w/b.py', 'y', 2);
  await editor.closeFile('/w/a.py', 2);
  assert.deepEqual(asked, []);
  assert.equal(right.model.disposed, false);
  assert.equal(store.openFiles.get('/w/a.py').model, left.model);
  // Now only pane 1 holds it: closing there asks and disposes.
  answers = [true];
  await editor.closeFile('/w/a.py', 1);
  assert.equal(asked.length, 1);
  assert.equal(left.model.disposed, true);
});

test('an image URL is given back only when the last record holding it closes', async () => {
  store.setIsSplit(true);
  openText('/w/a.py', 'a');
  openImage('/w/cat.png', 'blob:vermole://app/1');
  openImage('/w/cat.png', 'blob:vermole://app/1', 2);
  openText('/w/b.py', 'b', 2);
  await editor.closeFile('/w/cat.png', 1);
  assert.deepEqual(revoked, []);
  await editor.closeFile('/w/cat.png', 2);
  assert.deepEqual(revoked, ['blob:vermole://app/1']);
});

test('switching keeps the view state of the tab left and shows image and text fields', () => {
  openText('/w/a.py');
  openImage('/w/cat.png', 'blob:x');
  assert.deepEqual(store.openFiles.get('/w/a.py').viewState, { savedFrom: '# /w/a.py\n' });
  assert.equal(byId('file-type').textContent, 'Image');
  assert.ok(byId('cursor-position').classList.contains('hidden'));
  assert.ok(byId('editor-container').classList.contains('hidden'));
  assert.ok(!byId('image-viewer-1').classList.contains('hidden'));
  assert.equal(byId('btn-run').style.display, 'none');

  editor.switchToFile('/w/a.py');
  assert.equal(byId('file-type').textContent, 'Python');
  assert.ok(!byId('cursor-position').classList.contains('hidden'));
  assert.ok(byId('image-viewer-1').classList.contains('hidden'));
  assert.deepEqual(store.editor.restored, { savedFrom: '# /w/a.py\n' });
  assert.equal(byId('btn-run').style.display, 'flex');
  // Switching to a key the pane does not have changes nothing.
  editor.switchToFile('/w/none.py');
  assert.equal(store.activeFile, '/w/a.py');
});

test('a read-only shared record makes the editor read-only until a local file is shown', () => {
  openText('shared://team/lesson.py', 'print(0)', 1, { isShared: true, sharedPath: 'team/lesson.py', readOnly: true });
  assert.equal(store.editor.options.readOnly, true);
  const tab = tabsOf(1)[0];
  assert.ok(tab.classList.contains('shared-tab'));
  assert.equal(tab.querySelector('.tab-live-badge').title, 'Live Share（共有ファイル）');
  assert.equal(tab.title, '共有ファイル（Live Share）: team/lesson.py');
  openText('/w/a.py');
  assert.equal(store.editor.options.readOnly, false);
});

test('a hostile file name shows as text in the tab', () => {
  const key = '/w/<img src=x onerror="globalThis.pwned=1">.py';
  openText(key);
  const tab = tabsOf(1)[0];
  assert.equal(tab.querySelector('.tab-name').textContent, '<img src=x onerror="globalThis.pwned=1">.py');
  assert.equal(tab.querySelectorAll('img').length, 3); // the file icon and the two close-button icons
  assert.equal(tab.dataset.path, key);
  assert.equal(tab.title, key);
});

test('the tab menu closes others and all, asking for each modified tab in turn', async () => {
  for (const k of ['/w/a.py', '/w/b.py', '/w/c.py', '/w/d.py']) openText(k);
  store.openFiles.get('/w/a.py').modified = true;
  store.openFiles.get('/w/d.py').modified = true;
  const menuFor = (key) => {
    const tab = tabsOf(1).find((t) => t.dataset.path === key);
    tab.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 20 }));
    return [...document.querySelectorAll('.context-menu .context-menu-item')];
  };
  let items = menuFor('/w/b.py');
  assert.deepEqual(items.map((i) => i.textContent), ['close閉じる', 'tab_close_rightその他を閉じる', 'cancelすべて閉じる']);
  assert.equal(document.querySelectorAll('.context-menu').length, 1);
  answers = [false, true];
  items[1].click();
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(asked.length, 2);
  assert.deepEqual(tabNames(1), ['a.py', 'b.py']);
  assert.equal(document.querySelectorAll('.context-menu').length, 0);

  items = menuFor('/w/a.py');
  answers = [true];
  items[2].click();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(tabNames(1), []);
});
