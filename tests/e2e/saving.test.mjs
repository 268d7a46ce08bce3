// Saving, auto-save, outside changes, split view and tab dragging through the real executable:
// keys and clicks as the learner gives them, tab drags with WebDriver actions, files changed
// from outside with node's own file calls.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Key, Origin } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

/** Runs `body` (an async function's source taking the explorer, editor, store and saving modules) in the page. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js'), import('/js/editor/saving.js')])
      .then(([explorer, editor, store, saving]) => (${body})(explorer, editor, store, saving, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const openFile = (app, file) => inPage(app, 'async (explorer, _e, _s, _v, p) => { await explorer.openFile(p); }', file);
const read = (file) => { try { return fs.readFileSync(file, 'utf8'); } catch { return null; } };

/** Both panes: tab keys' names in row order, the active ones, split, and which tabs are marked modified. */
const panes = (app) => inPage(app, `async (_x, _e, store) => {
  const row = (pane) => [...document.querySelectorAll('.tabs-container[data-pane="' + pane + '"] .tab')];
  const name = (t) => t.querySelector('.tab-name').textContent;
  const base = (k) => k && k.split('/').pop();
  return {
    left: row(1).map(name), right: row(2).map(name),
    active: base(store.activeFile), active2: base(store.activeFile2), isSplit: store.isSplit, activeEditor: store.activeEditor,
    modified: [...row(1), ...row(2)].filter((t) => t.classList.contains('modified')).map((t) => t.dataset.pane + ':' + name(t)),
    containerShown: !document.getElementById('split-editor-container').classList.contains('hidden'),
  };
}`);

/** Focuses a pane's editor (1 or 2) and puts the cursor at the end of its text. */
async function focusEnd(app, pane) {
  await app.script(`const e = arguments[0] === 2 ? document.querySelector('#editor-container-2 .monaco-editor textarea') : document.querySelector('#editor-container .monaco-editor textarea'); e.focus();`, pane);
  await waitFor(() => inPage(app, 'async (_x, _e, store, _v, p) => store.activeEditor === p', pane), { what: `pane ${pane} active` });
  await withCtrl(app, Key.END);
}

const tabCss = (pane, name) => `.tabs-container[data-pane="${pane}"] .tab[data-path$="/${name}"]`;

/** Presses on an element's centre, moves to a viewport point in steps and releases there. */
async function dragTo(app, css, to) {
  const rect = await app.find(css).getRect();
  const from = { x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height / 2) };
  let chain = app.driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, ...from }).press();
  for (let i = 1; i <= 8; i += 1) {
    chain = chain.move({ origin: Origin.VIEWPORT, x: Math.round(from.x + ((to.x - from.x) * i) / 8), y: Math.round(from.y + ((to.y - from.y) * i) / 8), duration: 20 });
  }
  await chain.release().perform();
}

/** A viewport point inside an element: fx, fy are fractions of its width and height. */
async function pointIn(app, css, fx, fy) {
  const r = await app.find(css).getRect();
  return { x: Math.round(r.x + r.width * fx), y: Math.round(r.y + r.height * fy) };
}

// The app shell wires the header buttons and the window-focus check, and brings the page's
// confirm dialog; on a page without it these paths call the functions the shell would call.
const shellBuilt = (app) => app.asyncScript("const done = arguments[0]; import('/js/core/modals.js').then(() => done(true), () => done(false))");

async function pressButton(t, app, id, call) {
  if (await shellBuilt(app)) {
    await app.find(`#${id}`).click();
  } else {
    t.diagnostic(`no app shell: ${id} stood in for by ${call}`);
    await inPage(app, `async (explorer, editor, store, saving) => { await (${call})(explorer, editor, store, saving); }`);
  }
}

/** What the window gaining the focus does: the outside-change check. */
async function focusCheck(t, app) {
  if (await shellBuilt(app)) {
    await app.script("window.dispatchEvent(new Event('focus'))");
  } else {
    t.diagnostic('no app shell: the focus check stood in for by checkExternalChanges');
    await inPage(app, 'async (explorer) => { explorer.checkExternalChanges(); }');
  }
}

/** Counts the page's confirm dialogs from now on (each one shown once, whatever answers it). */
const countConfirms = (app) => app.script(`
  window.__confirmsShown = 0;
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n.id === 'confirm-modal') window.__confirmsShown += 1;
  }).observe(document.body, { childList: true });`);
const confirmsShown = (app) => app.script('return window.__confirmsShown');

test('auto-save writes a second after typing; Ctrl+S and the save buttons save in each pane', async (t) => {
  const files = { 'work/a.py': 'a = 1\n', 'work/b.py': 'b = 1\n' };
  await withApp(t, { files, settings: { autoSave: true } }, async (app) => {
    const a = app.path('work/a.py');
    const b = app.path('work/b.py');
    assert.equal(await inPage(app, 'async (_x, _e, store) => store.settings.autoSave'), true);
    await openFile(app, a);
    await focusEnd(app, 1);
    await app.sendKeys('# auto');
    await waitFor(() => read(a) === 'a = 1\n# auto', { what: 'the auto-save' });
    await waitFor(async () => (await panes(app)).modified.length === 0, { what: 'the tab saved' });

    // Explicit saves, with auto-save off.
    await inPage(app, 'async (_x, _e, store) => { store.setSettings({ ...store.settings, autoSave: false }); }');
    await app.sendKeys(Key.ENTER, '# ctrl-s 1');
    await waitFor(async () => (await panes(app)).modified.includes('1:a.py'), { what: 'the modified mark' });
    await withCtrl(app, 's');
    await waitFor(() => read(a) === 'a = 1\n# auto\n# ctrl-s 1', { what: 'Ctrl+S in the left pane' });
    await waitFor(async () => (await panes(app)).modified.length === 0, { what: 'the left tab saved' });

    await openFile(app, b);
    await pressButton(t, app, 'btn-split-editor', '(_x, editor) => editor.toggleSplitEditor()');
    await waitFor(async () => (await panes(app)).isSplit, { what: 'the split' });
    assert.deepEqual(await panes(app), {
      left: ['a.py', 'b.py'], right: ['b.py'], active: 'b.py', active2: 'b.py', isSplit: true, activeEditor: 2, modified: [], containerShown: true,
    });
    await focusEnd(app, 2);
    await app.sendKeys('# ctrl-s 2');
    await withCtrl(app, 's');
    await waitFor(() => read(b) === 'b = 1\n# ctrl-s 2', { what: 'Ctrl+S in the right pane' });
    await waitFor(async () => (await panes(app)).modified.length === 0, { what: 'both b.py tabs saved' });

    await app.sendKeys(Key.ENTER, '# button 2');
    await waitFor(() => app.script("return !document.getElementById('btn-save-2').disabled"), { what: 'the right save button enabled' });
    await pressButton(t, app, 'btn-save-2', '(_x, _e, _s, saving) => saving.saveCurrentFile(2)');
    await waitFor(() => read(b) === 'b = 1\n# ctrl-s 2\n# button 2', { what: 'the right save button' });

    await app.find(tabCss(1, 'a.py')).click();
    await focusEnd(app, 1);
    await app.sendKeys(Key.ENTER, '# button 1');
    await waitFor(() => app.script("return getComputedStyle(document.getElementById('btn-save')).display !== 'none' && !document.getElementById('btn-save').disabled"), { what: 'the left save button' });
    await pressButton(t, app, 'btn-save', '(_x, _e, _s, saving) => saving.saveCurrentFile(1)');
    await waitFor(() => read(a) === 'a = 1\n# auto\n# ctrl-s 1\n# button 1', { what: 'the left save button' });
    // The mark goes once the shell has answered the write, which may come after the file is on disk.
    await waitFor(async () => (await panes(app)).modified.length === 0, { what: 'the left tab saved' });
  });
});

test('outside changes: an unedited tab takes them unasked, an edited one asks once a check and again at the next, auto-save never writes over them', async (t) => {
  const files = { 'work/u.py': 'u = 1\n', 'work/e.py': 'e = 1\n', 'work/w.py': 'w = 1\n' };
  await withApp(t, { files }, async (app) => {
    const [u, e, w] = ['u', 'e', 'w'].map((n) => app.path(`work/${n}.py`));
    for (const f of [u, w, e]) await openFile(app, f);
    await countConfirms(app);
    const check = () => focusCheck(t, app);
    const modelText = (f) => inPage(app, 'async (_x, _e, store, _v, p) => store.openFiles.get(p).model.getValue()', f);

    fs.writeFileSync(u, 'u = 2  # from outside\n');
    await check();
    await waitFor(async () => (await modelText(u)) === 'u = 2  # from outside\n', { what: 'the unedited tab reloaded' });
    assert.equal(await confirmsShown(app), 0);

    const dialogs = await shellBuilt(app);
    // Without the page's confirm dialog a question cannot be asked and counts as declined.
    if (!dialogs) t.diagnostic('no confirm dialog on this page: its questions count as declined');
    await app.script(`window.__unasked = [];
      const warn = console.warn;
      console.warn = (...a) => { if (String(a[0]).startsWith('Failed to ask about an outside change')) window.__unasked.push(a[0]); warn(...a); };`);

    await focusEnd(app, 1);
    await app.sendKeys('# mine');
    fs.writeFileSync(e, 'e = 2  # from outside\n');
    await check();
    if (dialogs) {
      await app.waitForElement('#confirm-modal');
      assert.equal(await app.script("return document.querySelector('#confirm-modal .confirm-message').innerText"),
        '"e.py" は外部で変更されました。\n再読み込みしますか？（ローカルの変更は失われます）');
      // The focus coming back (here, twice more while it is open) asks nothing more.
      await check();
      await check();
      await app.find('#confirm-modal .btn-cancel').click();
      await waitFor(() => app.script("return document.getElementById('confirm-modal') === null"), { what: 'the dialog to close' });
      assert.equal(await confirmsShown(app), 1);
      // A declined question keeps the difference, so a later check asks again. The check that
      // asked first still looks once more for the focus events that came while it was open
      // (without asking): focus again until a check of its own asks.
      await waitFor(async () => {
        await check();
        return app.script("return document.getElementById('confirm-modal') !== null");
      }, { what: 'the question again at a later focus' });
      assert.equal(await confirmsShown(app), 2);
      await app.find('#confirm-modal .btn-cancel').click();
      await waitFor(() => app.script("return document.getElementById('confirm-modal') === null"), { what: 'the dialog to close again' });
    } else {
      await inPage(app, 'async (_x, _e, _s, saving) => { await saving.checkExternalChanges(); }');
      assert.equal(await confirmsShown(app), 0);
    }
    assert.equal(await modelText(e), 'e = 1\n# mine');
    assert.ok((await panes(app)).modified.includes('1:e.py'));
    assert.equal(read(e), 'e = 2  # from outside\n');

    // A rewrite within the auto-save's second: auto-save leaves it on disk and asks.
    await inPage(app, 'async (_x, _e, store) => { store.setSettings({ ...store.settings, autoSave: true }); }');
    await app.find(tabCss(1, 'w.py')).click();
    await focusEnd(app, 1);
    await app.script('window.__unasked = []');
    await app.sendKeys('# typed');
    fs.writeFileSync(w, 'w = 2  # from outside\n');
    if (dialogs) {
      await app.waitForElement('#confirm-modal', 15000);
      assert.match(await app.script("return document.querySelector('#confirm-modal .confirm-message').innerText"), /^"w\.py" /);
      assert.equal(read(w), 'w = 2  # from outside\n');
      await app.find('#confirm-modal .btn-confirm').click();
      await waitFor(async () => (await modelText(w)) === 'w = 2  # from outside\n', { what: 'the reload' });
      assert.ok(!(await panes(app)).modified.includes('1:w.py'));
    } else {
      await waitFor(() => app.script('return window.__unasked.length > 0'), { what: 'the question auto-save asked for', timeout: 15000 });
      assert.equal(await modelText(w), 'w = 1\n# typed');
      assert.ok((await panes(app)).modified.includes('1:w.py'));
    }
    assert.equal(read(w), 'w = 2  # from outside\n');
  });
});

test('saving into a folder removed from outside alerts and keeps the tab modified', async (t) => {
  await withApp(t, { files: { 'work/gone/x.py': 'x = 1\n' } }, async (app) => {
    const file = app.path('work/gone/x.py');
    await openFile(app, file);
    await focusEnd(app, 1);
    await app.sendKeys('# kept');
    fs.rmSync(app.path('work/gone'), { recursive: true });
    // The alert is the page's own alert(); WebKitWebDriver does not see this view's dialogs, so
    // the page's alert is watched as well as passed on.
    await app.script(`window.__alerts = []; const show = window.alert.bind(window);
      window.alert = (text) => { window.__alerts.push(String(text)); show(text); };`);
    await withCtrl(app, 's');
    await waitFor(() => app.script('return window.__alerts.length > 0'), { what: 'the alert' });
    assert.deepEqual(await app.script('return window.__alerts'), ['ファイルの保存に失敗しました']);
    assert.deepEqual((await panes(app)).modified, ['1:x.py']);
    assert.equal(fs.existsSync(app.path('work/gone')), false);
  });
});

test('tab drags: the right edge splits with two tabs and not with one, dragging back ends the split', async (t) => {
  await withApp(t, { files: { 'work/a.py': 'a\n', 'work/b.py': 'b\n' } }, async (app) => {
    await openFile(app, app.path('work/a.py'));
    const edge = () => pointIn(app, '#editor-pane-1', 0.9, 0.5);
    await dragTo(app, tabCss(1, 'a.py'), await edge());
    assert.deepEqual(await panes(app), {
      left: ['a.py'], right: [], active: 'a.py', active2: null, isSplit: false, activeEditor: 1, modified: [], containerShown: false,
    });

    await openFile(app, app.path('work/b.py'));
    await dragTo(app, tabCss(1, 'b.py'), await edge());
    await waitFor(async () => (await panes(app)).isSplit, { what: 'the split' });
    let state = await panes(app);
    assert.deepEqual([state.left, state.right, state.active, state.active2, state.activeEditor, state.containerShown], [['a.py'], ['b.py'], 'a.py', 'b.py', 2, true]);
    assert.equal(await app.script("return document.querySelectorAll('.drag-ghost, .split-drop-right, .drop-target, .tab.dragging').length"), 0);

    await dragTo(app, tabCss(2, 'b.py'), await pointIn(app, '#editor-pane-1', 0.5, 0.5));
    await waitFor(async () => !(await panes(app)).isSplit, { what: 'the split to end' });
    state = await panes(app);
    assert.deepEqual([state.left, state.right, state.active, state.containerShown], [['a.py', 'b.py'], [], 'b.py', false]);
  });
});

test('closing the last left tab merges the right pane; a drag reorders; a file modified in both panes closes in one unasked', async (t) => {
  const files = { 'work/a.py': 'a\n', 'work/b.py': 'b\n', 'work/c.py': 'c\n' };
  await withApp(t, { files, dialogAnswers: { message: [] } }, async (app) => {
    for (const n of ['a', 'b', 'c']) await openFile(app, app.path(`work/${n}.py`));
    await pressButton(t, app, 'btn-split-editor', '(_x, editor) => editor.toggleSplitEditor()');
    await waitFor(async () => (await panes(app)).isSplit, { what: 'the split' });
    // b goes to the right pane by a drag onto it.
    await dragTo(app, tabCss(1, 'b.py'), await pointIn(app, '#editor-pane-2', 0.5, 0.5));
    await waitFor(async () => (await panes(app)).right.length === 2, { what: 'b.py on the right' });
    let state = await panes(app);
    assert.deepEqual([state.left, state.right, state.active2], [['a.py', 'c.py'], ['c.py', 'b.py'], 'b.py']);

    for (const n of ['c', 'a']) await app.find(`${tabCss(1, `${n}.py`)} .close-btn`).click();
    await waitFor(async () => !(await panes(app)).isSplit, { what: 'the merge' });
    state = await panes(app);
    assert.deepEqual([state.left, state.active, state.right], [['c.py', 'b.py'], 'b.py', []]);

    // Reorder: b before c.
    await dragTo(app, tabCss(1, 'b.py'), await pointIn(app, tabCss(1, 'c.py'), 0.2, 0.5));
    await waitFor(async () => (await panes(app)).left[0] === 'b.py', { what: 'the new order' });
    assert.deepEqual((await panes(app)).left, ['b.py', 'c.py']);

    // b open in both panes, edited on the right: closing it on the left asks nothing, the right keeps the text.
    await app.find(tabCss(1, 'b.py')).click();
    await pressButton(t, app, 'btn-split-editor', '(_x, editor) => editor.toggleSplitEditor()');
    await waitFor(async () => (await panes(app)).isSplit, { what: 'the second split' });
    await focusEnd(app, 2);
    await app.sendKeys('# right edit');
    await waitFor(async () => (await panes(app)).modified.length === 2, { what: 'both b.py tabs modified' });
    await app.find(`${tabCss(1, 'b.py')} .close-btn`).click();
    await waitFor(async () => (await panes(app)).left.length === 1, { what: 'the left b.py to close' });
    state = await panes(app);
    assert.deepEqual([state.left, state.right, state.modified], [['c.py'], ['b.py'], ['2:b.py']]);
    assert.equal(await inPage(app, "async (_x, _e, store) => store.openFiles2.values().next().value.model.getValue()"), 'b\n# right edit');
    assert.deepEqual(app.dialogRequests(), []);
  });
});

test('a tab drag that ends outside the window leaves no frame deaf to the pointer', async (t) => {
  await withApp(t, { files: { 'work/a.py': 'a\n', 'work/b.py': 'b\n' } }, async (app) => {
    for (const n of ['a', 'b']) await openFile(app, app.path(`work/${n}.py`));
    const win = await app.geometry();
    const rect = await app.find(tabCss(1, 'a.py')).getRect();
    const from = { x: win.x + Math.round(rect.x + rect.width / 2), y: win.y + Math.round(rect.y + rect.height / 2) };
    // Along the tab row, then out of the window (1600 x 1000 screen), released there.
    const out = win.y >= 30 ? { x: from.x + 150, y: win.y - 20 }
      : win.x + win.width + 30 <= 1600 ? { x: win.x + win.width + 20, y: from.y }
        : { x: from.x + 150, y: win.y + win.height + 20 };
    assert.ok(out.y < 1000 && out.x < 1600, `room outside the window ${JSON.stringify(win)}`);
    // The page handles the pointer after xdotool has sent it: the drag is over once its ghost has
    // come and gone.
    await app.script(`window.__ghostCame = false;
      new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes].some((n) => n.classList?.contains('drag-ghost')))) window.__ghostCame = true;
      }).observe(document.body, { childList: true });`);
    await app.drag(from, out, 12);
    await waitFor(() => app.script("return window.__ghostCame && document.querySelector('.drag-ghost') === null"), { what: 'the ghost to come and go' });
    const frames = await app.script("return [...document.querySelectorAll('iframe')].map((f) => f.style.pointerEvents)");
    assert.ok(frames.length >= 2, 'the browser viewers have frames');
    assert.deepEqual(frames.filter((v) => v === 'none'), []);
    assert.equal(await app.script("return document.querySelectorAll('.tab.dragging, .drag-over-left, .drag-over-right, .split-drop-right').length"), 0);
    const state = await panes(app);
    assert.deepEqual([state.left, state.isSplit], [['a.py', 'b.py'], false]);
  });
});
