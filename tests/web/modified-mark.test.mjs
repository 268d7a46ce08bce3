// The modified mark of a text tab against a stand-in for Monaco's text model that keeps its text
// as one string, reports each edit as Monaco does, keeps version ids through undo, and counts
// how often its whole text is read.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { forgetRecord, isModified } from '../../web/js/editor/modified-mark.js';

function fakeModel(initial) {
  let text = initial;
  let version = 1;
  let alternative = 1;
  const undo = [];
  const listeners = new Set();
  const offsetOf = ({ lineNumber, column }) => {
    let at = 0;
    for (let line = 1; line < lineNumber; line += 1) at = text.indexOf('\n', at) + 1;
    return at + column - 1;
  };
  const model = {
    wholeReads: 0,
    getValue() { model.wholeReads += 1; return text; },
    getValueLength: () => text.length,
    getVersionId: () => version,
    getAlternativeVersionId: () => alternative,
    getPositionAt(offset) {
      const before = text.slice(0, offset);
      const lineNumber = before.split('\n').length;
      return { lineNumber, column: offset - (before.lastIndexOf('\n') + 1) + 1 };
    },
    getValueInRange: (r) => text.slice(offsetOf({ lineNumber: r.startLineNumber, column: r.startColumn }),
      offsetOf({ lineNumber: r.endLineNumber, column: r.endColumn })),
    onDidChangeContent(fn) {
      listeners.add(fn);
      return { dispose: () => listeners.delete(fn) };
    },
    // Edits given from the end of the text to its start, each in offsets of the text before.
    edit(edits, { undoing = false } = {}) {
      const changes = edits.map(([rangeOffset, rangeLength, inserted]) => ({ rangeOffset, rangeLength, text: inserted }));
      const inverse = [];
      for (const c of changes) {
        inverse.unshift([c.rangeOffset, c.text.length, text.slice(c.rangeOffset, c.rangeOffset + c.rangeLength)]);
        text = text.slice(0, c.rangeOffset) + c.text + text.slice(c.rangeOffset + c.rangeLength);
      }
      version += 1;
      if (undoing) {
        alternative = undo.pop().alternative;
      } else {
        undo.push({ inverse: inverse.reverse(), alternative });
        alternative = version;
      }
      const event = { changes, versionId: version, isFlush: false };
      for (const fn of listeners) fn(event);
      return event;
    },
    undo() {
      const step = undo.at(-1);
      // The inverse edits, from the end of the text to its start as Monaco gives them.
      const edits = [...step.inverse].sort((a, b) => b[0] - a[0]);
      return model.edit(edits, { undoing: true });
    },
    setValue(t) {
      text = t;
      version += 1;
      alternative = version;
      for (const fn of listeners) fn({ changes: [{ rangeOffset: 0, rangeLength: 0, text: t }], versionId: version, isFlush: true });
    },
  };
  return model;
}

const big = Array.from({ length: 20000 }, (_, i) => `line ${i} = ${i * 7}`).join('\n');

test('the mark is exact through edits, undo and typing back, and reads the whole text only at the start', () => {
  const model = fakeModel(big);
  const record = { content: big, model };
  assert.equal(isModified(record), false);
  const startReads = model.wholeReads;
  const middle = big.indexOf('line 10000 ');
  const steps = [
    ['a key in the middle', () => model.edit([[middle, 0, 'x']]), true],
    ['its undo', () => model.undo(), false],
    ['the same key again', () => model.edit([[middle, 0, 'x']]), true],
    ['deleted by hand, not undone', () => model.edit([[middle, 1, '']]), false],
    ['a letter replaced', () => model.edit([[middle, 1, 'L']]), true],
    ['and put back by hand', () => model.edit([[middle, 1, 'l']]), false],
    ['two cursors, at the end and the start', () => model.edit([[big.length, 0, '!'], [0, 0, '#']]), true],
    ['both taken out again', () => model.edit([[big.length + 1, 1, ''], [0, 1, '']]), false],
    ['an edit that leaves the length', () => model.edit([[5, 1, '9']]), true],
  ];
  for (const [what, step, modified] of steps) {
    const event = step();
    assert.equal(isModified(record, event), modified, what);
  }
  assert.equal(model.wholeReads, startReads, 'no key read the whole text');
});

test('the editor may hear of an edit before the model\'s listener does; each edit counts once', () => {
  const model = fakeModel('abc\ndef\n');
  const record = { content: 'abc\ndef\n', model };
  assert.equal(isModified(record), false);
  // The event handed in first, then the model's listener hears the same one.
  const event = model.edit([[1, 0, 'Z']]);
  assert.equal(isModified(record, event), true);
  assert.equal(isModified(record, event), true);
  assert.equal(isModified(record, model.edit([[1, 1, '']])), false);
});

test('a new content or a new text is compared afresh', () => {
  const model = fakeModel('print(1)\n');
  const record = { content: 'print(1)\n', model };
  assert.equal(isModified(record, model.edit([[6, 1, '2']])), true);
  // Saved: the tab holds the typed text as its content.
  record.content = 'print(2)\n';
  assert.equal(isModified(record), false);
  // Reloaded from disk with a text of the same length.
  model.setValue('print(3)\n');
  assert.equal(isModified(record), true);
  record.content = 'print(3)\n';
  assert.equal(isModified(record), false);
  // A saved text that the editor no longer holds: typed during the write.
  record.content = 'print(0)\n';
  assert.equal(isModified(record), true);
  assert.equal(isModified(record, model.edit([[6, 1, '0']])), false);
  forgetRecord(record);
  assert.equal(isModified(record), false);
});

test('a model that cannot report its edits is compared whole', () => {
  const plain = { text: 'a', getValue() { return this.text; } };
  const record = { content: 'a', model: plain };
  assert.equal(isModified(record), false);
  plain.text = 'ab';
  assert.equal(isModified(record), true);
  assert.equal(isModified({ content: null, model: plain }), false);
});
