import assert from 'node:assert/strict';
import { test } from 'node:test';

// A document whose appended scripts are kept, to be "loaded" or "failed" by the test.
function fakeDocument() {
  const scripts = [];
  return { scripts, createElement: () => ({}), head: { appendChild: (s) => scripts.push(s) } };
}

// The AMD loader as the page has it once loader.js has run: `vs/editor/editor.main` answers `api`.
function fakeRequire(win, api) {
  const configs = [];
  const req = (ids, ok) => {
    assert.deepEqual(ids, ['vs/editor/editor.main']);
    win.monaco = api;
    ok(api);
  };
  req.config = (c) => configs.push(c);
  return Object.assign(req, { configs });
}

test('the load begun in the head is taken over: no second AMD loader, and the workers are ours', async () => {
  const { loadMonaco } = await import('../../web/js/editor/monaco-loader.js?early');
  const api = { editor: {} };
  const win = { __vermoleMonacoLoad: Promise.resolve(api) };
  const doc = fakeDocument();
  assert.equal(await loadMonaco({ win, doc }), api);
  assert.equal(doc.scripts.length, 0, 'loader.js is not inserted again');
  assert.equal(typeof win.MonacoEnvironment.getWorker, 'function');
});

test('when the head could not begin the load, the loader is fetched and the editor required here', async () => {
  const { loadMonaco } = await import('../../web/js/editor/monaco-loader.js?early-failed');
  const api = { editor: {} };
  const win = { __vermoleMonacoLoad: Promise.reject(new Error('the AMD loader is not there')) };
  const doc = fakeDocument();
  const loading = loadMonaco({ win, doc });
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(doc.scripts.length, 1);
  assert.equal(doc.scripts[0].src, '/vs/loader.js');
  win.require = fakeRequire(win, api);
  doc.scripts[0].onload();
  assert.equal(await loading, api);
  assert.deepEqual(win.require.configs, [{ paths: { vs: '/vs' } }]);
});
