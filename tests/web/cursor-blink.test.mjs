// The editor's cursor stops blinking after a quiet while and blinks again at the next activity,
// leaving any cursor style set by someone else alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { restCursorBlinking } from '../../web/js/editor/cursor-blink.js';

// A Monaco editor as far as the rest needs one: raw options, and the three activity events.
function fakeEditor(options = {}) {
  const listeners = { key: [], mouse: [], focus: [] };
  const on = (kind) => (fn) => {
    listeners[kind].push(fn);
    return { dispose: () => listeners[kind].splice(listeners[kind].indexOf(fn), 1) };
  };
  const editor = {
    raw: { ...options },
    updates: [],
    getRawOptions: () => editor.raw,
    updateOptions: (o) => { editor.updates.push(o.cursorBlinking); Object.assign(editor.raw, o); },
    onKeyDown: on('key'),
    onMouseDown: on('mouse'),
    onDidFocusEditorText: on('focus'),
    fire: (kind) => listeners[kind].forEach((fn) => fn({})),
    listening: () => Object.values(listeners).reduce((n, l) => n + l.length, 0),
  };
  return editor;
}

// Timers that run only when the test says so.
function fakeClock() {
  let next = 1;
  const pending = new Map();
  return {
    schedule: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    cancel: (id) => pending.delete(id),
    pending,
    elapse() {
      const due = [...pending];
      pending.clear();
      for (const [, t] of due) t.fn();
    },
  };
}

test('rests after the quiet time, blinks again at each kind of activity', () => {
  for (const kind of ['key', 'mouse', 'focus']) {
    const editor = fakeEditor();
    const clock = fakeClock();
    const rest = restCursorBlinking(editor, { ...clock, timeoutMs: 10000 });
    assert.equal(clock.pending.size, 0, 'no timer before the editor is used');
    editor.fire('focus');
    assert.deepEqual([...clock.pending.values()].map((t) => t.ms), [10000], 'one timer from the focus');
    clock.elapse();
    assert.equal(editor.raw.cursorBlinking, 'solid');
    assert.equal(rest.rested, true);
    editor.fire(kind);
    assert.equal(editor.raw.cursorBlinking, 'blink', kind);
    assert.equal(clock.pending.size, 1, `${kind}: the quiet time starts again`);
    clock.elapse();
    assert.equal(editor.raw.cursorBlinking, 'solid', `${kind}: and rests again`);
  }
});

test('activity before the quiet time is over keeps one timer and changes no option', () => {
  const editor = fakeEditor();
  const clock = fakeClock();
  restCursorBlinking(editor, clock);
  editor.fire('focus');
  for (let i = 0; i < 50; i += 1) editor.fire('key');
  assert.equal(clock.pending.size, 1);
  assert.deepEqual(editor.updates, []);
});

test('a cursor style chosen elsewhere is never changed', () => {
  const cases = [
    ['solid from the start', { cursorBlinking: 'solid' }, () => {}],
    ['smooth from the start', { cursorBlinking: 'smooth' }, () => {}],
    // set while blinking: the rest finds it and leaves it, the next key does not undo it
    ['solid set later', {}, (editor) => { editor.raw.cursorBlinking = 'solid'; }],
  ];
  for (const [what, options, meanwhile] of cases) {
    const editor = fakeEditor(options);
    const clock = fakeClock();
    restCursorBlinking(editor, clock);
    editor.fire('focus');
    meanwhile(editor);
    clock.elapse();
    editor.fire('key');
    clock.elapse();
    assert.deepEqual(editor.updates, [], what);
  }
});

test('a style set while rested stays after the next key', () => {
  const editor = fakeEditor();
  const clock = fakeClock();
  restCursorBlinking(editor, clock);
  editor.fire('focus');
  clock.elapse();
  editor.raw.cursorBlinking = 'phase';
  editor.fire('key');
  assert.equal(editor.raw.cursorBlinking, 'phase');
});

test('dispose stops the timer and the listeners', () => {
  const editor = fakeEditor();
  const clock = fakeClock();
  const rest = restCursorBlinking(editor, clock);
  editor.fire('key');
  rest.dispose();
  assert.equal(clock.pending.size, 0);
  assert.equal(editor.listening(), 0);
});
