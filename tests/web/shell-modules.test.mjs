// Page-side rules of the shell modules: the window-state rule as the page applies it, the
// base64 form in which bytes cross the bridge, and reads begun ahead of the step that needs them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fromBase64, toBase64 } from '../../web/js/shell/fs.js';
import { applyWindowState } from '../../web/js/shell/window-state.js';
import { readAhead } from '../../web/js/shell/read-ahead.js';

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

test('a read begun ahead answers the step\'s first same ask; everything else goes to the native side', async () => {
  const plan = async (ask) => {
    const path = await ask('get_path');
    await ask('read_file', { path });
  };
  const cases = [
    // [what, files, the step's asks, the answers it gets, the commands that reached the native side]
    ['the planned asks', { '/s.json': 'A' }, [['get_path'], ['read_file', { path: '/s.json' }]], ['/s.json', 'A'], ['get_path', 'read_file /s.json']],
    ['asked again', { '/s.json': 'A' }, [['read_file', { path: '/s.json' }], ['read_file', { path: '/s.json' }]], ['A', 'A'], ['get_path', 'read_file /s.json', 'read_file /s.json']],
    ['another path', { '/s.json': 'A', '/t': 'T' }, [['read_file', { path: '/t' }]], ['T'], ['get_path', 'read_file /s.json', 'read_file /t']],
    ['a missing file: the error once, then a fresh read', {}, [['read_file', { path: '/s.json' }], ['read_file', { path: '/s.json' }]], ['error: no /s.json', 'error: no /s.json'], ['get_path', 'read_file /s.json', 'read_file /s.json']],
  ];
  for (const [what, files, asks, answers, reached] of cases) {
    const seen = [];
    const invoke = async (cmd, args) => {
      seen.push(args?.path ? `${cmd} ${args.path}` : cmd);
      if (cmd === 'get_path') return '/s.json';
      if (!(args.path in files)) throw new Error(`no ${args.path}`);
      return files[args.path];
    };
    const step = readAhead(invoke, plan);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(seen, ['get_path', 'read_file /s.json'], `${what}: read at once`);
    const got = [];
    for (const [cmd, args] of asks) got.push(await step(cmd, args).catch((e) => `error: ${e.message}`));
    assert.deepEqual(got, answers, what);
    assert.deepEqual(seen, reached, what);
  }
  // A plan that fails part-way leaves its later reads to the step.
  const seen = [];
  const step = readAhead(async (cmd) => { seen.push(cmd); if (cmd === 'get_path' && seen.length === 1) throw new Error('busy'); return 'x'; }, plan);
  await assert.rejects(step('get_path'), /busy/);
  assert.equal(await step('read_file', { path: 'x' }), 'x');
  assert.deepEqual(seen, ['get_path', 'read_file']);
});
