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
