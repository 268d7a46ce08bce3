// The main window: frameless, restored from session.json, moved, resized and switched
// between its states from the page and by the mouse.
import assert from 'node:assert/strict';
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
