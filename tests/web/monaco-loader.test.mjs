import assert from 'node:assert/strict';
import { test } from 'node:test';

// A document whose appended stylesheets are kept, to be "loaded" or "failed" by the test.
function fakeDocument() {
  const sheets = [];
  return {
    sheets,
    createElement: () => ({}),
    querySelector: () => null,
    head: { appendChild: (s) => sheets.push(s) },
  };
}

// A worker that records how it was made and lets the test answer for it.
class FakeWorker {
  constructor(url, options) {
    this.url = url;
    this.options = options;
    this.listeners = {};
  }

  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }

  fire(type, event = {}) {
    for (const fn of this.listeners[type] ?? []) fn(event);
  }
}

test('the load begun in the head is taken over: nothing is imported again, and the workers are ours', async () => {
  const { loadMonaco, editorWorkerStatus } = await import('../../web/js/editor/monaco-loader.js?early');
  const api = { editor: {} };
  const win = { __vermoleMonacoLoad: Promise.resolve(api), Worker: FakeWorker };
  const doc = fakeDocument();
  const imported = [];
  assert.equal(await loadMonaco({ win, doc, importModule: (url) => imported.push(url) }), api);
  assert.deepEqual([imported, doc.sheets.length], [[], 0]);

  // Each language service gets its own worker script; everything else the editor's.
  const made = [];
  for (const [label, url] of [
    ['editorWorkerService', '/monaco/editor.worker.js'],
    ['json', '/monaco/json.worker.js'],
    ['scss', '/monaco/css.worker.js'],
    ['razor', '/monaco/html.worker.js'],
    ['javascript', '/monaco/ts.worker.js'],
    ['typescript', '/monaco/ts.worker.js'],
  ]) {
    const worker = win.MonacoEnvironment.getWorker('workerMain.js', label);
    assert.deepEqual([worker.url, worker.options.name], [url, label]);
    made.push(worker);
  }
  made[0].fire('message');
  made[0].fire('message');
  made[1].fire('error', { message: 'boom' });
  assert.deepEqual(editorWorkerStatus(), { created: 6, answered: 1, failed: 1, errors: ['json: boom'] });
});

test('an editor the head has already run gets the workers all the same', async () => {
  const { loadMonaco } = await import('../../web/js/editor/monaco-loader.js?already');
  const api = { editor: {} };
  const win = { monaco: api, Worker: FakeWorker };
  assert.equal(await loadMonaco({ win, doc: fakeDocument() }), api);
  assert.equal(win.MonacoEnvironment.getWorker('workerMain.js', 'json').url, '/monaco/json.worker.js');
});

test('when the head could not begin the load, the editor module and its stylesheet are loaded here', async () => {
  const { loadMonaco } = await import('../../web/js/editor/monaco-loader.js?early-failed');
  const api = { editor: {} };
  const win = { __vermoleMonacoLoad: Promise.reject(new Error('no early load')) };
  const doc = fakeDocument();
  const imported = [];
  const loading = loadMonaco({ win, doc, importModule: async (url) => { imported.push(url); return { default: api }; } });
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual([imported, doc.sheets.map((s) => [s.rel, s.href])], [['/monaco/editor.js'], [['stylesheet', '/monaco/editor.css']]]);
  doc.sheets[0].onload();
  assert.equal(await loading, api);
});

test('a failed load is reported, and the next call tries again', async () => {
  const { loadMonaco } = await import('../../web/js/editor/monaco-loader.js?retry');
  const win = {};
  const doc = { ...fakeDocument(), querySelector: () => ({ sheet: {} }) };
  let attempts = 0;
  const importModule = async () => {
    attempts += 1;
    if (attempts === 1) throw new Error('could not fetch');
    return { default: { editor: {} } };
  };
  await assert.rejects(loadMonaco({ win, doc, importModule }), /could not fetch/);
  // A module without the editor's namespace is no editor.
  await assert.rejects(loadMonaco({ win, doc, importModule: async () => ({}) }), /did not load/);
  assert.ok((await loadMonaco({ win, doc, importModule }))?.editor);
  assert.equal(attempts, 2);
});
