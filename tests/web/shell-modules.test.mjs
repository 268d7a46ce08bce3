// Page-side rules of the shell modules: the window-state rule as the page applies it, and the
// base64 form in which bytes cross the bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fromBase64, toBase64 } from '../../web/js/shell/fs.js';
import { applyWindowState } from '../../web/js/shell/window-state.js';

function fakeWindow({ monitors = [{ x: 0, y: 0, width: 1920, height: 1080 }], scale = 1 } = {}) {
  const calls = [];
  return {
    calls,
    maximize: async () => { calls.push(['maximize']); },
    setSize: async (s) => { calls.push(['size', s.toJSON()]); },
    setPosition: async (p) => { calls.push(['position', p.toJSON()]); },
    availableMonitors: async () => monitors,
    scaleFactor: async () => scale,
    innerSize: async () => ({ width: 1152 * scale, height: 648 * scale }),
  };
}

test('the page applies the same window-state rule as the set-up step', async () => {
  const size = (width, height) => ['size', { width, height, unit: 'logical' }];
  const position = (x, y) => ['position', { x, y, unit: 'physical' }];
  const cases = [
    [{ windowState: { isMaximized: true, width: 900, height: 700, x: 1, y: 2 } }, [['maximize']]],
    [{ windowState: { isMaximized: 'true', width: 900, height: 700, x: 1, y: 2 } }, [size(900, 700), position(1, 2)]],
    [{ windowState: { width: 399, height: 700, x: 1, y: 2 } }, [position(1, 2)]],
    [{ windowState: { width: 400, height: 300 } }, [size(400, 300)]],
    [{ windowState: { x: -30000, y: 0 } }, []],
    [{ windowState: { x: 10.5, y: 0 } }, []],
    [{ windowState: { x: 4294967396, y: 0 } }, []],
    [{ windowState: { width: 900, height: 700, x: 5000, y: 0 } }, [size(900, 700)]],
    [{ windowState: { width: 400, height: 300, x: -450, y: 0 } }, [size(400, 300)]],
    [{ windowState: null }, []],
    [[{ windowState: { isMaximized: true } }], []],
    [null, []],
  ];
  for (const [session, expected] of cases) {
    const win = fakeWindow();
    await applyWindowState(session, win);
    assert.deepEqual(win.calls, expected, JSON.stringify(session));
  }
});

test('a failing resize is ignored and the move still applies', async () => {
  const win = fakeWindow();
  win.setSize = async () => { throw 'window gone'; };
  await applyWindowState({ windowState: { width: 900, height: 700, x: 1, y: 2 } }, win);
  assert.deepEqual(win.calls, [['position', { x: 1, y: 2, unit: 'physical' }]]);
});

test('bytes survive the base64 form, beyond one chunk and at every value', () => {
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) % 256);
  const text = toBase64(bytes);
  assert.equal(text, Buffer.from(bytes).toString('base64'));
  assert.deepEqual(fromBase64(text), bytes);
  assert.equal(toBase64(new Uint8Array()), '');
});
