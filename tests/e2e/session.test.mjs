// The session across restarts of the real executable: tabs of both panes with the active ones
// and the cursor, the split, the panels and the window come back; a browser tab reopens at its
// current address; a session naming a missing file reopens the rest; a close asked about
// unsaved edits saves only when it goes ahead; the size holds at scale 2.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { serveFixtures } from './fixture-server.mjs';
import { png } from './png.mjs';
import { WAIT_LIMIT, keptFolder, startApp, waitFor } from './harness.mjs';

const SLOW = 30000;

function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/editor/split-view.js'), import('/js/store.js')])
      .then(([explorer, editor, split, store]) => (${body})({ explorer, editor, split, store }, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

const state = (app) => inPage(app, `async ({ store }) => {
  const tabs = (pane) => [...document.querySelectorAll('.tabs-container[data-pane="' + pane + '"] .tab')].map((t) => t.dataset.path);
  const el = (id) => document.getElementById(id);
  return {
    tabs1: tabs(1), tabs2: tabs(2), active1: store.activeFile, active2: store.activeFile2, split: store.isSplit,
    line: store.editor.getPosition()?.lineNumber ?? null,
    sidebar: el('sidebar').getBoundingClientRect().width,
    ai: el('ai-sidebar').getBoundingClientRect().width,
    panelCollapsed: el('panel').classList.contains('collapsed'),
    panelToggleOn: el('btn-toggle-panel').classList.contains('active'),
  };
}`);

// A home that outlives one start (the page's local storage) and a work folder beside it.
function stableFolders(t) {
  const base = keptFolder(t, 'vermole-session-');
  const home = path.join(base, 'home');
  const work = path.join(base, 'work');
  fs.mkdirSync(home);
  fs.mkdirSync(work);
  for (const name of ['a.py', 'b.py', 'c.py']) fs.writeFileSync(path.join(work, name), `# ${name}\nx = 1\ny = 2\nz = 3\n`);
  fs.writeFileSync(path.join(work, 'pic.png'), png(2, 3, [200, 100, 50]));
  return { home, work };
}

async function stopped(app) {
  // A close saves the session first, which a busy machine can take a while over.
  await waitFor(() => fs.existsSync(app.exitFile), { what: 'the app to end', timeout: WAIT_LIMIT });
  return Number(fs.readFileSync(app.exitFile, 'utf8').trim());
}

async function tutorialDone(app) {
  await app.script("localStorage.setItem('vermole_tutorial_done', 'true')");
}

test('tabs, split, cursor, panels and window come back after a restart', async (t) => {
  const { home, work } = stableFolders(t);
  const settings = { syncFolder: work };
  const file = (n) => path.join(work, n);
  let sessionText;
  let geometry;
  const first = await startApp({ name: 'session-first', home, settings });
  try {
    await tutorialDone(first);
    await inPage(first, `async ({ explorer, split, store }, a, b, pic, c) => {
      await explorer.openFile(a);
      await explorer.openFile(b);
      store.editor.setPosition({ lineNumber: 3, column: 1 });
      await explorer.openFile(pic);
      await explorer.openFile(c);
      split.toggleSplitEditor(false);
      split.moveTabToPane(c, 1, 2);
      const { switchToFile } = await import('/js/editor/editor.js');
      switchToFile(b, 1);
    }`, file('a.py'), file('b.py'), file('pic.png'), file('c.py'));
    // The panels as a learner sets them: the side bars dragged, the terminal closed.
    // Page coordinates to the screen's: the window stands at its geometry (no frame).
    const screenPoint = async (id) => {
      const g = await first.geometry();
      const [x, y] = await first.script(`const r = document.getElementById('${id}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
      return { x: Math.round(g.x + x), y: Math.round(g.y + y), gx: g.x };
    };
    const from = await screenPoint('resizer-sidebar');
    const sidebarLeft = await first.script("return document.getElementById('sidebar').getBoundingClientRect().left");
    await first.drag(from, { x: Math.round(from.gx + sidebarLeft + 300), y: from.y });
    const aiFrom = await screenPoint('resizer-ai');
    const aiRight = await first.script("return document.getElementById('ai-sidebar').getBoundingClientRect().right");
    await first.drag(aiFrom, { x: Math.round(aiFrom.gx + aiRight - 400), y: aiFrom.y });
    await first.script("document.getElementById('btn-toggle-panel').click()");
    const window = await first.xWindow();
    await first.xdotool('windowsize', window, 1000, 700);
    await first.xdotool('windowmove', window, 60, 50);
    await waitFor(async () => (await first.geometry()).width === 1000, { what: 'the new size' });
    geometry = await first.geometry();
    const before = await state(first);
    assert.equal(Math.round(before.sidebar), 300);
    assert.equal(Math.round(before.ai), 400);

    // The window manager's close, as the title bar's × of another desktop would ask it.
    await new Promise((resolve, reject) => {
      execFile('wmctrl', ['-i', '-c', window], (e) => (e ? reject(e) : resolve()));
    });
    assert.equal(await stopped(first), 0);
    sessionText = fs.readFileSync(path.join(first.appDir, 'session.json'), 'utf8');
  } finally {
    await first.stop();
  }
  const saved = JSON.parse(sessionText);
  assert.deepEqual(Object.keys(saved), ['openFiles', 'activeFile', 'isSplit', 'openFiles2', 'activeFile2', 'timestamp', 'windowState', 'layout']);
  assert.deepEqual(saved.openFiles.map((e) => e.path), [file('a.py'), file('b.py'), file('pic.png')]);
  assert.equal(saved.layout.panelCollapsed, true);
  assert.equal(saved.layout.panelHeight, null);

  const second = await startApp({ name: 'session-second', home, settings, session: sessionText });
  try {
    await waitFor(async () => (await state(second)).tabs2.length === 1, { what: 'the right pane back', timeout: SLOW });
    const after = await state(second);
    assert.deepEqual(after.tabs1, [file('a.py'), file('b.py'), file('pic.png')]);
    assert.deepEqual(after.tabs2, [file('c.py')]);
    assert.equal(after.active1, file('b.py'));
    assert.equal(after.active2, file('c.py'));
    assert.equal(after.split, true);
    await waitFor(async () => (await state(second)).line === 3, { what: 'the cursor on line 3' });
    assert.equal(Math.round(after.sidebar), 300);
    assert.equal(Math.round(after.ai), 400);
    assert.equal(after.panelCollapsed, true);
    assert.equal(after.panelToggleOn, false);
    await second.script("document.getElementById('btn-toggle-panel').click()");
    assert.ok(await second.script("return document.getElementById('panel').getBoundingClientRect().height") >= 100);
    const g = await second.geometry();
    assert.deepEqual([g.width, g.height], [geometry.width, geometry.height]);
  } finally {
    await second.stop();
  }
});

test('a session naming a missing file and an image on the right reopens the rest', async (t) => {
  const { home, work } = stableFolders(t);
  const file = (n) => path.join(work, n);
  const session = {
    openFiles: [{ path: file('gone.py'), type: 'text', viewState: null }, { path: file('a.py'), type: 'text', viewState: null }],
    activeFile: file('a.py'),
    isSplit: true,
    openFiles2: [{ path: file('pic.png'), type: 'image' }],
    activeFile2: file('pic.png'),
    timestamp: 1,
    windowState: null,
    layout: { sidebarWidth: '0px', sidebarCollapsed: false, aiSidebarWidth: 'abc', aiSidebarHidden: false, panelHeight: null, panelCollapsed: false },
  };
  const first = await startApp({ name: 'session-missing', home, settings: { syncFolder: work } });
  await tutorialDone(first);
  await first.stop();
  const app = await startApp({ name: 'session-missing-2', home, settings: { syncFolder: work }, session });
  try {
    await waitFor(async () => (await state(app)).tabs2.length === 1, { what: 'the image on the right', timeout: SLOW });
    const s = await state(app);
    assert.deepEqual(s.tabs1, [file('a.py')]);
    assert.deepEqual(s.tabs2, [file('pic.png')]);
    assert.ok(s.sidebar >= 170, `the sidebar keeps its width, not "0px" (${s.sidebar})`);
    // The restore's own save rewrites the file with what is open now.
    await waitFor(() => JSON.parse(fs.readFileSync(path.join(app.appDir, 'session.json'), 'utf8')).openFiles.length === 1, { what: 'the rewritten session' });
  } finally {
    await app.stop();
  }
});

test('closing with unsaved edits: No keeps the window and writes nothing, Yes saves and closes', async (t) => {
  const { home, work } = stableFolders(t);
  const first = await startApp({ name: 'session-close', home, settings: { syncFolder: work }, dialogAnswers: { message: [false, true] } });
  try {
    await tutorialDone(first);
    await inPage(first, `async ({ explorer, store }, a) => {
      await explorer.openFile(a);
      store.editor.getModel().setValue('changed = True\\n');
    }`, path.join(work, 'a.py'));
    const sessionFile = path.join(first.appDir, 'session.json');
    await waitFor(async () => first.script("return document.querySelector('.tab.modified') !== null"), { what: 'the modified mark' });
    // The save that followed the open has landed; from here on only the close may write.
    const opened = () => fs.existsSync(sessionFile) && fs.readFileSync(sessionFile, 'utf8').includes('a.py');
    await waitFor(opened, { what: "the open's session save" });
    fs.rmSync(sessionFile, { force: true });
    await first.script("document.getElementById('btn-close').click()");
    await waitFor(() => first.dialogRequests().length === 1, { what: 'the question' });
    // Two round trips through the page after the answer: its close handler has finished.
    await first.invoke('get_session_path');
    await first.invoke('get_session_path');
    assert.equal(fs.existsSync(first.exitFile), false, 'No keeps the window');
    assert.equal(fs.existsSync(sessionFile), false, 'No writes nothing');
    await first.script("document.getElementById('btn-close').click()");
    assert.equal(await stopped(first), 0);
    assert.deepEqual(JSON.parse(fs.readFileSync(sessionFile, 'utf8')).openFiles.map((e) => e.path), [path.join(work, 'a.py')]);
  } finally {
    await first.stop();
  }
});

// A display of the test's own with a window manager, for the rest of the test: the suite's
// screen is too small for the window's least size at scale 2. The harness's X tools and the
// apps it starts take DISPLAY from this process.
async function ownDisplay(t, size) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const procs = [xvfb];
  const previous = process.env.DISPLAY;
  t.after(() => {
    process.env.DISPLAY = previous;
    for (const p of procs.reverse()) p.kill();
  });
  const number = await new Promise((resolve, reject) => {
    readline.createInterface({ input: xvfb.stdout }).once('line', resolve);
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  process.env.DISPLAY = `:${number.trim()}`;
  procs.push(spawn('openbox', [], { stdio: 'ignore' }));
  await waitFor(async () => {
    try {
      const { stdout } = await promisify(execFile)('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return stdout.includes('window');
    } catch {
      return false;
    }
  }, { what: 'the window manager' });
}

test('at GDK_SCALE=2 a window that fits the screen keeps its size over two restarts', async (t) => {
  // 1200 x 800 logical pixels; the window may not be smaller than 800 x 600.
  await ownDisplay(t, '2400x1600');
  const { home, work } = stableFolders(t);
  const settings = { syncFolder: work };
  // Physical pixels: 900 x 650 logical.
  const want = { width: 1800, height: 1300 };
  let session;
  const seen = [];
  for (let start = 0; start < 3; start += 1) {
    const app = await startApp({ name: `session-scale-${start}`, home, settings, session, env: { GDK_SCALE: '2' } });
    try {
      const window = await app.xWindow();
      if (start === 0) {
        await tutorialDone(app);
        await app.xdotool('windowsize', window, want.width, want.height);
        await waitFor(async () => (await app.geometry()).width === want.width, { what: 'the new size' });
      } else {
        // The restore has ended once its own save has rewritten the file.
        const file = path.join(app.appDir, 'session.json');
        const before = JSON.parse(session).timestamp;
        await waitFor(() => JSON.parse(fs.readFileSync(file, 'utf8')).timestamp !== before, { what: "the restore's save", timeout: SLOW });
      }
      const g = await app.geometry();
      seen.push(`start ${start + 1}: ${g.width} x ${g.height}`);
      await new Promise((resolve, reject) => {
        execFile('wmctrl', ['-i', '-c', window], (e) => (e ? reject(e) : resolve()));
      });
      assert.equal(await stopped(app), 0);
      session = fs.readFileSync(path.join(app.appDir, 'session.json'), 'utf8');
      const { windowState } = JSON.parse(session);
      assert.deepEqual([windowState.width, windowState.height], [want.width / 2, want.height / 2], `saved in logical pixels after ${seen.at(-1)}`);
    } finally {
      await app.stop();
    }
  }
  assert.deepEqual(seen, [1, 2, 3].map((n) => `start ${n}: ${want.width} x ${want.height}`));
});

test('a browser tab in pane 2 reopens at its current address', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  const { home, work } = stableFolders(t);
  const settings = { syncFolder: work };
  const a = `${server.origin}/browse-a.html`;
  const b = `${server.origin}/browse-b.html`;
  let sessionText;
  const first = await startApp({ name: 'session-browser', home, settings });
  try {
    await tutorialDone(first);
    await inPage(first, `async ({ explorer }, file, url) => {
      await explorer.openFile(file);
      const browser = await import('/js/browser/browser.js');
      browser.openBrowser(url, 2);
    }`, path.join(work, 'a.py'), a);
    // The page moves on inside its frame, as a click on its link does.
    await first.driver.switchTo().frame(await first.find('#browser-viewer-2 .browser-iframe'));
    await waitFor(() => first.driver.executeScript("return document.readyState === 'complete' && document.getElementById('to-b') !== null"), { what: 'page A' });
    await first.driver.findElement({ css: '#to-b' }).click();
    await first.driver.switchTo().defaultContent();
    await waitFor(() => first.script("return document.querySelector('#browser-viewer-2 .browser-url-input').value === arguments[0]", b), { what: 'page B in the right pane' });
    await first.script("document.getElementById('btn-close').click()");
    assert.equal(await stopped(first), 0);
    sessionText = fs.readFileSync(path.join(first.appDir, 'session.json'), 'utf8');
  } finally {
    await first.stop();
  }
  const saved = JSON.parse(sessionText);
  assert.equal(saved.isSplit, true);
  assert.deepEqual(saved.openFiles2, [{ path: `browser:${a}`, type: 'browser', url: b }]);

  const second = await startApp({ name: 'session-browser-2', home, settings, session: sessionText });
  try {
    await waitFor(async () => (await state(second)).tabs2.length === 1, { what: 'the browser tab back', timeout: SLOW });
    const after = await state(second);
    assert.deepEqual([after.tabs1, after.tabs2, after.split], [[path.join(work, 'a.py')], [`browser:${b}`], true]);
    const shown = await second.script(`const v = document.getElementById('browser-viewer-2');
      return [v.classList.contains('hidden'), v.querySelector('.browser-iframe').getAttribute('src'), v.querySelector('.browser-url-input').value];`);
    assert.deepEqual(shown, [false, b, b]);
    await waitFor(() => second.script("return document.querySelector('.tabs-container[data-pane=\"2\"] .tab-name').textContent === 'Page B'"), { what: 'the title of the reopened page' });
  } finally {
    await second.stop();
  }
});

test('a browser entry that is no web address reopens nothing', async (t) => {
  const { home, work } = stableFolders(t);
  const session = {
    openFiles: [
      { path: 'browser:javascript:alert(1)', type: 'browser', url: 'javascript:alert(1)' },
      { path: 'browser:httpfoo', type: 'browser', url: 'httpfoo' },
      { path: 'browser:vermole://app/index.html', type: 'browser', url: 'vermole://app/index.html' },
      { path: path.join(work, 'a.py'), type: 'text', viewState: null },
    ],
    activeFile: path.join(work, 'a.py'),
    isSplit: false,
    openFiles2: [],
    activeFile2: null,
    timestamp: 1,
    windowState: null,
  };
  const first = await startApp({ name: 'session-bad-browser', home, settings: { syncFolder: work } });
  await tutorialDone(first);
  await first.stop();
  const app = await startApp({ name: 'session-bad-browser-2', home, settings: { syncFolder: work }, session });
  try {
    await waitFor(async () => (await state(app)).tabs1.length === 1, { what: 'the file tab', timeout: SLOW });
    assert.deepEqual((await state(app)).tabs1, [path.join(work, 'a.py')]);
    assert.equal(await app.script("return document.querySelector('#browser-viewer-1 .browser-iframe').getAttribute('src')"), null);
  } finally {
    await app.stop();
  }
});
