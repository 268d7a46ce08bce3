import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { top, waitFor, withApp } from './harness.mjs';

test('Ctrl with plus or minus zooms only through the page, one step per press', async (t) => {
  await withApp(t, {}, async (app) => {
    const width = () => app.script('return window.innerWidth');
    const before = await width();
    const body = await app.find('body');
    const steps = [['+', '110%', 1.1], ['=', '120%', 1.2], ['-', '110%', 1.1]];
    for (const [key, shown, factor] of steps) {
      await body.sendKeys(Key.chord(Key.CONTROL, key));
      await waitFor(() => app.script(`return document.getElementById('zoom-level').textContent === '${shown}'`), { what: shown });
      // The web view did not zoom by itself as well: the page is exactly the page's factor.
      await waitFor(async () => Math.abs((await width()) - before / factor) <= 1, { what: `the page at ${shown}` });
    }
  });
});

test('the page keeps its website data in the per-user folder named after the app', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.script("localStorage.setItem('vermole-theme', 'dark')");
    const dataDir = path.join(app.home, '.local/share/com.vermole.editor');
    const deadline = Date.now() + 5000;
    while (!fs.existsSync(path.join(dataDir, 'storage')) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(fs.existsSync(path.join(dataDir, 'storage')), 'website data lives under the XDG data home');
    // Beside the executable only the app's own state files, never the web view's.
    const own = new Set(['vermole-editor', 'resources', 'data', 'settings.json', 'session.json', 'auth.json', '.venv']);
    assert.deepEqual(fs.readdirSync(app.appDir).filter((f) => !own.has(f)), [], 'nothing of it beside the executable');
  });
});

test('an application that cannot start says so on standard error and ends at once', () => {
  // No display to open: the copy runs from a folder of its own, so nothing lands in the build.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-no-display-'));
  try {
    const exe = path.join(dir, 'vermole-editor');
    fs.copyFileSync(path.join(process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build'), 'vermole-editor'), exe);
    fs.chmodSync(exe, 0o755);
    const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
    const run = spawnSync(exe, [], { cwd: dir, env, encoding: 'utf8', timeout: 60000 });
    assert.match(run.stderr, /^error while running the application: cannot open display \(none set\)$/m);
    assert.equal(run.signal, 'SIGABRT', `ended with ${run.status ?? run.signal}: ${run.stderr}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Both ways of drawing (without a GPU: no compositing; with one: GL compositing, as under the
// driver by default), each with the web context's own memory-pressure settings: the page comes
// up, shows a file, and the engine took the settings without a complaint.
for (const [how, env] of [['in software, as without a GPU', { VERMOLE_DRAWING: 'software' }], ['with GL compositing', {}]]) {
  test(`drawing ${how}, the window starts and shows a file`, async (t) => {
    await withApp(t, { env, appFiles: { 'data/shown.py': 'print("shown")\n' } }, async (app) => {
      await app.asyncScript(`const done = arguments[arguments.length - 1];
        import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, path.join(app.appDir, 'data', 'shown.py'));
      await waitFor(() => app.script("return monaco.editor.getEditors()[0]?.getValue() === 'print(\"shown\")\\n'"), { what: 'the file in the editor' });
      assert.doesNotMatch(fs.readFileSync(app.log, 'utf8'), /CRITICAL|WARNING|invalid property/i);
    });
  });
}
