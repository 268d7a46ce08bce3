// The registry of named steps by which a lower area reaches a higher one.
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { callOn, declareSteps, fillSteps } from '../../web/js/steps.js';

test('a step runs what fills it, else its fallback, else nothing; one fill serves every declaration', () => {
  const editor = declareSteps({ stepsTestSave: null, stepsTestShared: async () => false });
  const explorer = declareSteps({ stepsTestSave: null });
  assert.equal(editor.stepsTestSave(), undefined);
  fillSteps({ stepsTestSave: (a, b) => `saved ${a} ${b}` });
  assert.equal(editor.stepsTestSave(1, 2), 'saved 1 2');
  assert.equal(explorer.stepsTestSave(3, 4), 'saved 3 4');
  // Looked up at each call: a later fill replaces the earlier one, and emptying it brings the fallback back.
  fillSteps({ stepsTestShared: async () => true });
  fillSteps({ stepsTestSave: null, stepsTestShared: 'not a function' });
  assert.equal(editor.stepsTestSave(), undefined);
  return editor.stepsTestShared().then((v) => assert.equal(v, false));
});

test('a step that throws or rejects is logged once and answers undefined; the caller goes on', async () => {
  const warn = mock.method(console, 'warn', () => {});
  try {
    const up = declareSteps({ stepsTestThrows: null, stepsTestRejects: null });
    fillSteps({
      stepsTestThrows: () => { throw new Error('boom'); },
      stepsTestRejects: async () => { throw new Error('later'); },
    });
    const cases = [
      ['stepsTestThrows', () => up.stepsTestThrows()],
      ['stepsTestRejects', () => up.stepsTestRejects()],
      ['missingExport', () => callOn({ other: () => 1 }, 'missingExport')],
      ['thrownExport', () => callOn({ thrownExport: () => { throw new Error('x'); } }, 'thrownExport')],
    ];
    for (const [name, call] of cases) {
      warn.mock.resetCalls();
      assert.equal(await call(), undefined, name);
      const expected = name === 'missingExport' ? 0 : 1;
      assert.equal(warn.mock.callCount(), expected, name);
      if (expected) assert.equal(warn.mock.calls[0].arguments[0], `${name} failed:`);
    }
  } finally {
    warn.mock.restore();
    fillSteps({ stepsTestThrows: null, stepsTestRejects: null });
  }
});
