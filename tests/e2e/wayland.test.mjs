// e2e display: weston
// The editor as a native Wayland client of a headless weston, the way many learners' desktops
// run it: start-up, a run of the sample and a stop, the close question, and the window's size
// restored while the place an X11 start saved is left alone (Wayland tells a client no place).
// Everything goes through WebDriver and the page: there is no X display to send input to.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { inPage, waitFor, withApp } from './harness.mjs';

const SLOW = 60000;

const screenText = async (app) => (await inPage(app, `async (_x, store) => {
  const b = store.terminal.buffer.active;
  const lines = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
  return lines;
}`)).join('\n');
const status = (app) => app.script("return document.getElementById('run-status').textContent");
const click = (app, id) => app.script('document.getElementById(arguments[0]).click()', id);
const exitCode = (app) => (fs.existsSync(app.exitFile) ? fs.readFileSync(app.exitFile, 'utf8').trim() : false);

// GLib's criticals and warnings on stderr: a learner who started the editor from a terminal
// would see each of them. Headless weston offers no seat (it has no input devices), and GTK in
// both the app and its web process then complains on asking for the keyboard or the pointer; a
// desktop always has one (under sway, which makes a seat without devices, none comes).
const NO_SEAT = /assertion 'GDK_IS_(SEAT \(seat\)|DEVICE \(device\))' failed/;
const complaints = (log) => fs.readFileSync(log, 'utf8').split('\n')
  .filter((l) => /-(CRITICAL|WARNING) \*\*/.test(l) && !NO_SEAT.test(l));

async function waitForScreen(app, check, what) {
  let text = '';
  await waitFor(async () => check((text = await screenText(app))), { what, timeout: SLOW, interval: 100 })
    .catch((e) => { throw new Error(`${e.message}; screen:\n${text}`); });
}

test('on Wayland the sample runs and stops, the close question holds, the size comes back and the saved place stays', async (t) => {
  const session = {
    openFiles: [],
    activeFile: null,
    isSplit: false,
    openFiles2: [],
    activeFile2: null,
    timestamp: 1,
    windowState: { width: 1000, height: 700, x: 321, y: 123, isMaximized: false },
  };
  await withApp(t, {
    session,
    files: { 'work/sleeper.py': 'import time\nprint("sleeping", flush=True)\ntime.sleep(60)\n' },
    dialogAnswers: { message: [false, true] },
    env: { VERMOLE_STARTUP_TRACE: '1' },
  }, async (app) => {
    assert.equal(process.env.DISPLAY, undefined, 'no X display behind this file');

    // What the window asked of the display: its own frame announced once, after it was made.
    const trace = fs.readFileSync(app.log, 'utf8');
    assert.equal((trace.match(/^vermole-startup native own-frame-announced /gm) ?? []).length, 1, trace);
    // The saved size came back; the place cannot be known, so none is made up.
    assert.deepEqual((await app.shell('window', 'inner_size')).value, { width: 1000, height: 700 });
    assert.deepEqual(await app.shell('window', 'outer_position'), { ok: true, value: null });

    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', path.join(app.appDir, 'data/hello.py'));
    await click(app, 'btn-run');
    await waitForScreen(app, (s) => /こんにちは！ VERMOLE Editor へようこそ。\n1 回目: Hello, Python!\n2 回目: Hello, Python!\n3 回目: Hello, Python!/.test(s), "the sample's output");
    await waitFor(async () => (await status(app)) === 'check完了', { what: '完了', timeout: SLOW });

    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', app.path('work/sleeper.py'));
    await click(app, 'btn-run');
    await waitForScreen(app, (s) => s.includes('sleeping'), 'the script to run');
    await click(app, 'btn-run');
    await waitFor(async () => (await status(app)) === '中断', { what: '中断', timeout: SLOW });

    // An unsaved edit: the close asks; No keeps the window, Yes ends the app.
    await inPage(app, `async (_x, store) => { store.editor.getModel().setValue('print("changed")\\n'); }`);
    await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });
    await click(app, 'btn-close');
    await waitFor(() => app.dialogRequests().length === 1, { what: 'the close question' });
    assert.equal(app.dialogRequests()[0].args.message, '保存されていない変更があります。閉じますか？');
    assert.equal((await app.shell('window', 'is_visible')).value, true);
    assert.equal(exitCode(app), false);
    await click(app, 'btn-close').catch(() => {}); // the page may go before it answers
    assert.equal(await waitFor(() => exitCode(app), { what: 'the app to exit', timeout: SLOW }), '0');

    const saved = JSON.parse(fs.readFileSync(path.join(app.appDir, 'session.json'), 'utf8'));
    assert.deepEqual(saved.windowState, { width: 1000, height: 700, x: 321, y: 123, isMaximized: false });
    assert.deepEqual(complaints(app.log), []);
  });
});
