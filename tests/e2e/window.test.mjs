// The main window: frameless, restored from session.json, moved, resized and switched
// between its states from the page and by the mouse.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

// tests/e2e/run.sh gives the display this size.
const SCREEN = { width: 1600, height: 1000 };
const centred = (w, h) => ({ x: (SCREEN.width - w) / 2, y: (SCREEN.height - h) / 2, width: w, height: h });

async function settledGeometry(app, check) {
  let last;
  await waitFor(async () => {
    last = await app.geometry();
    return check(last);
  }, { timeout: 10000, what: 'the window to settle' }).catch(() => {});
  return last;
}

const win = (app, op, args) => app.shell('window', op, args);

test('without session.json the window opens frameless, 1152 × 648, centred', async (t) => {
  await withApp(t, {}, async (app) => {
    const g = await settledGeometry(app, (g) => g.width === 1152);
    assert.deepEqual(g, centred(1152, 648));
    assert.equal(await app.xprop('_NET_FRAME_EXTENTS'), '0, 0, 0, 0');
    assert.deepEqual(await win(app, 'is_decorated'), { ok: true, value: false });
    assert.deepEqual(await win(app, 'inner_size'), { ok: true, value: { width: 1152, height: 648 } });
    assert.deepEqual(await win(app, 'outer_position'), { ok: true, value: { x: 224, y: 176 } });
    assert.equal(await app.script('return window.innerWidth'), 1152);
  });
});

const restoreCases = [
  { name: 'a saved size and position come back',
    state: { width: 900, height: 700, x: 100, y: 50, isMaximized: false }, expect: { x: 100, y: 50, width: 900, height: 700 } },
  { name: 'a size below the minimum is bounded by it',
    state: { width: 500, height: 400, x: 10, y: 20, isMaximized: false }, expect: { x: 10, y: 20, width: 800, height: 600 } },
  { name: 'a position on no monitor leaves the window centred',
    state: { width: 900, height: 700, x: 5000, y: 3000, isMaximized: false }, expect: centred(900, 700) },
  { name: 'a position beyond 32 bits is not wrapped',
    state: { width: 900, height: 700, x: 4294967396, y: 50, isMaximized: false }, expect: centred(900, 700) },
  { name: '"true" as text is not maximised',
    state: { width: 1000, height: 640, x: 30, y: 40, isMaximized: 'true' }, expect: { x: 30, y: 40, width: 1000, height: 640 } },
];

for (const c of restoreCases) {
  test(`window state: ${c.name}`, async (t) => {
    await withApp(t, { session: { openFiles: [], windowState: c.state } }, async (app) => {
      const g = await settledGeometry(app, (g) => g.width === c.expect.width && g.x === c.expect.x);
      assert.deepEqual(g, c.expect);
      assert.equal(await app.xprop('_NET_FRAME_EXTENTS'), '0, 0, 0, 0');
    });
  });
}

test('a malformed session.json leaves the configured window', async (t) => {
  await withApp(t, { session: '{"windowState": {"width": 900,' }, async (app) => {
    assert.deepEqual(await settledGeometry(app, (g) => g.width === 1152), centred(1152, 648));
  });
});

test('isMaximized true maximises and ignores the saved size and position', async (t) => {
  const session = { windowState: { width: 900, height: 700, x: 100, y: 50, isMaximized: true } };
  await withApp(t, { session }, async (app) => {
    const g = await settledGeometry(app, (g) => g.width === SCREEN.width);
    assert.deepEqual(g, { x: 0, y: 0, ...SCREEN });
    assert.match(await app.xprop('_NET_WM_STATE'), /_NET_WM_STATE_MAXIMIZED_VERT.*_NET_WM_STATE_MAXIMIZED_HORZ|_NET_WM_STATE_MAXIMIZED_HORZ.*_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.deepEqual(await win(app, 'is_maximized'), { ok: true, value: true });
  });
});

test('the window services maximise, restore, minimise, resize and move, with resize notices', async (t) => {
  await withApp(t, {}, async (app) => {
    await settledGeometry(app, (g) => g.width === 1152);
    assert.deepEqual(await win(app, 'maximize'), { ok: true, value: null });
    assert.deepEqual(await settledGeometry(app, (g) => g.width === SCREEN.width), { x: 0, y: 0, ...SCREEN });
    assert.equal((await win(app, 'is_maximized')).value, true);

    await win(app, 'unmaximize');
    assert.deepEqual(await settledGeometry(app, (g) => g.width === 1152), centred(1152, 648));
    assert.equal((await win(app, 'is_maximized')).value, false);

    await app.script(`
      window.__sizes = [];
      return import('/js/shell/window.js').then((w) => { w.onResized((s) => window.__sizes.push([s.width, s.height])); });`);
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/shell/window.js').then(async (w) => {
        await w.setSize(new w.LogicalSize(1000, 700));
        await w.setPosition(new w.PhysicalPosition(40, 30));
        done();
      });`);
    assert.deepEqual(await settledGeometry(app, (g) => g.width === 1000 && g.x === 40), { x: 40, y: 30, width: 1000, height: 700 });
    await waitFor(() => app.script('return window.__sizes.some(([w, h]) => w === 1000 && h === 700)'), { what: 'the resize notice' });
    assert.deepEqual((await win(app, 'outer_position')).value, { x: 40, y: 30 });
    assert.equal((await win(app, 'scale_factor')).value, 1);

    assert.match((await win(app, 'set_size', { width: -1, height: 5 })).error, /invalid args/);
    assert.equal((await win(app, 'set_position', { x: 1, y: 2, unit: 'inches' })).ok, false);

    await win(app, 'minimize');
    await waitFor(async () => (await win(app, 'is_minimized')).value, { what: 'the window to be minimised' });
    assert.match(await app.xprop('_NET_WM_STATE'), /_NET_WM_STATE_HIDDEN/);
  });
});

test('the edges and the corner resize the frameless window with the mouse', async (t) => {
  await withApp(t, {}, async (app) => {
    const g = await settledGeometry(app, (g) => g.width === 1152);
    const right = { x: g.x + g.width - 2, y: g.y + g.height / 2 };
    await app.drag(right, { x: right.x + 150, y: right.y });
    const wider = await settledGeometry(app, (n) => n.width > g.width + 100);
    assert.ok(Math.abs(wider.width - (g.width + 150)) <= 4, `width ${wider.width}`);
    assert.equal(wider.height, g.height);
    assert.equal(wider.x, g.x);

    const corner = { x: wider.x + wider.width - 3, y: wider.y + wider.height - 3 };
    await app.drag(corner, { x: corner.x - 200, y: corner.y + 100 });
    const moved = await settledGeometry(app, (n) => n.height > wider.height + 50);
    assert.ok(Math.abs(moved.width - (wider.width - 200)) <= 4, `width ${moved.width}`);
    assert.ok(Math.abs(moved.height - (wider.height + 100)) <= 4, `height ${moved.height}`);

    // The left edge cannot take the window below its minimum.
    const left = { x: moved.x + 1, y: moved.y + 100 };
    await app.drag(left, { x: left.x + 600, y: left.y });
    const narrow = await settledGeometry(app, (n) => n.width === 800);
    assert.equal(narrow.width, 800);
  });
});

test('a click in the close button\'s corner reaches it: the resize grip is the outermost pixels only', async (t) => {
  await withApp(t, {}, async (app) => {
    const g = await settledGeometry(app, (g) => g.width === 1152);
    // The title bar's close button stands in the window's top right corner.
    const button = await app.script(`
      const r = document.getElementById('btn-close').getBoundingClientRect();
      window.__closeClicks = 0;
      document.getElementById('btn-close').addEventListener('click', () => {
        window.__closeClicks += 1;
        import('/js/shell/window.js').then((w) => w.close());
      });
      return { right: r.right, top: r.top, inner: innerWidth };`);
    assert.deepEqual([button.right, button.top], [button.inner, 0]);
    // Three pixels in from both edges, where a corner grip of 12 x 12 used to take the click.
    await app.xdotool('mousemove', '--sync', g.x + g.width - 4, g.y + 3);
    await app.xdotool('click', 1);
    const code = await waitFor(() => fs.existsSync(app.exitFile) && fs.readFileSync(app.exitFile, 'utf8').trim(), { what: 'the app to exit' });
    assert.equal(code, '0');
  });
});

test('start_dragging moves the window with the press the page answered', async (t) => {
  await withApp(t, {}, async (app) => {
    const g = await settledGeometry(app, (g) => g.width === 1152);
    await app.script(`
      const bar = document.createElement('div');
      bar.id = 'drag-bar';
      bar.style.cssText = 'position:fixed;left:100px;top:0;width:400px;height:40px;background:#ccc;z-index:99999';
      document.body.append(bar);
      return import('/js/shell/window.js').then((w) => {
        bar.addEventListener('mousedown', (e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          w.startDragging().catch((err) => { window.__dragError = String(err); });
        });
      });`);
    const from = { x: g.x + 300, y: g.y + 20 };
    const near = (n) => Math.abs(n.x - (g.x + 250)) <= 4 && Math.abs(n.y - (g.y + 150)) <= 4;
    await app.drag(from, { x: from.x + 250, y: from.y + 150 }, 15, {
      holdUntil: async () => near(await app.geometry()),
      what: 'the window to follow the press',
    }).catch(() => {});
    const after = await settledGeometry(app, (n) => n.x !== g.x);
    assert.equal(await app.script('return window.__dragError ?? null'), null);
    assert.ok(near(after), JSON.stringify(after));
    assert.equal(after.width, g.width);

    // Without a held button there is nothing to drag with.
    assert.match((await win(app, 'start_dragging')).error, /needs a mouse button held down/);
  });
});

test('a close request reaches the page\'s listeners, and the page\'s own close then ends the app with 0', async (t) => {
  await withApp(t, {}, async (app) => {
    // The app's own close handler (closing.test.mjs holds the window with it) ends the page once
    // it has saved, so what a listener saw is kept in a file, not in the page.
    const marker = path.join(app.root, 'close-request-seen');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all([import('/js/shell/window.js'), import('/js/bridge.js')])
        .then(([w, b]) => w.onCloseRequested(() => b.invoke('write_file', { path: arguments[0], content: 'seen' })))
        .then(() => done());`, marker);
    await win(app, 'close');
    const code = await waitFor(() => fs.existsSync(app.exitFile) && fs.readFileSync(app.exitFile, 'utf8').trim(), { what: 'the app to exit' });
    assert.equal(code, '0');
    assert.equal(fs.readFileSync(marker, 'utf8'), 'seen');
  });
});

test('without a listener the close service closes the window and the app ends with 0', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.script("import('/js/shell/window.js').then((w) => w.close())");
    const code = await waitFor(() => fs.existsSync(app.exitFile) && fs.readFileSync(app.exitFile, 'utf8').trim(), { what: 'the app to exit' });
    assert.equal(code, '0');
  });
});

test('the restart service starts the app anew and ends this process', async (t) => {
  await withApp(t, {}, async (app) => {
    const first = app.pid();
    // The page goes with the old process, so its answer may never come back to the driver.
    await app.script("import('/js/shell/process.js').then((p) => p.relaunch())");
    const code = await waitFor(() => fs.existsSync(app.exitFile) && fs.readFileSync(app.exitFile, 'utf8').trim(), { what: 'the old process to exit' });
    assert.equal(code, '0');
    // The new process is the same executable, from the same folder.
    const pid = await waitFor(async () => {
      try {
        const ids = (await app.xdotool('search', '--name', '^VERMOLE Editor$')).split('\n').filter(Boolean);
        for (const id of ids) {
          const p = Number(await app.xdotool('getwindowpid', id).catch(() => 0));
          if (p && p !== first) return p;
        }
      } catch { /* not yet */ }
      return false;
    }, { what: 'the new window' });
    try {
      assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), path.join(app.appDir, 'vermole-editor'));
    } finally {
      process.kill(pid, 'SIGTERM');
    }
  });
});

test('the native dialogs have a Japanese system face: a fresh machine draws their text, not boxes', () => {
  // GTK draws its dialogs with the system's fonts; fontconfig must offer one for Japanese.
  const stdout = execFileSync('fc-match', ['--format=%{family}\\n%{lang}', 'sans-serif:lang=ja'], { encoding: 'utf8' });
  const [family, langs] = stdout.split('\n');
  assert.ok(langs.split('|').includes('ja'), `the face for Japanese is ${family}, which lacks it`);
});
