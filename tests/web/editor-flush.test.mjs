// Closing tabs while the pending auto-save cannot be written: the saving module is replaced by
// one whose flush fails (a module hook, since the editor imports it by path).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../..');
const fake = pathToFileURL(path.join(here, 'fixtures/failing-saving.mjs')).href;
const hooks = `export async function resolve(specifier, context, next) {
  const r = await next(specifier, context);
  return r.url.endsWith('/web/js/editor/saving.js') ? { ...r, url: ${JSON.stringify(fake)} } : r;
}`;
register(`data:text/javascript,${encodeURIComponent(hooks)}`);

const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { pretendToBeVisual: true });
const { window } = dom;
for (const name of ['document', 'window', 'requestAnimationFrame', 'HTMLElement', 'Node']) globalThis[name] = window[name];
globalThis.ResizeObserver = class { observe() {} };
window.HTMLElement.prototype.scrollIntoView = () => {};
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: { vermole: { postMessage: async () => JSON.stringify({ ok: true }) } },
};
const fakeModel = (text) => ({ text, getValue() { return this.text; }, dispose() {} });
globalThis.monaco = window.monaco = {
  editor: {
    create: () => ({
      model: null,
      onDidChangeCursorPosition() {}, onDidChangeModelContent() {}, onDidFocusEditorWidget() {}, addCommand() {},
      onKeyDown() {}, onMouseDown() {}, onDidFocusEditorText() {},
      getModel() { return this.model; }, setModel(m) { this.model = m; }, getValue() { return this.model?.getValue() ?? ''; },
      saveViewState() { return null; }, restoreViewState() {}, updateOptions() {}, focus() {}, layout() {},
    }),
    defineTheme() {}, setTheme() {}, createModel: (text) => fakeModel(text),
  },
  KeyMod: { CtrlCmd: 2048 },
  KeyCode: { KeyS: 1, Enter: 2, KeyI: 3, Comma: 4 },
};

const { calls } = await import(fake);
const store = await import('../../web/js/store.js');
const editor = await import('../../web/js/editor/editor.js');
await editor.initEditor();
const tabNames = () => [...document.querySelectorAll('.tabs-container[data-pane="1"] .tab .tab-name')].map((t) => t.textContent);

function openText(key) {
  store.openFiles.set(key, { content: '', model: editor.createTextModel('', key), modified: false, viewState: null });
  editor.createTab(key, 1);
  editor.switchToFile(key, 1);
}

test('a failed flush does not stop a close, nor a close-all from the tab menu', async () => {
  const warned = [];
  const warn = console.warn;
  console.warn = (...args) => warned.push(args.join(' '));
  try {
    openText('/w/a.py');
    calls.flushed = 0;
    assert.equal(await editor.closeFile('/w/a.py'), true);
    assert.equal(calls.flushed, 1);
    assert.deepEqual(tabNames(), []);

    for (const k of ['/w/b.py', '/w/c.py', '/w/d.py']) openText(k);
    const tab = document.querySelector('.tab[data-path="/w/c.py"]');
    tab.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 20 }));
    const all = [...document.querySelectorAll('.context-menu .context-menu-item')].find((i) => i.textContent.endsWith('すべて閉じる'));
    all.click();
    for (let i = 0; i < 50 && store.openFiles.size > 0; i += 1) await new Promise((r) => setTimeout(r, 5));
    assert.deepEqual(tabNames(), []);
    assert.equal(store.openFiles.size, 0);
    assert.ok(warned.some((w) => w.includes('flushAutoSave failed') && w.includes('disk full')), warned.join('\n'));
  } finally {
    console.warn = warn;
  }
});
