// The app shell through the real executable, with the real mouse where a user would use it:
// the side bar's toggle and resizer, the zoom kept over a restart, the window buttons and the
// title bar, Ctrl+I in the editor and the shortcuts sheet. Closing is in closing.test.mjs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { keptFolder, waitFor, withApp } from './harness.mjs';

const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

// A busy machine may take long over start-up; each test waits for it with a limit of its own.
async function started(app) {
  await waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });
  return app;
}

// Keys go to the page itself, not to an editor or the console.
const focusPage = (app) => app.script('document.activeElement?.blur(); document.body.focus();');

const exitCode = (app) => (fs.existsSync(app.exitFile) ? fs.readFileSync(app.exitFile, 'utf8').trim() : false);
const waitForExit = (app, timeout = 15000) => waitFor(() => exitCode(app), { timeout, what: 'the app to exit' });

/** The centre of an element on the screen (the window has no frame, so the page starts at its corner). */
async function screenPoint(app, css, { dx = 0.5, dy = 0.5 } = {}) {
  const g = await app.geometry();
  const r = await app.script(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };',
    css,
  );
  return { x: Math.round(g.x + r.x + r.w * dx), y: Math.round(g.y + r.y + r.h * dy) };
}

async function click(app, point, repeat = 1) {
  await app.xdotool('mousemove', '--sync', point.x, point.y);
  await app.xdotool('click', '--repeat', repeat, '--delay', 120, 1);
}

const sidebarState = (app) => app.script(`
  const s = document.getElementById('sidebar');
  return { collapsed: s.classList.contains('collapsed'), width: Math.round(s.getBoundingClientRect().width),
    toggle: document.getElementById('btn-toggle-sidebar').classList.contains('active') };`);

test('Ctrl+B collapses and restores the side bar; its resizer drags it to 300 px and collapses it at 60 px', async (t) => {
  await withApp(t, { waitForStartup: false }, async (app) => {
    await started(app);
    await focusPage(app);
    await withCtrl(app, 'b');
    await waitFor(async () => (await sidebarState(app)).collapsed, { what: 'the side bar to collapse' });
    assert.equal((await sidebarState(app)).toggle, false);
    await withCtrl(app, 'b');
    await waitFor(async () => !(await sidebarState(app)).collapsed, { what: 'the side bar to come back' });

    const g = await app.geometry();
    const from = await screenPoint(app, '#resizer-sidebar', { dy: 0.5 });
    await app.drag(from, { x: g.x + 48 + 300, y: from.y });
    await waitFor(async () => (await sidebarState(app)).width === 300, { what: 'a 300 px side bar' });
    assert.equal(await app.script("return getComputedStyle(document.querySelector('.resize-overlay')).display"), 'none');

    const again = await screenPoint(app, '#resizer-sidebar');
    await app.drag(again, { x: g.x + 60, y: again.y });
    await waitFor(async () => (await sidebarState(app)).collapsed, { what: 'the side bar to collapse at 60 px' });
    assert.deepEqual(await sidebarState(app), { collapsed: true, width: 0, toggle: false });
  });
});

test('Ctrl+= zooms to 110 %, once, and the zoom is back after a restart with the same home', async (t) => {
  const home = keptFolder(t, 'vermole-zoom-home-');
  await withApp(t, { home, waitForStartup: false }, async (app) => {
    await started(app);
    const width = await app.script('return window.innerWidth');
    await focusPage(app);
    await withCtrl(app, '=');
    await waitFor(() => app.script("return document.getElementById('zoom-level').textContent === '110%'"), { what: '110%' });
    // The page's zoom only: the web view does not zoom a second time by itself.
    await waitFor(async () => Math.abs((await app.script('return window.innerWidth')) - width / 1.1) <= 1, { what: 'the page zoomed' });
    assert.equal(await app.script("return localStorage.getItem('appZoom')"), '1.1');
    // A user's close, so the web view writes its storage out as it ends.
    await app.script("document.getElementById('btn-close').click()");
    assert.equal(await waitForExit(app), '0');
  });
  await withApp(t, { home, waitForStartup: false }, async (app) => {
    await started(app);
    assert.equal(await app.script("return document.getElementById('zoom-level').textContent"), '110%');
    const width = await app.script('return window.innerWidth');
    assert.ok(Math.abs(width - 1152 / 1.1) <= 1, `inner width ${width}`);
  });
});

test('the maximise button maximises and restores; the title bar moves the window and a double click maximises', async (t) => {
  await withApp(t, { waitForStartup: false }, async (app) => {
    await started(app);
    const maximized = () => app.script("return document.body.classList.contains('maximized')");
    const start = await waitFor(async () => {
      const g = await app.geometry();
      return g.width === 1152 && g;
    }, { what: 'the window to settle' });

    await click(app, await screenPoint(app, '#btn-maximize'));
    await waitFor(maximized, { what: 'body maximized' });
    await waitFor(async () => (await app.geometry()).width === 1600, { what: 'a maximised window' });
    await click(app, await screenPoint(app, '#btn-maximize'));
    await waitFor(async () => !(await maximized()), { what: 'body restored' });
    await waitFor(async () => (await app.geometry()).width === 1152, { what: 'the restored size' });

    const from = await screenPoint(app, '.titlebar-drag', { dx: 0.3 });
    const moved = await app.drag(from, { x: from.x + 200, y: from.y + 100 }, 15, {
      holdUntil: async () => {
        const g = await app.geometry();
        return Math.abs(g.x - (start.x + 200)) <= 4 && Math.abs(g.y - (start.y + 100)) <= 4 && g;
      },
      what: 'the window to move with the title bar',
    });
    assert.equal(moved.width, 1152);

    await click(app, await screenPoint(app, '.titlebar-drag', { dx: 0.3 }), 2);
    await waitFor(maximized, { what: 'a double click to maximise' });
    await waitFor(async () => (await app.geometry()).width === 1600, { what: 'a maximised window' });
  });
});

test('Ctrl+I in the editor toggles the AI sidebar once', async (t) => {
  await withApp(t, { files: { 'work/a.py': 'print(1)\n' }, waitForStartup: false }, async (app) => {
    await started(app);
    const file = app.path('work/a.py');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, file);
    await app.script('monaco.editor.getEditors()[0].focus()');
    await app.script(`
      window.__aiChanges = 0;
      new MutationObserver(() => { window.__aiChanges += 1; })
        .observe(document.getElementById('ai-sidebar'), { attributes: true, attributeFilter: ['class'] });`);
    const open = () => app.script("return !document.getElementById('ai-sidebar').classList.contains('collapsed')");
    assert.equal(await open(), true);
    await withCtrl(app, 'i');
    await waitFor(async () => !(await open()), { what: 'the AI sidebar to close' });
    // A second toggle, by the page after the editor, would have opened it again: the state and
    // the single class change both say it happened once.
    await app.script('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    assert.deepEqual([await open(), await app.script('return window.__aiChanges')], [false, 1]);
    assert.equal(await app.script("return document.activeElement.closest('.monaco-editor') !== null"), true);
    await withCtrl(app, 'i');
    await waitFor(open, { what: 'the AI sidebar to open again' });
  });
});

test('the shortcuts sheet shows its four sections', async (t) => {
  await withApp(t, { waitForStartup: false }, async (app) => {
    await started(app);
    await click(app, await screenPoint(app, '#btn-shortcuts'));
    await waitFor(() => app.script("return !document.getElementById('shortcuts-modal').classList.contains('hidden')"), { what: 'the sheet' });
    const sheet = JSON.parse(await app.script(`
      return JSON.stringify([...document.querySelectorAll('#shortcuts-body .shortcuts-section')].map((s) => ({
        title: s.querySelector('h3').textContent, rows: s.querySelectorAll('.shortcut-row').length,
        shown: s.getBoundingClientRect().height > 0 })));`));
    assert.deepEqual(sheet, [
      { title: 'ファイル・パネル', rows: 6, shown: true },
      { title: 'エディタ', rows: 6, shown: true },
      { title: 'ターミナル', rows: 9, shown: true },
      { title: '表示', rows: 3, shown: true },
    ]);
    await click(app, await screenPoint(app, '#btn-close-shortcuts'));
    await waitFor(() => app.script("return document.getElementById('shortcuts-modal').classList.contains('hidden')"), { what: 'the sheet to close' });
  });
});
