// The file explorer and its search through the real executable: the tree of a fixture work
// folder, making, renaming, copying, moving and deleting items as seen on disk, tabs following
// renames, the menus, outside changes, the missing work folder and search hits.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

const ENV = { LANG: 'en_US.UTF-8' };

/** Runs `body` (an async function's source taking the explorer, editor and store modules) in the page. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js')])
      .then(([explorer, editor, store]) => (${body})(explorer, editor, store, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

/** The console panel's lines, wrapped lines joined. */
const terminalLines = (app) => inPage(app, `async (_x, _e, store) => {
  const b = store.terminal.buffer.active;
  const out = [];
  for (let i = 0; i < b.length; i += 1) {
    const line = b.getLine(i);
    if (line.isWrapped && out.length) out[out.length - 1] += line.translateToString(true);
    else out.push(line.translateToString(true));
  }
  return out;
}`);

/** The names of the rows directly in a container (the tree, or a folder's contents). */
const rowNames = (app, folder = null) => app.script(`
  const tree = document.getElementById('file-tree');
  const box = arguments[0] === null ? tree
    : [...tree.querySelectorAll('.folder-contents')].find((c) => c.dataset.folderPath === arguments[0]);
  return box ? [...box.children].filter((r) => r.classList.contains('file-item') && r.dataset.path)
    .map((r) => r.querySelector('.file-name').textContent) : null;`, folder);

/** The row element of a path, found by comparing paths. */
const rowOf = (app, p) => app.script(
  "return [...document.querySelectorAll('#file-tree .file-item')].find((r) => r.dataset.path === arguments[0]) ?? null;", p);

const treeShows = (app, names, folder = null) =>
  waitFor(async () => JSON.stringify(await rowNames(app, folder)) === JSON.stringify(names), { what: `rows ${names}` })
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await rowNames(app, folder))}`); });

/** Opens a row's menu with the page's own right-click event at the row's middle. */
async function rightClick(app, p) {
  await app.script(`const row = [...document.querySelectorAll('#file-tree .file-item')].find((r) => r.dataset.path === arguments[0]);
    const b = row.getBoundingClientRect();
    const x = b.left + 20;
    const y = b.top + b.height / 2;
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: x, clientY: y, button: 2 }));
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }));`, p);
  await app.waitForElement('#context-menu');
}

const menuItems = (app) => app.script(`return [...document.querySelectorAll('#context-menu .context-menu-item, #context-menu .context-menu-header')]
  .map((i) => (i.classList.contains('disabled') ? '-' : '') + i.textContent);`);

/** Clicks a menu item as the user does (copying to the clipboard needs a real click). */
async function chooseMenuItem(app, label) {
  const item = await app.script(`return [...document.querySelectorAll('#context-menu .context-menu-item')]
    .find((i) => i.textContent === arguments[0]);`, label);
  await item.click();
}

/** Types a name into the open inline field (all of it replaced) and presses Enter. */
async function typeInlineName(app, name) {
  await app.waitForElement('.inline-input');
  await app.script("const f = document.querySelector('.inline-input'); f.select();");
  await app.sendKeys(name, Key.ENTER);
}

/** Drags a row onto the middle of another with the page's own mouse events. */
const dragRow = (app, from, to) => app.script(`
  const rows = [...document.querySelectorAll('#file-tree .file-item')];
  const src = rows.find((r) => r.dataset.path === arguments[0]);
  const dst = rows.find((r) => r.dataset.path === arguments[1]);
  const a = src.getBoundingClientRect();
  const b = dst.getBoundingClientRect();
  const at = (type, target, x, y) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
  at('mousedown', src, a.left + 20, a.top + a.height / 2);
  at('mousemove', document, a.left + 20, a.top + a.height / 2 + 8);
  at('mousemove', document, b.left + 20, b.top + b.height / 2);
  at('mouseup', document, b.left + 20, b.top + b.height / 2);`, from, to);

const confirmModal = async (app) => {
  await app.waitForElement('#confirm-modal .btn-confirm');
  await app.find('#confirm-modal .btn-confirm').click();
};

const fixture = {
  'work/lib/util.py': 'def f():\n    return 1\n',
  'work/lib/deep/inner.py': 'x = 1\n',
  'work/Zeta/z.py': '',
  'work/_init.py': '',
  'work/A.py': 'a = 1\n',
  'work/b.py': 'b = 2\n',
  'work/x.py': 'print("x")\n',
  'work/.env': 'SECRET=1\n',
  'work/__pycache__/b.cpython.pyc': '',
};

test('the tree; new file, rename with F2, copy, drag into a folder and delete, each on disk', async (t) => {
  await withApp(t, { env: ENV, files: fixture, }, async (app) => {
    const work = app.path('work');
    await inPage(app, 'async (explorer, _e, store, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); }', work);
    await treeShows(app, ['lib', 'Zeta', '_init.py', 'A.py', 'b.py', 'x.py']);
    assert.equal(await app.script("return document.getElementById('folder-name').textContent"), 'work');

    // New file: the proposal is untitled.py; Enter writes it and opens it.
    await app.find('#btn-new-file').click();
    await app.waitForElement('.inline-input');
    assert.equal(await app.script("return document.querySelector('.inline-input').value"), 'untitled.py');
    await app.sendKeys('made', Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(work, 'made.py')), { what: 'made.py on disk' });
    await waitFor(() => inPage(app, 'async (_x, _e, store, p) => store.activeFile === p', path.join(work, 'made.py')), { what: 'made.py open' });

    // A refused name touches nothing.
    await app.find('#btn-new-folder').click();
    await typeInlineName(app, '..');
    await waitFor(async () => (await terminalLines(app)).some((l) => l.includes('フォルダの作成に失敗しました: 「..」は名前に使えません')), { what: 'the refusal' });

    // F2 while typing in the editor starts no rename; after a click on a row it does.
    await app.script("document.querySelector('#editor-container textarea')?.focus()");
    await app.driver.actions().click(await app.find('#editor-container')).perform();
    await app.sendKeys(Key.F2);
    assert.equal(await app.script("return document.querySelector('.inline-input')"), null);
    await (await rowOf(app, path.join(work, 'b.py'))).click();
    await app.sendKeys(Key.F2);
    await app.waitForElement('.inline-input');
    assert.deepEqual(await app.script("const f = document.querySelector('.inline-input'); return [f.value, f.selectionStart, f.selectionEnd];"), ['b.py', 0, 1]);
    await app.sendKeys('renamed', Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(work, 'renamed.py')) && !fs.existsSync(path.join(work, 'b.py')), { what: 'the rename on disk' });
    await treeShows(app, ['lib', 'Zeta', '_init.py', 'A.py', 'made.py', 'renamed.py', 'x.py']);

    // Duplicate through the menu: x_copy.py.
    await rightClick(app, path.join(work, 'x.py'));
    await chooseMenuItem(app, 'コピーを作成');
    await app.waitForElement('.inline-input');
    assert.equal(await app.script("return document.querySelector('.inline-input').value"), 'x_copy.py');
    await app.sendKeys(Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(work, 'x_copy.py')), { what: 'x_copy.py' });
    assert.equal(fs.readFileSync(path.join(work, 'x_copy.py'), 'utf8'), 'print("x")\n');

    // Drag into a folder; a folder onto its own sub-folder changes nothing.
    await treeShows(app, ['lib', 'Zeta', '_init.py', 'A.py', 'made.py', 'renamed.py', 'x_copy.py', 'x.py']);
    await dragRow(app, path.join(work, 'x_copy.py'), path.join(work, 'Zeta'));
    await waitFor(() => fs.existsSync(path.join(work, 'Zeta/x_copy.py')) && !fs.existsSync(path.join(work, 'x_copy.py')), { what: 'the move' });
    await treeShows(app, ['x_copy.py', 'z.py'], path.join(work, 'Zeta'));
    await (await rowOf(app, path.join(work, 'lib'))).click();
    await treeShows(app, ['deep', 'util.py'], path.join(work, 'lib'));
    await dragRow(app, path.join(work, 'lib'), path.join(work, 'lib/deep'));
    await dragRow(app, path.join(work, 'lib'), path.join(work, 'lib'));
    await treeShows(app, ['deep', 'util.py'], path.join(work, 'lib'));
    assert.ok(fs.existsSync(path.join(work, 'lib/deep/inner.py')));
    assert.deepEqual(fs.readdirSync(path.join(work, 'lib')).sort(), ['deep', 'util.py']);

    // Delete an open file: it goes to the trash and its tab closes.
    const made = path.join(work, 'made.py');
    await rightClick(app, made);
    assert.deepEqual(await menuItems(app), ['名前を変更', 'コピーを作成', '削除', 'エクスプローラーで表示', 'パスをコピー']);
    await chooseMenuItem(app, '削除');
    await confirmModal(app);
    await waitFor(() => !fs.existsSync(made), { what: 'made.py gone' });
    assert.ok(fs.existsSync(path.join(app.home, '.local/share/Trash/files/made.py')));
    await waitFor(() => inPage(app, 'async (_x, _e, store, p) => !store.openFiles.has(p) && ![...document.querySelectorAll(".tab")].some((t) => t.dataset.path === p)', made), { what: 'its tab closed' });

    // A deleted folder closes the tabs below it.
    const inner = path.join(work, 'lib/deep/inner.py');
    await inPage(app, 'async (explorer, _e, _s, p) => { await explorer.openFile(p); }', inner);
    await rightClick(app, path.join(work, 'lib'));
    await chooseMenuItem(app, '削除');
    await confirmModal(app);
    await waitFor(() => !fs.existsSync(path.join(work, 'lib')), { what: 'lib gone' });
    await waitFor(() => inPage(app, 'async (_x, _e, store, p) => !store.openFiles.has(p)', inner), { what: 'the tab below it closed' });
    await treeShows(app, ['Zeta', '_init.py', 'A.py', 'renamed.py', 'x.py']);
  });
});

test('the menu of three selected rows, copying a path, and showing a folder', async (t) => {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-xdg-open-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  const record = path.join(bin, 'opened');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${record}.tmp'\nmv '${record}.tmp' '${record}'\n`, { mode: 0o755 });
  const env = { ...ENV, PATH: `${bin}:${process.env.PATH}` };
  await withApp(t, { env, files: fixture }, async (app) => {
    const work = app.path('work');
    await inPage(app, 'async (explorer, _e, store, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); }', work);
    await treeShows(app, ['lib', 'Zeta', '_init.py', 'A.py', 'b.py', 'x.py']);

    await rightClick(app, path.join(work, 'A.py'));
    await chooseMenuItem(app, 'パスをコピー');
    await waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 2000 }).stdout === path.join(work, 'A.py'),
      { what: 'the path on the clipboard' });

    await rightClick(app, path.join(work, 'Zeta'));
    await chooseMenuItem(app, 'エクスプローラーで表示');
    await waitFor(() => fs.existsSync(record), { what: 'xdg-open called' });
    assert.equal(fs.readFileSync(record, 'utf8'), `file://${work}`);

    await (await rowOf(app, path.join(work, 'A.py'))).click();
    for (const name of ['b.py', 'x.py']) {
      await app.driver.actions().keyDown(Key.CONTROL).click(await rowOf(app, path.join(work, name))).keyUp(Key.CONTROL).perform();
    }
    await rightClick(app, path.join(work, 'x.py'));
    assert.deepEqual(await menuItems(app), ['3 個のアイテムを選択中', '-名前を変更', '-コピーを作成', '3 個を削除', '-エクスプローラーで表示', 'パスをすべてコピー']);
    // A reload keeps the marks on rows still there and drops gone paths from the selection.
    fs.rmSync(path.join(work, 'b.py'));
    await app.sendKeys(Key.ESCAPE);
    await app.script("document.body.click()");
    await inPage(app, 'async (explorer, _e, _s, w) => { await explorer.loadFileTree(w); }', work);
    await rightClick(app, path.join(work, 'x.py'));
    assert.equal((await menuItems(app))[0], '2 個のアイテムを選択中');
  });
});

test('outside changes reach the tree within a second and an unedited tab takes the new text', async (t) => {
  await withApp(t, { env: ENV, files: { 'work/a.py': 'old = 1\n' } }, async (app) => {
    const work = app.path('work');
    await inPage(app, 'async (explorer, _e, store, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); await explorer.watchSyncFolder(); await explorer.openFile(w + "/a.py"); }', work);
    await treeShows(app, ['a.py']);
    fs.writeFileSync(path.join(work, 'new.py'), '');
    fs.writeFileSync(path.join(work, '<i>x.py'), '');
    await treeShows(app, ['<i>x.py', 'a.py', 'new.py']);
    assert.equal(await app.script("return document.querySelectorAll('#file-tree i').length"), 0);
    fs.writeFileSync(path.join(work, 'a.py'), 'new = 2\n');
    await waitFor(() => inPage(app, 'async () => monaco.editor.getModels().some((m) => m.getValue() === "new = 2\\n")'), { what: 'the new text in the tab' });
  });
});

test('a missing work folder switches to data; a file named data does not loop', async (t) => {
  await withApp(t, { env: ENV, settings: { syncFolder: '/nonexistent/gone' } }, async (app) => {
    const data = path.join(app.appDir, 'data');
    await waitFor(() => inPage(app, 'async (_x, _e, store) => store.settings.syncFolder', ).then((f) => f === data), { what: 'the data folder' });
    await waitFor(async () => (await terminalLines(app)).some((l) => l.includes(`✓ デフォルトフォルダを使用: ${data}`)), { what: 'the notice' });
  });
  await withApp(t, { env: ENV, settings: { syncFolder: '/nonexistent/gone' }, appFiles: { data: 'not a folder' } }, async (app) => {
    // Count the listings the page asks for from now on.
    const calls = await inPage(app, `async (explorer, _e, store) => {
      const handler = webkit.messageHandlers.vermole;
      const post = handler.postMessage.bind(handler);
      let lists = 0;
      handler.postMessage = (m) => { if (['list_files', 'list_tree'].includes(JSON.parse(m).cmd)) lists += 1; return post(m); };
      store.settings.syncFolder = '/nonexistent/again';
      await explorer.loadFileTree('/nonexistent/again');
      await new Promise((r) => setTimeout(r, 1500));
      return lists;
    }`);
    assert.ok(calls >= 1 && calls <= 3, `the tree listed ${calls} times`);
  });
});

/** The work folder's tree, with `file` open in the right pane only (other.py stays on the left). */
const openOnlyOnTheRight = (app, work, file) => inPage(app, `async (explorer, editor, store, w, f) => {
  store.settings.syncFolder = w;
  await explorer.loadFileTree(w);
  await explorer.openFile(w + '/other.py');
  await explorer.openFile(f);
  editor.toggleSplitEditor(false);
  editor.moveTabToPane(f, 1, 2);
}`, work, file);

test('a renamed folder takes its open tab along: Ctrl+S in the right pane writes the new path only', async (t) => {
  await withApp(t, { env: ENV, files: { 'work/pkg/m.py': 'v = 1\n', 'work/other.py': '' } }, async (app) => {
    const work = app.path('work');
    const file = path.join(work, 'pkg/m.py');
    await openOnlyOnTheRight(app, work, file);
    await waitFor(() => inPage(app, 'async (_x, _e, store, f) => store.activeFile2 === f && store.editor2 !== null && !store.openFiles.has(f)', file), { what: 'the right pane' });
    await inPage(app, 'async (_x, _e, store) => { store.editor2.focus(); store.editor2.trigger("t", "type", { text: "# edit\\n" }); }');
    await rightClick(app, path.join(work, 'pkg'));
    await chooseMenuItem(app, '名前を変更');
    await typeInlineName(app, 'lib');
    const moved = path.join(work, 'lib/m.py');
    await waitFor(() => fs.existsSync(moved), { what: 'the folder renamed' });
    await waitFor(() => inPage(app, 'async (_x, _e, store, p) => store.activeFile2 === p && document.querySelector(\'.tabs-container[data-pane="2"] .tab\')?.dataset.path === p', moved), { what: 'the tab re-keyed' });
    await inPage(app, 'async (_x, _e, store) => { store.editor2.focus(); }');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(() => fs.readFileSync(moved, 'utf8').startsWith('# edit'), { what: 'the save under the new path' });
    assert.equal(fs.existsSync(path.join(work, 'pkg')), false);
  });
});

test('a pre-answered upload stores report (2).pdf', async (t) => {
  const files = { 'work/report.pdf': '1', 'work/report (1).pdf': '2', 'outside/report.pdf': 'new' };
  await withApp(t, { env: ENV, files, dialogAnswers: { open: [] } }, async (app) => {
    const work = app.path('work');
    app.setDialogAnswers({ open: [[app.path('outside/report.pdf')]] });
    await inPage(app, 'async (explorer, _e, store, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); }', work);
    await app.find('#btn-upload-file').click();
    await waitFor(() => fs.existsSync(path.join(work, 'report (2).pdf')), { what: 'report (2).pdf' });
    assert.equal(fs.readFileSync(path.join(work, 'report (2).pdf'), 'utf8'), 'new');
    await waitFor(async () => (await terminalLines(app)).some((l) => l.includes('1 件のファイルをアップロードしました')), { what: 'the count' });
  });
});

test('a search hit opens its line, in the right pane when the file is open only there', async (t) => {
  const files = { 'work/a.py': 'one\ntwo\nprint("<b>x</b>")\n', 'work/note.csv': 'print(\n', 'work/other.py': '' };
  await withApp(t, { env: ENV, files }, async (app) => {
    const work = app.path('work');
    const file = path.join(work, 'a.py');
    await openOnlyOnTheRight(app, work, file);
    await app.script("document.querySelector('.activity-btn[data-panel=\"search\"]').click()");
    await app.find('#search-input').sendKeys('PRINT(');
    await app.waitForElement('#search-results .search-result');
    assert.deepEqual(await app.script(`const r = document.querySelector('#search-results .search-result');
      return [document.querySelectorAll('#search-results .search-result').length, r.querySelector('.match').textContent,
        r.querySelector('mark').textContent, r.querySelectorAll('b').length];`), [1, 'print("<b>x</b>")', 'print(', 0]);
    await app.find('#search-results .search-result').click();
    await waitFor(() => inPage(app, 'async (_x, _e, store) => store.editor2?.getPosition()?.lineNumber === 3 && store.editor2.hasTextFocus()'),
      { what: 'the cursor on line 3 in the right pane' });
  });
});
