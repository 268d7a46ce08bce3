// The editor panes through the real executable: Monaco and its workers from the app scheme,
// tabs opened by the explorer's openFile, closing with the native question, the image viewer,
// the status bar, read-only shared tabs, and nothing fetched from the network.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { png } from './png.mjs';
import { Key } from 'selenium-webdriver';
import { recordingProxy, waitFor, withApp } from './harness.mjs';

const waitForStartup = (app) =>
  waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { what: 'start-up' });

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

/** Presses a key with Ctrl held (selenium's chord only works when typing into an element). */
const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

const openFile = (app, file) => inPage(app, 'async (explorer, _e, _s, p) => { await explorer.openFile(p); }', file);

/** What the panes show: pane 1's tab names, the active one, the status fields and the welcome screen. */
const paneState = (app) => inPage(app, `async (_x, _e, store) => {
  const shown = (id) => { const el = document.getElementById(id); return !!el && getComputedStyle(el).display !== 'none'; };
  return {
    tabs: [...document.querySelectorAll('.tabs-container[data-pane="1"] .tab .tab-name')].map((n) => n.textContent),
    active: store.activeFile,
    activeTab: document.querySelector('.tabs-container[data-pane="1"] .tab.active .tab-name')?.textContent ?? null,
    fileType: document.getElementById('file-type').textContent,
    cursor: document.getElementById('cursor-position').textContent,
    cursorShown: shown('cursor-position'),
    welcome: shown('editor-welcome'),
    editorShown: shown('editor-container'),
    run: shown('btn-run'),
    save: shown('btn-save'),
    saveDisabled: document.getElementById('btn-save').disabled,
    models: monaco.editor.getModels().length,
  };
}`);

test('a fresh start shows the welcome screen; files open in tabs with icons, languages and labels, all from the app', async (t) => {
  const files = {
    'work/a.py': 'print("a")\n',
    'work/b.md': '# b\n',
    'work/c.json': '{"c": }\n',
    'work/Dockerfile': 'FROM debian\n',
  };
  const proxy = await recordingProxy(t);
  await withApp(t, { files, env: proxy.env }, async (app) => {
    await waitForStartup(app);
    let state = await paneState(app);
    assert.deepEqual([state.tabs, state.welcome, state.editorShown, state.run, state.save], [[], true, false, false, false]);
    assert.match(await app.script("return document.querySelector('#editor-welcome img').getAttribute('src')"), /^\/(vermole|tolvin)\//);

    await openFile(app, app.path('work/a.py'));
    await openFile(app, app.path('work/b.md'));
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.active, state.activeTab], [['a.py', 'b.md'], app.path('work/b.md'), 'b.md']);
    assert.deepEqual([state.welcome, state.editorShown, state.fileType, state.run, state.save, state.saveDisabled], [false, true, 'Markdown', false, true, true]);

    await openFile(app, app.path('work/c.json'));
    await openFile(app, app.path('work/Dockerfile'));
    // Each tab's icon is the shipped picture (a missing one would not decode) and each model its language.
    const tabs = await inPage(app, `async () => Promise.all([...document.querySelectorAll('.tabs-container[data-pane="1"] .tab')].map(async (tab) => {
      const icon = tab.querySelector('.file-icon');
      await icon.decode().catch(() => {});
      return [tab.querySelector('.tab-name').textContent, icon.getAttribute('src'), icon.naturalWidth > 0];
    }))`);
    assert.deepEqual(tabs, [
      ['a.py', '/icons/file_type_python.svg', true],
      ['b.md', '/icons/file_type_markdown.svg', true],
      ['c.json', '/icons/file_type_json.svg', true],
      ['Dockerfile', '/icons/file_type_docker.svg', true],
    ]);
    const languages = await inPage(app, 'async (_x, _e, store) => [...store.openFiles.values()].map((r) => r.model.getLanguageId())');
    assert.deepEqual(languages, ['python', 'markdown', 'json', 'plaintext']);
    assert.equal((await paneState(app)).fileType, 'DOCKERFILE');

    // The JSON language service runs in a worker started from the app scheme; its diagnostics
    // prove the worker answered, and no worker fell back to the page's thread.
    const markers = await waitFor(() => app.script('return monaco.editor.getModelMarkers({}).length'), { what: 'JSON diagnostics' });
    assert.ok(markers >= 1);
    const workers = await inPage(app, 'async (_x, editor) => editor.editorWorkerStatus()');
    assert.ok(workers.created >= 1 && workers.answered === workers.created, JSON.stringify(workers));
    assert.deepEqual([workers.failed, workers.errors], [0, []]);

    // Closing the middle one of three activates its right neighbour; closing the last, the new last.
    await inPage(app, 'async (_x, editor, _s, p) => { editor.switchToFile(p); await editor.closeFile(p); }', app.path('work/b.md'));
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.activeTab], [['a.py', 'c.json', 'Dockerfile'], 'c.json']);
    await inPage(app, 'async (_x, editor, _s, p) => { editor.switchToFile(p); await editor.closeFile(p); }', app.path('work/Dockerfile'));
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.activeTab, state.models], [['a.py', 'c.json'], 'c.json', 2]);
    // The close button closes a tab without switching to it first.
    await app.script(`document.querySelector('.tabs-container[data-pane="1"] .tab:not(.active) .close-btn').click()`);
    await waitFor(async () => (await paneState(app)).tabs.length === 1, { what: 'the tab to close' });
    await inPage(app, 'async (_x, editor, store) => { await editor.closeFile(store.activeFile); }');
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.welcome, state.models], [[], true, 0]);

    // Monaco, its languages, workers, styles and fonts all came from the app.
    assert.deepEqual(proxy.seen, []);
    const loaded = await app.script(`return [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href)`);
    assert.ok(loaded.includes('vermole://app/monaco/editor.css'), JSON.stringify(loaded));
    // The editor on the page is the app's own module (an import of it answers the same instance).
    assert.equal(await inPage(app, "async () => (await import('/monaco/editor.js')).default === globalThis.monaco"), true);
    assert.deepEqual(loaded.filter((u) => !u.startsWith('vermole://app/')), []);
  });
});

test('an image opens in the viewer with its size; quick double opens give one tab; the cursor field follows', async (t) => {
  const files = { 'work/img.png': png(2, 3, [200, 120, 60]), 'work/three.py': 'one = 1\ntwo = 2\nthree = 3\n' };
  await withApp(t, { files }, async (app) => {
    await waitForStartup(app);
    await openFile(app, app.path('work/img.png'));
    await waitFor(() => app.script("return document.querySelector('#image-viewer-1 .image-viewer-info').textContent.includes(' x ')"), { what: 'the image size' });
    let state = await paneState(app);
    assert.equal(await app.script("return document.querySelector('#image-viewer-1 .image-viewer-info').textContent"), 'img.png - 2 x 3');
    assert.deepEqual([state.tabs, state.fileType, state.cursorShown, state.editorShown, state.welcome, state.run], [['img.png'], 'Image', false, false, false, false]);
    assert.ok(await app.script("return getComputedStyle(document.getElementById('image-viewer-1')).display !== 'none'"));

    // Two opens of one text file before the first has read it: one record, one tab, one model.
    await inPage(app, 'async (explorer, _e, _s, p) => { await Promise.all([explorer.openFile(p), explorer.openFile(p)]); }', app.path('work/three.py'));
    await inPage(app, 'async (explorer, _e, _s, p) => { await Promise.all([explorer.openFile(p), explorer.openFile(p)]); }', app.path('work/img.png'));
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.models, state.activeTab], [['img.png', 'three.py'], 1, 'img.png']);

    await inPage(app, 'async (explorer, _e, _s, p) => { await explorer.openFile(p); }', app.path('work/three.py'));
    state = await paneState(app);
    assert.deepEqual([state.fileType, state.cursorShown, state.run], ['Python', true, true]);
    await app.script('monaco.editor.getEditors()[0].focus()');
    await withCtrl(app, Key.HOME);
    await app.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
    await waitFor(async () => (await paneState(app)).cursor === '行 3, 列 5', { what: 'the cursor position' });
  });
});

test('closing a modified tab asks the native question: No keeps it, Yes closes it and the disk keeps its text', async (t) => {
  await withApp(t, { files: { 'work/edit.py': 'x = 1\n' }, dialogAnswers: { message: [false, true] } }, async (app) => {
    await waitForStartup(app);
    const file = app.path('work/edit.py');
    await openFile(app, file);
    await app.script('monaco.editor.getEditors()[0].focus()');
    await withCtrl(app, Key.END);
    await app.sendKeys('y = 2');
    await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });
    assert.equal((await paneState(app)).saveDisabled, false);

    assert.equal(await inPage(app, 'async (_x, editor, _s, p) => editor.closeFile(p)', file), false);
    let state = await paneState(app);
    assert.deepEqual([state.tabs, state.models], [['edit.py'], 1]);
    assert.ok(await app.script("return document.querySelector('.tab').classList.contains('modified')"));
    assert.deepEqual(app.dialogRequests().map((r) => [r.kind, r.args.message, r.args.title, r.args.buttons]), [
      ['message', '保存されていない変更があります。閉じますか？', '確認', 'YesNo'],
    ]);

    assert.equal(await inPage(app, 'async (_x, editor, _s, p) => editor.closeFile(p)', file), true);
    state = await paneState(app);
    assert.deepEqual([state.tabs, state.models, state.welcome], [[], 0, true]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'x = 1\n');
  });
});

test('a read-only shared tab gives a read-only editor, a local file after it a writable one; a failed open is told in red', async (t) => {
  await withApp(t, { files: { 'work/local.py': 'a = 1\n' } }, async (app) => {
    await waitForStartup(app);
    await inPage(app, `async (_x, editor, store) => {
      const key = 'shared://team/lesson.py';
      store.openFiles.set(key, { content: 'print(0)\\n', model: editor.createTextModel('print(0)\\n', 'lesson.py'), modified: false,
        viewState: null, isShared: true, sharedPath: 'team/lesson.py', readOnly: true });
      editor.createTab(key, 1);
      editor.switchToFile(key, 1);
    }`);
    const typeAndRead = async () => {
      await app.script('monaco.editor.getEditors()[0].focus()');
      await withCtrl(app, Key.END);
      await app.sendKeys('zz');
      await new Promise((r) => setTimeout(r, 300));
      return app.script('return monaco.editor.getEditors()[0].getValue()');
    };
    assert.equal(await typeAndRead(), 'print(0)\n');
    assert.equal(await app.script("return document.querySelector('.tab.shared-tab').title"), '共有ファイル（Live Share）: team/lesson.py');

    await openFile(app, app.path('work/local.py'));
    assert.equal(await typeAndRead(), 'a = 1\nzz');

    await openFile(app, app.path('work/missing.py'));
    // The terminal writes on its next frame, which a busy machine may give late.
    const redLines = () => inPage(app, `async (_x, _e, store) => {
      const b = store.terminal.buffer.active;
      const out = [];
      for (let i = 0; i < b.length; i += 1) {
        const line = b.getLine(i);
        if (line.isWrapped && out.length) out[out.length - 1] += line.translateToString(true);
        else out.push(line.translateToString(true));
      }
      // The notice may follow the console's prompt on its line.
      return out.map((l) => l.replace(/^> /, '')).filter((l) => l.startsWith('ファイルを開けませんでした: '));
    }`);
    await waitFor(async () => (await redLines()).length > 0, { what: 'the red line' });
    const red = await redLines();
    assert.equal(red.length, 1, JSON.stringify(red));
    assert.match(red[0], /os error 2/);
    assert.deepEqual((await paneState(app)).tabs, ['lesson.py', 'local.py']);
  });
});

test('the cursor stops blinking after a quiet while and blinks again at the next key', async (t) => {
  await withApp(t, { files: { 'work/quiet.py': 'x = 1\n' } }, async (app) => {
    await waitForStartup(app);
    await openFile(app, app.path('work/quiet.py'));
    await app.script('monaco.editor.getEditors()[0].focus()');
    const cursor = () => app.script(`const e = monaco.editor.getEditors()[0];
      const node = e.getDomNode().querySelector('.cursors-layer .cursor');
      return { blinking: e.getRawOptions().cursorBlinking ?? 'blink', hidden: node?.style.visibility === 'hidden' };`);
    // Blinking shows as the cursor hidden at some moment.
    const blinks = () => waitFor(async () => (await cursor()).hidden, { interval: 40, what: 'the cursor blinking' });
    await app.sendKeys('y');
    await blinks();
    await waitFor(async () => (await cursor()).blinking === 'solid', { timeout: 60000, what: 'the cursor at rest' });
    await waitFor(async () => !(await cursor()).hidden, { what: 'the resting cursor shown' });
    await app.sendKeys('z');
    assert.equal((await cursor()).blinking, 'blink');
    await blinks();
    assert.equal(await app.script('return monaco.editor.getEditors()[0].getValue()'), 'yzx = 1\n');
  });
});
