// Every tenth view the editor builds changes the text of the page's own renewal sheet, each
// time to a text other than the last, so the engine makes its style resolver anew.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { RENEW_EVERY, styleRenewal } from '../../web/js/editor/style-renew.js';

function fakeDocument() {
  const head = { children: [], append(node) { this.children.push(node); } };
  return { head, createElement: (tag) => ({ tag, id: '', textContent: '' }) };
}

test('the sheet comes with the tenth view and changes its text at every tenth after', () => {
  const doc = fakeDocument();
  const renewal = styleRenewal(doc);
  const texts = [];
  for (let view = 1; view <= RENEW_EVERY * 3; view += 1) {
    renewal.viewBuilt();
    if (view === RENEW_EVERY - 1) assert.equal(doc.head.children.length, 0, 'no sheet before the tenth view');
    texts.push(doc.head.children[0]?.textContent);
  }
  assert.equal(doc.head.children.length, 1, 'one sheet, kept');
  assert.equal(doc.head.children[0].tag, 'style');
  const changes = texts.map((t, i) => (i > 0 && t !== texts[i - 1] ? i + 1 : null)).filter(Boolean);
  assert.deepEqual(changes, [RENEW_EVERY, RENEW_EVERY * 2, RENEW_EVERY * 3]);
  assert.match(texts.at(-1), /^vermole-style-renewal-\d \{ color: inherit; \}$/);
});
