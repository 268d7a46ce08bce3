// Closing the main window through the real executable: the close button with a modified tab,
// and the window manager's close with a dead web process and with a page stuck in a script.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { Key } from 'selenium-webdriver';
import { startApp, waitFor, withApp } from './harness.mjs';

const run = promisify(execFile);

const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
// A busy machine may take long over start-up; each test waits for it with a limit of its own.
async function started(app) {
  await waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });
  return app;
}

const exitCode = (app) => (fs.existsSync(app.exitFile) ? fs.readFileSync(app.exitFile, 'utf8').trim() : false);
const waitForExit = (app, timeout = 15000) => waitFor(() => exitCode(app), { timeout, what: 'the app to exit' });

/** The centre of an element on the screen (the window has no frame, so the page starts at its corner). */
async function screenPoint(app, css) {
  const g = await app.geometry();
  const r = await app.script(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };',
    css,
  );
  return { x: Math.round(g.x + r.x + r.w / 2), y: Math.round(g.y + r.y + r.h / 2) };
}

async function click(app, point) {
  await app.xdotool('mousemove', '--sync', point.x, point.y);
  await app.xdotool('click', 1);
}

test('the close button with a modified tab: No keeps the window and the edit, Yes ends the app with 0', async (t) => {
  await withApp(t, { files: { 'work/edit.py': 'x = 1\n' }, dialogAnswers: { message: [false, true] }, waitForStartup: false }, async (app) => {
    await started(app);
    const file = app.path('work/edit.py');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, file);
    await app.script('monaco.editor.getEditors()[0].focus()');
    await withCtrl(app, Key.END);
    await app.sendKeys('y = 2');
    await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });

    await click(app, await screenPoint(app, '#btn-close'));
    await waitFor(() => app.dialogRequests().length === 1, { what: 'the question' });
    assert.deepEqual(app.dialogRequests().map((r) => [r.args.message, r.args.buttons]), [
      ['保存されていない変更があります。閉じますか？', 'YesNo'],
    ]);
    // The question was answered No: the window stays with its edit.
    assert.equal((await app.shell('window', 'is_visible')).value, true);
    assert.equal(await app.script('return monaco.editor.getEditors()[0].getValue()'), 'x = 1\ny = 2');
    assert.equal(exitCode(app), false);

    await click(app, await screenPoint(app, '#btn-close'));
    assert.equal(await waitForExit(app), '0');
    assert.equal(app.dialogRequests().length, 2, 'one question per close');
    assert.equal(fs.readFileSync(file, 'utf8'), 'x = 1\n');
  });
});

// The web engine's page processes among the app's descendants (a sandbox may stand between).
function webProcessesOf(rootPid) {
  const parent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const descends = (pid) => {
    for (let p = parent.get(pid); p && p > 1; p = parent.get(p)) if (p === rootPid) return true;
    return false;
  };
  return [...parent.keys()].filter((pid) => {
    if (!descends(pid)) return false;
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('with its web process killed, one close from the window manager ends the app', async (t) => {
  const app = await startApp({ name: t.name, waitForStartup: false });
  let failed = true;
  try {
    await started(app);
    const win = await app.xWindow();
    const pages = await waitFor(() => {
      const found = webProcessesOf(app.pid());
      return found.length > 0 && found;
    }, { what: 'the web process' });
    for (const pid of pages) process.kill(pid, 'SIGKILL');
    await waitFor(() => !pages.some(alive), { what: 'the web process to end' });
    await run('wmctrl', ['-i', '-c', win]);
    assert.equal(await waitForExit(app), '0');
    failed = false;
  } finally {
    await app.stop({ failed });
  }
});

test('a page stuck in a script loop ends after two closes from the window manager 3 s apart', async (t) => {
  const app = await startApp({ name: t.name, waitForStartup: false });
  let failed = true;
  try {
    await started(app);
    const win = await app.xWindow();
    // The loop starts a second after this script has answered: the answer goes back to the
    // driver in a task of its own, which a loop started at once could keep from ever running.
    await app.script('setTimeout(() => { for (;;) {} }, 1000)');
    await new Promise((r) => setTimeout(r, 1500));
    await run('wmctrl', ['-i', '-c', win]);
    // The first close is held for the page, which never takes it.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(exitCode(app), false, 'one close of a stuck page keeps the window for a while');
    // Each later close 3 s or more after the held one ends the app; on a busy machine the
    // first may have reached the app late, so another follows until it has gone.
    for (let i = 0; i < 4 && !exitCode(app); i += 1) {
      await new Promise((r) => setTimeout(r, 3000));
      await run('wmctrl', ['-i', '-c', win]).catch(() => {});
      await waitForExit(app, 3000).catch(() => {});
    }
    assert.equal(exitCode(app), '0');
    failed = false;
  } finally {
    await app.stop({ failed });
  }
});
