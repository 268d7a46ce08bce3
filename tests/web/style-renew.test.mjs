// Every tenth view the editor builds sets the page's renewal sheet to change a moment later,
// each time to a text other than the last, so the engine makes its style resolver anew outside
// the frame that shows a view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { RENEW_DELAY_MS, RENEW_EVERY, styleRenewal } from '../../web/js/editor/style-renew.js';

function fakeDocument() {
  const head = { children: [], append(node) { this.children.push(node); } };
  return { head, createElement: (tag) => ({ tag, id: '', textContent: '' }) };
}
// Timers that run only when told to.
function fakeTimers() {
  const due = [];
  return { schedule: (fn, ms) => due.push({ fn, ms }), due, runAll: () => due.splice(0).forEach((t) => t.fn()) };
}

test('the sheet changes a moment after every tenth view, to a text other than the last', () => {
  const doc = fakeDocument();
  const timers = fakeTimers();
  const renewal = styleRenewal(doc, timers.schedule);
  const texts = [];
  for (let view = 1; view <= RENEW_EVERY * 3; view += 1) {
    renewal.viewBuilt();
    if (view % RENEW_EVERY === 0) {
      assert.equal(texts.at(-1), doc.head.children[0]?.textContent, 'nothing changes in the counting view itself');
      assert.deepEqual(timers.due.map((t) => t.ms), [RENEW_DELAY_MS]);
      timers.runAll();
    }
    assert.equal(timers.due.length, 0, `no change pending after view ${view}`);
    texts.push(doc.head.children[0]?.textContent);
  }
  assert.equal(doc.head.children.length, 1, 'one sheet, kept');
  assert.equal(doc.head.children[0].tag, 'style');
  const changes = texts.map((t, i) => (t !== (i > 0 ? texts[i - 1] : undefined) ? i + 1 : null)).filter(Boolean);
  assert.deepEqual(changes, [RENEW_EVERY, RENEW_EVERY * 2, RENEW_EVERY * 3]);
  assert.match(texts.at(-1), /^vermole-style-renewal-\d \{ color: inherit; \}$/);
});

test('views built while a change waits add no second change', () => {
  const doc = fakeDocument();
  const timers = fakeTimers();
  const renewal = styleRenewal(doc, timers.schedule);
  for (let view = 1; view <= RENEW_EVERY * 2; view += 1) renewal.viewBuilt();
  assert.equal(timers.due.length, 1);
  timers.runAll();
  assert.equal(doc.head.children.length, 1);
});
