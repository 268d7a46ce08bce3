// The settings file, the settings dialog and theme switching through the real executable.
// The editor pane is a real Monaco editor made here the way the editor's start makes it, so
// the settings act on the editor the page will really have.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { keptFolder, startApp, waitFor, withApp } from './harness.mjs';

// Start-up may be slow on a busy machine; the waits allow for it.
const SLOW = 30000;

const DEFAULTS = {
  pythonSource: 'bundled', theme: 'vermole', fontFamily: 'HackGen Console', fontSize: 18, terminalFontSize: 15,
  tabSize: 4, wordWrap: false, minimap: true, lineNumbers: true, italicComments: true, autoComplete: false,
  autoSave: false,
};

function settingsText(syncFolder, changes = {}) {
  return JSON.stringify({ syncFolder, ...DEFAULTS, ...changes }, null, 2);
}

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

/** The terminal's lines as text (scrollback included), wrapped rows joined again. */
function terminalLines(app) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    import('/js/store.js').then(({ terminal }) => {
      if (!terminal) return done([]);
      const b = terminal.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i += 1) {
        const line = b.getLine(i);
        if (line.isWrapped && lines.length) lines[lines.length - 1] += line.translateToString(true);
        else lines.push(line.translateToString(true));
      }
      done(lines);
    });`);
}

async function waitForTerminalLine(app, text, what = text) {
  return waitFor(async () => (await terminalLines(app)).find((l) => l.includes(text)), { what, timeout: SLOW });
}

// Waits until start-up has loaded the settings: the loading screen is gone.
async function waitForStartup(app) {
  await waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { what: 'start-up', timeout: SLOW });
}

/** Opens a small Python file with a comment in pane 1's editor, the page's own Monaco. */
async function makeEditor(app) {
  const file = path.join(app.appDir, 'data', 'comment.py');
  fs.writeFileSync(file, '# comment\nprint(1)\n');
  const error = await app.asyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([import('/js/store.js'), import('/js/explorer/explorer.js')]).then(async ([store, explorer]) => {
      for (let i = 0; i < 100 && !store.editor; i++) await new Promise((r) => setTimeout(r, 100));
      if (!store.editor) return done('no editor');
      await explorer.openFile(arguments[0]);
      store.editor.getDomNode().id = 'test-editor';
      done(null);
    }, (e) => done(String(e)));`, file);
  assert.equal(error, null);
}

const editorState = (app) => app.script(`
  const editor = window.monaco && monaco.editor.getEditors().find((e) => e.getDomNode()?.id === 'test-editor');
  if (!editor) return null;
  const bg = getComputedStyle(editor.getDomNode().querySelector('.monaco-editor-background')).backgroundColor;
  return { fontSize: editor.getOption(monaco.editor.EditorOption.fontSize), background: bg };`);

const pageState = (app) => app.asyncScript(`
  const done = arguments[arguments.length - 1];
  import('/js/store.js').then(({ terminal }) => done({
    theme: document.documentElement.getAttribute('data-theme'),
    cached: localStorage.getItem('vermole-theme'),
    titlebar: getComputedStyle(document.getElementById('titlebar')).backgroundColor,
    terminalBackground: terminal ? terminal.options.theme.background : null,
    activeButtons: [...document.querySelectorAll('.theme-btn.active')].map((b) => b.dataset.theme),
  }));`);

test('a first start writes the defaults; ダーク recolours everything and survives a restart', async (t) => {
  const home = keptFolder(t, 'settings-home-');

  let savedSettings;
  const first = await startApp({ name: 'settings-first', home });
  let failed = true;
  try {
    const data = path.join(first.appDir, 'data');
    const settingsFile = path.join(first.appDir, 'settings.json');
    await waitFor(() => readIfThere(settingsFile) === settingsText(data), { what: 'settings.json with the defaults', timeout: SLOW });
    await waitForTerminalLine(first, `✓ デフォルトフォルダを使用: ${data}`);
    await waitForStartup(first);

    let state = await pageState(first);
    assert.deepEqual([state.theme, state.cached, state.terminalBackground], ['vermole', 'vermole', '#fdf8f3']);
    assert.deepEqual(state.activeButtons, ['vermole']);
    const vermoleTitlebar = state.titlebar;
    await waitFor(async () => (await first.script("return document.getElementById('python-version-display').textContent")).startsWith('Python '),
      { what: 'the version in the dialog', timeout: SLOW });

    await makeEditor(first);
    assert.deepEqual(await editorState(first), { fontSize: 18, background: 'rgb(255, 254, 250)' });

    // Comments lean in the custom theme until the check box is cleared.
    const commentStyle = () => first.script(`
      const span = [...document.querySelectorAll('#test-editor .view-line span span')].find((s) => s.textContent.includes('comment'));
      return span ? getComputedStyle(span).fontStyle : null;`);
    await waitFor(async () => (await commentStyle()) === 'italic', { what: 'an italic comment' });
    await first.find('#btn-settings').click();
    await first.find('#setting-italic-comments').click();
    await waitFor(async () => (await commentStyle()) === 'normal', { what: 'an upright comment' });

    await first.find('.theme-btn[data-theme="dark"]').click();
    state = await pageState(first);
    assert.deepEqual([state.theme, state.cached, state.terminalBackground], ['dark', 'dark', '#1e1e1e']);
    assert.deepEqual(state.activeButtons, ['dark']);
    assert.notEqual(state.titlebar, vermoleTitlebar);
    assert.equal((await editorState(first)).background, 'rgb(30, 30, 30)');
    // The theme button writes the whole record, the live italic change included.
    await waitFor(() => readIfThere(settingsFile) === settingsText(data, { theme: 'dark', italicComments: false }),
      { what: 'the theme saved at once' });

    // The font size: "+" once, then a typed value; the editor follows live, the file does not.
    await first.find('.font-btn[data-target="setting-font-size"][data-action="increase"]').click();
    assert.equal((await editorState(first)).fontSize, 19);
    const field = await first.find('#setting-font-size');
    // Erased and typed, as a user does (a WebDriver clear is an entered value of its own).
    await field.sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE, '24');
    assert.equal((await editorState(first)).fontSize, 24);
    assert.equal(JSON.parse(readIfThere(settingsFile)).fontSize, 18);
    await first.find('#btn-save-settings').click();
    await waitFor(() => JSON.parse(readIfThere(settingsFile)).fontSize === 24, { what: 'the size saved by 閉じる' });
    // The dialog goes once the saved settings are in effect, a moment after the file is written.
    await waitFor(() => first.script("return document.getElementById('settings-modal').classList.contains('hidden')"),
      { what: 'the dialog closed' });
    savedSettings = readIfThere(settingsFile);
    assert.equal(await first.closeWindow(), 0);
    failed = false;
  } finally {
    if (failed) await first.stop({ failed: true });
  }

  // The second start shares HOME, so it finds the cached theme of the first.
  await withApp(t, { home, appFiles: { 'settings.json': savedSettings } }, async (app) => {
    // The first moment the driver can look: the head's script has already put the cached theme on.
    assert.equal(await app.script("return document.documentElement.getAttribute('data-theme')"), 'dark');
    await waitForStartup(app);
    assert.equal((await pageState(app)).theme, 'dark');
  });
});

test('a malformed settings.json is kept as settings.json.bak and the defaults take over', async (t) => {
  const broken = '{"theme": "dark", "fontSize": ';
  await withApp(t, { appFiles: { 'settings.json': broken, 'settings.json.bak': 'an older backup' } }, async (app) => {
    const data = path.join(app.appDir, 'data');
    await waitFor(() => readIfThere(path.join(app.appDir, 'settings.json')) === settingsText(data), { what: 'the defaults written', timeout: SLOW });
    assert.equal(readIfThere(path.join(app.appDir, 'settings.json.bak')), broken);
    const warning = await waitForTerminalLine(app, '⚠ ');
    assert.ok(warning.includes(path.join(app.appDir, 'settings.json.bak')), warning);
    assert.equal((await pageState(app)).theme, 'vermole');
  });
});

test('the work folder from the folder picker takes effect on 閉じる', async (t) => {
  const settings = { syncFolder: '', theme: 'choco' };
  await withApp(t, { settings, files: { 'work/hello.py': 'print(1)\n' }, dialogAnswers: { open: [] } }, async (app) => {
    const work = app.path('work');
    app.setDialogAnswers({ open: [work] });
    const settingsFile = path.join(app.appDir, 'settings.json');
    await waitForStartup(app);
    // An empty work folder behaves like a missing one: the data folder is used and saved.
    await waitFor(() => JSON.parse(readIfThere(settingsFile)).syncFolder === path.join(app.appDir, 'data'), { what: 'the data folder', timeout: SLOW });
    assert.equal(JSON.parse(readIfThere(settingsFile)).theme, 'choco');

    await app.find('#btn-settings').click();
    await app.find('.settings-tab[data-tab="project"]').click();
    await app.find('#btn-select-folder').click();
    await waitFor(async () => (await app.find('#sync-folder').getAttribute('value')) === work, { what: 'the picked folder in the field' });
    const [request] = app.dialogRequests();
    assert.equal(request.kind, 'open');
    assert.equal(request.args.directory, true);
    assert.equal(JSON.parse(readIfThere(settingsFile)).syncFolder, path.join(app.appDir, 'data'), 'not before 閉じる');
    await app.find('#btn-save-settings').click();
    await waitFor(() => JSON.parse(readIfThere(settingsFile)).syncFolder === work, { what: 'the folder saved' });
  });
});

test('the venv reset recreates the environment and says so once it is done', async (t) => {
  await withApp(t, {}, async (app) => {
    await waitForStartup(app);
    await app.find('#btn-settings').click();
    await app.find('.settings-tab[data-tab="project"]').click();
    const button = await app.find('#btn-reset-venv');
    // Below the panel's fold in the harness's window: scrolled to, as a user would.
    await app.script("document.getElementById('btn-reset-venv').scrollIntoView({ block: 'center' })");
    await button.click();
    assert.equal(await button.isEnabled(), false);
    await waitForTerminalLine(app, '✓ 仮想環境を再セットアップしました');
    await waitFor(() => button.isEnabled(), { what: 'the button enabled again' });
    assert.ok(fs.existsSync(path.join(app.appDir, '.venv/bin/python')));
  });
});
