// Large files through the real executable: a file over the size limit is refused before it is
// read, a large one opens and saves back byte for byte, a check of an unchanged file reads
// nothing, and a search hit in a megabytes-long line shows a short cut of it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

const ENV = { LANG: 'en_US.UTF-8' };

/** Runs `body` (an async function's source taking the explorer, store and saving modules) in the page. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/store.js'), import('/js/editor/saving.js')])
      .then(([explorer, store, saving]) => (${body})(explorer, store, saving, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

const terminalText = (app) => inPage(app, `async (_x, store) => {
  const b = store.terminal.buffer.active;
  let out = '';
  for (let i = 0; i < b.length; i += 1) {
    const line = b.getLine(i);
    out += (line.isWrapped ? '' : '\\n') + line.translateToString(true);
  }
  return out;
}`);

const tabNames = (app) => app.script("return [...document.querySelectorAll('.tabs-container .tab .tab-name')].map((t) => t.textContent)");
const isModified = (app, name) => app.script(
  "return [...document.querySelectorAll('.tabs-container .tab')].some((t) => t.dataset.path.endsWith('/' + arguments[0]) && t.classList.contains('modified'))", name);
const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

async function showTree(app, work) {
  await inPage(app, 'async (explorer, store, _s, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); }', work);
}

async function clickRow(app, file) {
  await waitFor(() => app.script("return [...document.querySelectorAll('#file-tree .file-item')].some((r) => r.dataset.path === arguments[0])", file),
    { what: `the row of ${path.basename(file)}` });
  await app.script("[...document.querySelectorAll('#file-tree .file-item')].find((r) => r.dataset.path === arguments[0]).click()", file);
}

test('a file over the size limit is refused with its size and the limit, and nothing else happens', async (t) => {
  await withApp(t, { env: ENV, files: { 'work/small.py': 'print(1)\n' } }, async (app) => {
    const work = app.path('work');
    const huge = path.join(work, 'huge.log');
    // A 2 GB file of NULs that takes no disk: reading it would take the window down.
    fs.writeFileSync(huge, '');
    fs.truncateSync(huge, 2 * 1024 ** 3);
    await showTree(app, work);
    await clickRow(app, huge);
    await waitFor(async () => (await terminalText(app)).includes('ファイルを開けませんでした: ファイルが大きすぎます（2.0 GB、上限 50 MB）'),
      { what: 'the refusal in the console' });
    assert.deepEqual(await tabNames(app), []);
    // The window still answers: the next file opens.
    await clickRow(app, path.join(work, 'small.py'));
    await waitFor(async () => JSON.stringify(await tabNames(app)) === '["small.py"]', { what: 'small.py open' });
  });
});

test('a large file with NUL and CRLF opens, an edit and its undo leave it unmodified, and it saves back byte for byte', async (t) => {
  // 3 MB: far beyond what crosses the bridge inside its JSON.
  const line = `id,name,value\0,"quoted \\ text",${'x'.repeat(60)}\r\n`;
  const original = line.repeat(Math.ceil((3 * 1024 * 1024) / line.length));
  await withApp(t, { env: ENV, files: { 'work/data.csv': original } }, async (app) => {
    const file = app.path('work/data.csv');
    await inPage(app, 'async (explorer, _s, _v, p) => { await explorer.openFile(p); }', file);
    await waitFor(async () => JSON.stringify(await tabNames(app)) === '["data.csv"]', { what: 'the tab' });
    assert.equal(await inPage(app, 'async (_x, store, _v, p) => store.openFiles.get(p).model.getValueLength()', file), original.length);
    await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
    await withCtrl(app, Key.END);
    await app.sendKeys('Z');
    await waitFor(() => isModified(app, 'data.csv'), { what: 'the modified mark' });
    await withCtrl(app, 'z');
    await waitFor(async () => !(await isModified(app, 'data.csv')), { what: 'the mark gone with the undo' });
    await app.sendKeys('Z');
    await waitFor(() => isModified(app, 'data.csv'), { what: 'the modified mark again' });
    await withCtrl(app, 's');
    await waitFor(async () => !(await isModified(app, 'data.csv')), { what: 'the save' });
    assert.ok(fs.readFileSync(file).equals(Buffer.from(`${original}Z`)), 'the file on disk is the old bytes and the key');
  });
});

test('a focus return reads no file that kept its size and time; one that changed is reloaded', async (t) => {
  await withApp(t, { env: ENV, files: { 'work/notes.txt': 'first text\n' } }, async (app) => {
    const file = app.path('work/notes.txt');
    // An older file, as most are: its stamp is trusted without its bytes.
    const hourAgo = new Date(Date.now() - 3600 * 1000);
    fs.utimesSync(file, hourAgo, hourAgo);
    await inPage(app, 'async (explorer, _s, _v, p) => { await explorer.openFile(p); }', file);
    const text = () => inPage(app, 'async (_x, store, _v, p) => store.openFiles.get(p).model.getValue()', file);
    const focusCheck = async () => {
      await app.script("window.dispatchEvent(new Event('focus'))");
      // The check the focus started, joined (or one more when it has already ended).
      await inPage(app, 'async (_x, _s, saving) => { await saving.checkExternalChanges(); }');
    };

    // Other bytes under the same size and time: only a read could see them, and none is made.
    fs.writeFileSync(file, 'other text\n');
    fs.utimesSync(file, hourAgo, hourAgo);
    await focusCheck();
    assert.equal(await text(), 'first text\n');

    // A new time: the file is read and the unedited tab takes it.
    const now = new Date();
    fs.utimesSync(file, now, now);
    await focusCheck();
    await waitFor(async () => (await text()) === 'other text\n', { what: 'the reload' });
    assert.equal(await isModified(app, 'notes.txt'), false);
  });
});

test('a search hit in a 5 MB line shows a short cut around the first hit with few marks', async (t) => {
  const filler = 'abcdefgh'.repeat(125000);
  const files = { 'work/one-line.json': `${filler}NEEDLE${' needle'.repeat(600000)}`, 'work/a.py': 'needle = 1\n' };
  await withApp(t, { env: ENV, files }, async (app) => {
    await showTree(app, app.path('work'));
    await app.script("document.querySelector('.activity-btn[data-panel=\"search\"]').click()");
    await app.find('#search-input').sendKeys('needle');
    await waitFor(() => app.script("return document.querySelectorAll('#search-results .search-result').length === 2"), { what: 'two hits' });
    const hit = await app.script(`const r = [...document.querySelectorAll('#search-results .search-result')].find((e) => e.dataset.path.endsWith('one-line.json'));
      return { text: r.querySelector('.match').textContent, marks: r.querySelectorAll('mark').length, first: r.querySelector('mark').textContent };`);
    assert.equal(hit.first, 'NEEDLE');
    assert.ok(hit.text.startsWith(`…${filler.slice(-30)}NEEDLE needle`), hit.text.slice(0, 60));
    assert.ok(hit.text.endsWith('…'));
    assert.ok(hit.text.length <= 202, `${hit.text.length} characters`);
    assert.ok(hit.marks > 1 && hit.marks <= 20, `${hit.marks} marks`);
  });
});
