// Right-clicks with the real mouse on the app's page: where the page has no menu of its own the
// web view shows none either (its Reload would throw away unsaved edits), a text field keeps its
// copy and paste menu, and the explorer's own menu still opens.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { searchWindows, waitFor, withApp } from './harness.mjs';

const started = (app) => waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });

/** The centre of an element on the screen (the window has no frame: the page starts at its corner). */
async function screenPoint(app, css) {
  const g = await app.geometry();
  const r = await app.script(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };',
    css,
  );
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// The web view's menu is a window of its own on the display: the visible windows that were not
// there before the first right-click.
const visibleWindows = () => searchWindows('--onlyvisible', '--name', '');
async function popups(app, before) {
  return (await visibleWindows()).filter((id) => !before.includes(id));
}

// The page counts the right-clicks it sees; a round trip through the shell after that one has
// arrived comes back only once the shell has handled everything the page sent before it, the
// web view's menu request included.
const COUNT_MENUS = `window.__menus = 0;
  document.addEventListener('contextmenu', () => { window.__menus += 1; }, true);`;

async function rightClickAt(app, point) {
  const before = await app.script('return window.__menus');
  await app.xdotool('mousemove', '--sync', point.x, point.y);
  await app.xdotool('click', 3);
  await waitFor(async () => (await app.script('return window.__menus')) > before, { what: 'the right-click to reach the page' });
  for (let i = 0; i < 2; i += 1) assert.equal((await app.invoke('get_session_path')).ok, true);
}

test('a right-click on the status bar, title bar, AI sidebar or editor header opens no menu and keeps the edit; a text field and the explorer keep theirs', async (t) => {
  await withApp(t, { waitForStartup: false }, async (app) => {
    await started(app);
    const hello = path.join(app.appDir, 'data', 'hello.py');
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, hello);
    await app.script('monaco.editor.getEditors()[0].focus()');
    await app.sendKeys('# typed, not saved\n');
    await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });
    await app.script(`${COUNT_MENUS} window.__samePage = true;`);
    await app.xWindow();
    const main = await visibleWindows(); // before any menu

    for (const css of ['#cursor-position', '.app-title', '#ai-chat-messages', '#editor-pane-1 .editor-pane-header .tabs-container']) {
      await rightClickAt(app, await screenPoint(app, css));
      const shown = await popups(app, main);
      if (shown.length) await app.xdotool('key', 'Escape');
      assert.deepEqual(shown, [], `no menu over ${css}`);
    }
    assert.equal(await app.script('return window.__samePage === true'), true, 'the page was not reloaded');
    assert.equal(await app.script("return !!document.querySelector('.tab.modified')"), true, 'the edit is still there');
    assert.match(await app.script('return monaco.editor.getEditors()[0].getValue()'), /# typed, not saved/);

    // A text field: its copy and paste menu comes, and Escape closes it.
    await app.script(`document.querySelector('.activity-btn[data-panel="search"]').click();
      document.getElementById('search-input').value = 'print';`);
    await waitFor(() => app.script("return document.getElementById('search-input').offsetWidth > 0"), { what: 'the search field' });
    await rightClickAt(app, await screenPoint(app, '#search-input'));
    await waitFor(async () => (await popups(app, main)).length > 0, { what: "the text field's menu" });
    await app.xdotool('key', 'Escape');
    await waitFor(async () => (await popups(app, main)).length === 0, { what: "the text field's menu to close" });

    // The explorer's own menu, drawn by the page.
    await app.script(`document.querySelector('.activity-btn[data-panel="explorer"]').click();`);
    const row = `#file-tree .file-item[data-path="${hello.replaceAll('"', '\\"')}"]`;
    await waitFor(() => app.script('return !!document.querySelector(arguments[0])', row), { what: "hello.py's row" });
    await rightClickAt(app, await screenPoint(app, row));
    await waitFor(() => app.script("return !!document.querySelector('.context-menu')"), { what: "the explorer's menu" });
    assert.deepEqual(await popups(app, main), []);
  });
});
