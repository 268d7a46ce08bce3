// Plot windows through the real executable: found by title in the X window list, measured with
// xwininfo and xprop, their pixels read with xwd.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { promisify } from 'node:util';
import { png } from './png.mjs';
import { searchWindows, top, waitFor, withApp } from './harness.mjs';
import { serveFixtures } from './fixture-server.mjs';

const run = promisify(execFile);
const fixtures = path.join(top, 'tests/fixtures/plot');
// The screen of tests/e2e/run.sh.
const SCREEN = { width: 1600, height: 1000 };


const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The X windows of the app with exactly this title. */
async function windowsTitled(app, title) {
  return searchWindows('--all', '--onlyvisible', '--pid', app.pid(), '--name', `^${escapeRegex(title)}$`);
}

async function plotWindow(app, title) {
  return waitFor(async () => (await windowsTitled(app, title))[0] ?? false, { what: `the window "${title}"` });
}

/** The client area's rectangle on the screen. */
async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

/** The window manager's frame around the client area, once it has put one there. */
async function frameExtents(id) {
  return waitFor(async () => {
    const { stdout } = await run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']);
    const m = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(stdout);
    return m && { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] };
  }, { what: 'the frame extents' });
}

/** The colour of one pixel of a window, as "#rrggbb". */
async function pixel(id, x, y) {
  const { stdout } = await run('xwd', ['-id', id, '-silent'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  const h = (i) => stdout.readUInt32BE(i * 4);
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, redMask, greenMask, blueMask, ncolors] =
    [0, 7, 11, 12, 14, 15, 16, 19].map(h);
  const at = headerSize + ncolors * 12 + y * bytesPerLine + x * (bitsPerPixel / 8);
  const value = byteOrder === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
  const channel = (mask) => {
    const shift = Math.log2(mask & -mask);
    return ((value & mask) >>> shift).toString(16).padStart(2, '0');
  };
  return `#${channel(redMask)}${channel(greenMask)}${channel(blueMask)}`;
}

async function openPlot(app, file, windowId, title, { theme = 'dark', interactive = false } = {}) {
  return app.invoke(interactive ? 'open_plotly_window' : 'open_plot_window', { filePath: file, windowId, theme, title });
}

test('a PNG opens at its size, and one larger than the screen is kept on it', async (t) => {
  await withApp(t, { files: { 'plot.png': png(640, 480), 'big.png': png(3000, 2000) } }, async (app) => {
    assert.deepEqual(await openPlot(app, app.path('plot.png'), 'plot-1-1', 'グラフ - plot.py'), { ok: true, value: null });
    const small = await plotWindow(app, 'グラフ - plot.py');
    const g = await geometry(small);
    assert.deepEqual([g.width, g.height], [640, 480]);
    await waitFor(async () => (await pixel(small, 320, 240)) === '#2878c8', { what: 'the image' });

    assert.equal((await openPlot(app, app.path('big.png'), 'plot-1-2', 'グラフ - big.py')).ok, true);
    const big = await plotWindow(app, 'グラフ - big.py');
    const f = await frameExtents(big);
    const b = await geometry(big);
    assert.ok(b.width < 3000 && b.height < 2000, `${b.width} x ${b.height}`);
    assert.ok(b.x - f.left >= 0 && b.y - f.top >= 0, `frame at ${b.x - f.left}, ${b.y - f.top}`);
    assert.ok(b.x + b.width + f.right <= SCREEN.width && b.y + b.height + f.bottom <= SCREEN.height,
      `frame ends at ${b.x + b.width + f.right}, ${b.y + b.height + f.bottom}`);
    // The image is scaled down to the window, so its colour reaches the middle.
    await waitFor(async () => (await pixel(big, b.width >> 1, b.height >> 1)) === '#2878c8', { what: 'the big image' });
  });
});

test('an interactive page opens 900 x 600 on the theme background', async (t) => {
  const html = fs.readFileSync(path.join(fixtures, 'plotly-like.html'));
  await withApp(t, { files: { 'fig.html': html } }, async (app) => {
    const r = await openPlot(app, app.path('fig.html'), 'plot-1-1', 'Plotly - fig.py', { theme: 'choco', interactive: true });
    assert.deepEqual(r, { ok: true, value: null });
    const id = await plotWindow(app, 'Plotly - fig.py');
    const g = await geometry(id);
    assert.deepEqual([g.width, g.height], [900, 600]);
    // The body's padding shows the background; the view itself has it at the bottom.
    await waitFor(async () => (await pixel(id, 3, 3)) === '#1f1a14', { what: 'the choco background' });
    assert.equal(await pixel(id, 450, 595), '#1f1a14');

    const missing = await openPlot(app, app.path('nope.html'), 'plot-1-2', 'x', { interactive: true });
    assert.deepEqual(missing, { ok: false, error: 'HTMLファイルの読み込みに失敗: No such file or directory (os error 2)', type: 'string' });
  });
});

test('a new plot window shows the plot background from its first frame, never the toolkit\'s grey', async (t) => {
  const page = '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>fig</p></body></html>';
  await withApp(t, { files: { 'flash.html': page } }, async (app) => {
    for (const [theme, background] of [['dark', '#1e1e1e'], ['choco', '#1f1a14'], ['vermole', '#fdf8f3']]) {
      const title = `Plotly - flash-${theme}.py`;
      const opened = openPlot(app, app.path('flash.html'), `plot-9-${theme}`, title, { theme, interactive: true });
      // Every colour the window's middle shows from the moment it is on the screen until its
      // page has painted; the body's padding and the page's background are the plot colour.
      const seen = new Set();
      let id = null;
      const end = Date.now() + 20000;
      while (Date.now() < end) {
        id ??= (await windowsTitled(app, title))[0] ?? null;
        if (id) {
          const colour = await pixel(id, 450, 300).catch(() => null);
          if (colour) seen.add(colour);
          if (colour === background) {
            // Seen in the plot colour: a few more looks, for a late change.
            for (let i = 0; i < 5; i += 1) seen.add(await pixel(id, 450, 300));
            break;
          }
        }
      }
      assert.deepEqual(await opened, { ok: true, value: null });
      assert.deepEqual([...seen], [background], `${theme}: colours shown`);
    }
  });
});

test('labels: main and a taken label are refused, and only plot- windows are closed', async (t) => {
  await withApp(t, { files: { 'p.png': png(300, 200) } }, async (app) => {
    const file = app.path('p.png');
    const taken = (label) => `ウィンドウの作成に失敗: a webview with label \`${label}\` already exists`;
    assert.deepEqual(await openPlot(app, file, 'main', 'as main'), { ok: false, error: taken('main'), type: 'string' });
    assert.equal((await openPlot(app, file, 'plot-7-1', 'first')).ok, true);
    await plotWindow(app, 'first');
    assert.deepEqual(await openPlot(app, file, 'plot-7-1', 'second'), { ok: false, error: taken('plot-7-1'), type: 'string' });
    const bad = await openPlot(app, file, 'plot 7', 'spaced');
    assert.equal(bad.error, 'ウィンドウの作成に失敗: window label `plot 7` may only contain letters, digits, -, /, : and _');
    assert.equal((await openPlot(app, file, 'Plot-1', 'capital')).ok, true);
    assert.equal((await openPlot(app, file, 'plotx', 'no dash')).ok, true);
    await plotWindow(app, 'capital');
    await plotWindow(app, 'no dash');
    assert.deepEqual(await windowsTitled(app, 'second'), []);
    assert.deepEqual(await windowsTitled(app, 'spaced'), []);

    assert.deepEqual(await app.invoke('close_plot_windows', {}), { ok: true, value: null });
    await waitFor(async () => (await windowsTitled(app, 'first')).length === 0, { what: 'plot-7-1 to close' });
    assert.equal((await windowsTitled(app, 'capital')).length, 1);
    assert.equal((await windowsTitled(app, 'no dash')).length, 1);
    // The label is free again once its window is gone.
    assert.equal((await openPlot(app, file, 'plot-7-1', 'again')).ok, true);
  });
});

test('the next plot opens where the last one was moved', async (t) => {
  await withApp(t, { files: { 'p.png': png(300, 200) } }, async (app) => {
    const file = app.path('p.png');
    assert.equal((await openPlot(app, file, 'plot-1-1', 'run one')).ok, true);
    const first = await plotWindow(app, 'run one');
    await frameExtents(first);
    const placedBySystem = await geometry(first);
    await app.xdotool('windowmove', first, placedBySystem.x + 211, placedBySystem.y + 97);
    const moved = await waitFor(async () => {
      const g = await geometry(first);
      return g.x !== placedBySystem.x && g.y !== placedBySystem.y && g;
    }, { what: 'the move' });

    assert.equal((await app.invoke('close_plot_windows', {})).ok, true);
    await waitFor(async () => (await windowsTitled(app, 'run one')).length === 0, { what: 'the first plot to close' });
    assert.equal((await openPlot(app, file, 'plot-2-1', 'run two')).ok, true);
    const second = await plotWindow(app, 'run two');
    await frameExtents(second);
    const placed = await geometry(second);
    assert.deepEqual([placed.x, placed.y], [moved.x, moved.y]);
  });
});

test('an open plot keeps the app running after the main window closes; closing it ends with 0', async (t) => {
  await withApp(t, { files: { 'p.png': png(300, 200) } }, async (app) => {
    assert.equal((await openPlot(app, app.path('p.png'), 'plot-1-1', 'グラフ - keep.py')).ok, true);
    const plot = await plotWindow(app, 'グラフ - keep.py');
    await app.script("import('/js/shell/window.js').then((w) => w.close())");
    await waitFor(async () => (await searchWindows('--all', '--pid', app.pid(), '--name', '^VERMOLE Editor$')).length === 0,
      { what: 'the main window to close' });
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(fs.existsSync(app.exitFile), false, 'the app ended with a plot window open');
    process.kill(app.pid(), 0);

    // The user closes the plot with the window manager's close key.
    await app.xdotool('windowactivate', '--sync', plot);
    await app.xdotool('key', '--clearmodifiers', 'alt+F4');
    const code = await waitFor(() => fs.existsSync(app.exitFile) && fs.readFileSync(app.exitFile, 'utf8').trim(), { what: 'the app to exit' });
    assert.equal(Number(code), 0);
  });
});

test('a plot page reaches no command, though its script runs', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const marker = app.path('reached.txt');
    const page = fs.readFileSync(path.join(fixtures, 'reaching-out.html'), 'utf8')
      .replace('__MARKER__', JSON.stringify(marker))
      .replace('__ORIGIN__', JSON.stringify(server.origin));
    fs.writeFileSync(app.path('reach.html'), page);
    const r = await openPlot(app, app.path('reach.html'), 'plot-1-1', 'Plotly - reach.py', { interactive: true });
    assert.equal(r.ok, true);
    const ran = await waitFor(() => server.requests.find((u) => u.startsWith('/plot-page-ran')), { what: 'the plot page to report' });
    const report = JSON.parse(new URL(ran, server.origin).searchParams.get('report'));
    assert.equal(report.webkit, false, `the page saw handlers: ${report.outcomes}`);
    assert.equal(fs.existsSync(marker), false);
    // The same request from the app's own page does write, so the marker would show a leak.
    const own = await app.invoke('write_file', { path: app.path('own.txt'), content: 'x' });
    assert.equal(own.ok, true);
  });
});
