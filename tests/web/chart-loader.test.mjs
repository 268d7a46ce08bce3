import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadChart } from '../../web/js/core/chart-loader.js';

// A document whose appended scripts are kept, to be "loaded" or "failed" by the test.
function fakeDocument() {
  const scripts = [];
  return { scripts, createElement: () => ({}), head: { appendChild: (s) => scripts.push(s) } };
}

test('Chart.js loads once, on the first call, and a failed load is tried again', async () => {
  const win = {};
  const doc = fakeDocument();
  const failed = loadChart({ win, doc });
  assert.equal(doc.scripts.length, 1);
  assert.equal(doc.scripts[0].src, '/lib/chart.umd.min.js');
  doc.scripts[0].onerror();
  await assert.rejects(failed, /could not load/);

  const first = loadChart({ win, doc });
  const second = loadChart({ win, doc });
  assert.equal(doc.scripts.length, 2, 'a failed load is tried again, a pending one is shared');
  win.Chart = function Chart() {};
  doc.scripts[1].onload();
  assert.equal(await first, win.Chart);
  assert.equal(await second, win.Chart);
  assert.equal(await loadChart({ win, doc }), win.Chart);
  assert.equal(doc.scripts.length, 2, 'no load once Chart is there');
});

test('the AMD loader on the page is hidden from Chart.js while it runs, and put back after', async () => {
  // A module of its own, so the load of the test above is not shared.
  const { loadChart } = await import('../../web/js/core/chart-loader.js?amd');
  const define = Object.assign(function define() {}, { amd: { jQuery: true } });
  const win = { define };
  const doc = fakeDocument();
  const loaded = loadChart({ win, doc });
  // Chart.js's UMD wrapper checks `define.amd` as it runs: it must see none.
  assert.equal(Object.hasOwn(define, 'amd'), false);
  win.Chart = function Chart() {};
  doc.scripts[0].onload();
  assert.equal(await loaded, win.Chart);
  assert.deepEqual(define.amd, { jQuery: true });

  // A failed load puts it back too.
  const { loadChart: again } = await import('../../web/js/core/chart-loader.js?amd-failing');
  const failing = again({ win: { define }, doc });
  assert.equal(Object.hasOwn(define, 'amd'), false);
  doc.scripts[1].onerror();
  await assert.rejects(failing);
  assert.deepEqual(define.amd, { jQuery: true });
});
