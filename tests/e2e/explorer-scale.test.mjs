// The explorer over work folders of unusual shape, through the real executable: a folder
// sixty levels deep opened level by level down to its file, and a folder of 20,000 files whose
// rows stay the same elements when a save and an outside change reload the tree.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { inPage, waitFor, withApp } from './harness.mjs';

const ENV = { LANG: 'en_US.UTF-8' };

const rowOf = (app, p) => app.script(
  `return document.querySelector('#file-tree .file-item[data-path="' + CSS.escape(arguments[0]) + '"]');`, p);

/** Open folder rows whose contents show no row: a folder that looks empty. */
const openEmptyFolders = (app) => app.script(`return [...document.querySelectorAll('#file-tree .file-item.folder.folder-open')]
  .filter((r) => !r.nextElementSibling.querySelector('.file-item')).map((r) => r.dataset.path);`);

const loadTree = (app, work) => inPage(app, `async (explorer, store, w) => {
  store.settings.syncFolder = w;
  await explorer.loadFileTree(w);
  await explorer.watchSyncFolder();
}`, work);

test('a folder 60 levels deep opens level by level down to its file, every name inside the sidebar', async (t) => {
  const levels = Array.from({ length: 60 }, (_, i) => `level_${String(i + 1).padStart(2, '0')}`);
  const bottom = `work/${levels.join('/')}/bottom.py`;
  await withApp(t, { env: ENV, files: { [bottom]: 'print("found")\n', 'work/top.py': '' } }, async (app) => {
    const work = app.path('work');
    await loadTree(app, work);
    let at = work;
    for (const name of levels) {
      at = path.join(at, name);
      const row = await waitFor(() => rowOf(app, at), { timeout: 15000, what: `the row of ${name}` });
      await app.script("arguments[0].scrollIntoView({ block: 'nearest' })", row);
      await row.click();
      await waitFor(() => app.script('return arguments[0].classList.contains("folder-open")', row), { timeout: 15000, what: `${name} open` });
      assert.deepEqual(await openEmptyFolders(app), [], `no open folder shows as empty (at ${name})`);
    }
    const file = path.join(at, 'bottom.py');
    const row = await waitFor(() => rowOf(app, file), { timeout: 15000, what: 'the file at the bottom' });
    await app.script("arguments[0].scrollIntoView({ block: 'nearest' })", row);
    // The name starts well inside the sidebar, however deep the row.
    const box = await app.script(`const n = arguments[0].querySelector('.file-name').getBoundingClientRect();
      const t = document.getElementById('file-tree').getBoundingClientRect();
      return { nameLeft: n.left, treeRight: t.right };`, row);
    assert.ok(box.nameLeft < box.treeRight - 60, `the name starts at ${box.nameLeft}, the tree ends at ${box.treeRight}`);
    await row.click();
    await waitFor(() => inPage(app, 'async (_x, store, f) => store.activeFile === f', file), { what: 'the file open' });
  });
});

test('a file below the depth bound opened by its path is revealed in the tree', async (t) => {
  const levels = Array.from({ length: 40 }, (_, i) => `d${i + 1}`);
  const rel = `work/${levels.join('/')}/deep.py`;
  await withApp(t, { env: ENV, files: { [rel]: 'x = 1\n' } }, async (app) => {
    const work = app.path('work');
    await loadTree(app, work);
    const file = app.path(rel);
    await inPage(app, 'async (explorer, _s, f) => explorer.openFile(f)', file);
    const row = await waitFor(() => rowOf(app, file), { what: 'the deep file in the tree' });
    await waitFor(() => app.script('return arguments[0].classList.contains("selected") && arguments[0].getClientRects().length > 0', row), { what: 'it selected and shown' });
    assert.deepEqual(await openEmptyFolders(app), []);
  });
});

test('a folder of 20,000 files: a save and an outside change keep its rows, and a click after them opens a file', async (t) => {
  const COUNT = 20000;
  await withApp(t, { env: ENV, files: { 'work/main.py': 'x = 1\n' } }, async (app) => {
    const work = app.path('work');
    const big = path.join(work, 'big');
    fs.mkdirSync(big);
    for (let i = 0; i < COUNT; i += 1) fs.writeFileSync(path.join(big, `f${String(i).padStart(5, '0')}.txt`), '');
    await loadTree(app, work);
    await (await waitFor(() => rowOf(app, big), { what: 'the big folder' })).click();
    await waitFor(() => app.script('return document.querySelector(".folder-contents[data-folder-path=\\"" + CSS.escape(arguments[0]) + "\\"]").querySelectorAll(":scope > .file-item, :scope > .file-chunk > .file-item").length', big)
      .then((n) => n === COUNT), { what: 'all its rows' });
    // Marks on row elements, which a rebuilt tree would not carry.
    await app.script(`for (const p of arguments) document.querySelector('#file-tree .file-item[data-path="' + CSS.escape(p) + '"]').__kept = true;`,
      big, path.join(big, 'f00000.txt'), path.join(big, 'f12345.txt'));

    // A save of an open file, then an outside change; the new row tells the reload has run.
    const main = path.join(work, 'main.py');
    await (await rowOf(app, main)).click();
    await waitFor(() => inPage(app, 'async (_x, store, f) => store.activeFile === f', main), { what: 'main.py open' });
    await inPage(app, 'async (_x, store) => { store.editor.focus(); store.editor.trigger("t", "type", { text: "# edit\\n" }); }');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(() => fs.readFileSync(main, 'utf8').startsWith('# edit'), { what: 'the save' });
    fs.writeFileSync(path.join(big, 'f12345a.txt'), '');
    const added = await waitFor(() => rowOf(app, path.join(big, 'f12345a.txt')), { what: 'the new row' });

    const kept = await app.script(`return [...arguments].map((p) => document.querySelector('#file-tree .file-item[data-path="' + CSS.escape(p) + '"]')?.__kept === true);`,
      big, path.join(big, 'f00000.txt'), path.join(big, 'f12345.txt'));
    assert.deepEqual(kept, [true, true, true], 'the same row elements after the reload');
    assert.equal(await app.script(`const all = [...document.querySelectorAll('#file-tree .file-item')];
      return all[all.indexOf(arguments[0]) - 1]?.dataset.path;`, added), path.join(big, 'f12345.txt'), 'the new row in its place');
    assert.equal(await app.script('return document.querySelector(".folder-contents[data-folder-path=\\"" + CSS.escape(arguments[0]) + "\\"]").querySelectorAll(":scope > .file-item, :scope > .file-chunk > .file-item").length', big), COUNT + 1);

    const far = path.join(big, 'f19999.txt');
    const farRow = await rowOf(app, far);
    await app.script("arguments[0].scrollIntoView({ block: 'center' })", farRow);
    await farRow.click();
    await waitFor(() => inPage(app, 'async (_x, store, f) => store.activeFile === f', far), { what: 'the clicked file open' });
  });
});
