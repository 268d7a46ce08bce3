// e2e display: sway
// On a compositor that decorates windows itself (sway, as wlroots compositors and KWin do), the
// main window has one title bar, the page's own: the compositor is told the window draws its
// frame and adds none. sway's tree says which frame each window has. sway gives tiled windows
// its bar whatever they ask, so the window is floated as on a stacking desktop.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { inPage, waitFor, withApp } from './harness.mjs';
import { png } from './png.mjs';

const run = promisify(execFile);

// GLib's criticals and warnings: a learner who started the editor from a terminal sees them.
const complaints = (app) => fs.readFileSync(app.log, 'utf8').split('\n').filter((l) => /-(CRITICAL|WARNING) \*\*/.test(l));

async function swayWindows() {
  const { stdout } = await run('swaymsg', ['-t', 'get_tree', '--raw']);
  const found = [];
  const walk = (node) => {
    if (node.app_id !== undefined || node.window_properties !== undefined) found.push(node);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
  };
  walk(JSON.parse(stdout));
  return found;
}

test('on sway the main window draws the only title bar; a plot window opens and closes without a complaint', async (t) => {
  await withApp(t, { files: { 'plot.png': png(320, 240) } }, async (app) => {
    const main = await waitFor(async () => (await swayWindows()).find((w) => w.name === 'VERMOLE Editor'), { what: 'the main window in sway\'s tree' });
    assert.equal(main.shell, 'xdg_shell', 'a native Wayland window');
    await run('swaymsg', ['[app_id="vermole-editor"] floating enable']);
    // "csd": sway leaves the frame to the window; "normal" would be its own title bar above ours.
    // sway's tree shows the new frame once the window has taken its floating size.
    let border;
    await waitFor(async () => {
      ({ border } = (await swayWindows()).find((w) => w.name === 'VERMOLE Editor') ?? {});
      return border === 'csd';
    }, { what: 'the floating main window to keep its own frame' }).catch((e) => {
      throw new Error(`${e.message}: sway gives it the frame "${border}"`);
    });
    assert.equal((await app.shell('window', 'is_decorated')).value, false);

    const opened = await app.invoke('open_plot_window', { filePath: app.path('plot.png'), windowId: 'plot-1-1', theme: 'vermole', title: 'グラフ - plot.py' });
    assert.deepEqual(opened, { ok: true, value: null });
    await waitFor(async () => (await swayWindows()).some((w) => w.name === 'グラフ - plot.py'), { what: 'the plot window in sway\'s tree' });
    assert.deepEqual(await app.invoke('close_plot_windows', {}), { ok: true, value: null });
    await waitFor(async () => !(await swayWindows()).some((w) => w.name === 'グラフ - plot.py'), { what: 'the plot window to go' });

    assert.deepEqual(complaints(app), []);
  });
});

test('on sway the real close question comes as a window of its own; closing it keeps the editor', async (t) => {
  await withApp(t, { files: { 'work/edit.py': 'x = 1\n' } }, async (app) => {
    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', app.path('work/edit.py'));
    await inPage(app, `async (_x, store) => { store.editor.getModel().setValue('x = 2\\n'); }`);
    await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });
    await app.script("document.getElementById('btn-close').click()");
    const question = await waitFor(async () => (await swayWindows()).find((w) => w.name === '確認'), { what: 'the question in sway\'s tree' });
    assert.equal(question.shell, 'xdg_shell');
    // Closed by the compositor, as by its close button: the answer is No.
    await run('swaymsg', ['[title="確認"] kill']);
    await waitFor(async () => !(await swayWindows()).some((w) => w.name === '確認'), { what: 'the question to go' });
    assert.equal((await app.shell('window', 'is_visible')).value, true);
    assert.equal(await app.script('return monaco.editor.getEditors()[0].getValue()'), 'x = 2\n');
    assert.deepEqual(complaints(app), []);
  });
});
