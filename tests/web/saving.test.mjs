// Saving, auto-save, outside changes and split view on the page's real markup, with stand-in
// editors and models, a fake disk behind the bridge, mocked timers, and stand-ins for the
// confirm dialog, activity counting and exercise progress.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

register('./fixtures/fake-areas-loader.mjs', import.meta.url);

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { pretendToBeVisual: true });
const { window } = dom;
for (const name of ['document', 'window', 'requestAnimationFrame', 'HTMLElement', 'Node']) globalThis[name] = window[name];
globalThis.ResizeObserver = class { observe() {} };
window.HTMLElement.prototype.scrollIntoView = () => {};
URL.revokeObjectURL = () => {};

// ---- The stand-in areas: every question, count and alert is recorded.
const areas = { calls: [], asked: [], answer: async () => false, confirm: null };
areas.confirm = async (options) => {
  areas.asked.push(options);
  return areas.answer(options);
};
globalThis.__fakeAreas = areas;
const alerts = [];
globalThis.alert = (text) => alerts.push(text);

// ---- The disk behind read_file and write_file. A held write answers only when released.
// Every file has a stamp that changes with each write to it, as the native one does; a read
// handed the current stamp answers no text.
let writesSoFar = 0;
const stamps = new Map();
const disk = new (class extends Map {
  set(p, text) {
    writesSoFar += 1;
    stamps.set(p, `${p}#${writesSoFar}`);
    return super.set(p, text);
  }
})();
const commands = [];
// Reads that answered the file's text.
const textReads = [];
const failing = new Set();
let held = null;
const missing = (p) => {
  if (!disk.has(p)) throw `No such file or directory (os error 2)`;
};
const handlers = {
  read_file: ({ path: p }) => {
    missing(p);
    textReads.push(p);
    return disk.get(p);
  },
  read_file_stamped: ({ path: p, stamp }) => {
    missing(p);
    if (stamp === stamps.get(p)) return { stamp, text: null };
    textReads.push(p);
    return { stamp: stamps.get(p), text: disk.get(p) };
  },
  write_file_stamped: async ({ path: p, content }) => {
    if (held) await held;
    if (failing.has(p)) throw 'No such file or directory (os error 2)';
    disk.set(p, content);
    return stamps.get(p);
  },
};
function holdWrites() {
  let release;
  held = new Promise((resolve) => { release = resolve; });
  return () => { held = null; release(); };
}
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        if (msg.service === 'dialog') return JSON.stringify({ ok: true });
        commands.push([msg.cmd, msg.args.path, msg.args.content]);
        try {
          const handler = handlers[msg.cmd];
          if (!handler) throw `no ${msg.cmd ?? msg.op} here`;
          return JSON.stringify({ ok: (await handler(msg.args)) ?? null });
        } catch (e) {
          return JSON.stringify({ err: String(e) });
        }
      },
    },
  },
};

// ---- Stand-in Monaco: a model tells every editor that shows it about a change of its text.
const editors = [];
function fakeModel(text) {
  return {
    text,
    disposed: false,
    getValue() {
      if (this.disposed) throw new Error('Model is disposed!');
      return this.text;
    },
    setValue(t) {
      this.text = t;
      for (const e of editors) if (e.model === this) e.on.content?.();
    },
    dispose() { this.disposed = true; },
  };
}
function fakeEditor() {
  const on = {};
  const e = {
    model: null, options: {}, on,
    onDidChangeCursorPosition: (f) => { on.cursor = f; },
    onDidChangeModelContent: (f) => { on.content = f; },
    onDidFocusEditorWidget: (f) => { on.focus = f; },
    onKeyDown() {}, onMouseDown() {}, onDidFocusEditorText() {},
    addCommand() {},
    getModel() { return this.model; },
    setModel(m) { this.model = m; },
    getValue() { return this.model?.getValue() ?? ''; },
    saveViewState() { return { at: this.model?.text }; },
    restoreViewState() {},
    updateOptions(o) { Object.assign(this.options, o); },
    focus() {},
    layout() {},
  };
  editors.push(e);
  return e;
}
globalThis.monaco = window.monaco = {
  editor: { create: () => fakeEditor(), defineTheme() {}, setTheme() {}, createModel: (text) => fakeModel(text) },
  KeyMod: { CtrlCmd: 2048 },
  KeyCode: { KeyS: 1, Enter: 2, KeyI: 3, Comma: 4 },
};

const store = await import('../../web/js/store.js');
const editor = await import('../../web/js/editor/editor.js');
const saving = await import('../../web/js/editor/saving.js');
const split = await import('../../web/js/editor/split-view.js');
const explorer = await import('../../web/js/explorer/explorer.js');
const tabDrag = await import('../../web/js/editor/tab-drag.js');
const { fillSteps } = await import('../../web/js/steps.js');
// Activity counting and exercise progress, the areas above the editor that saving asks.
fillSteps({
  countActivity: (counter) => areas.calls.push([counter]),
  flushActivityLog: (trigger) => areas.calls.push(['flushActivityLog', trigger]),
  updateExerciseProgress: (...args) => areas.calls.push(['updateExerciseProgress', ...args]),
});
await editor.initEditor();
tabDrag.initTabDrag();

const byId = (id) => document.getElementById(id);
const filesOf = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const tabsOf = (pane) => [...document.querySelectorAll(`.tabs-container[data-pane="${pane}"] .tab`)];
const tabKeys = (pane) => tabsOf(pane).map((t) => t.dataset.path);
const tabOf = (key, pane = 1) => tabsOf(pane).find((t) => t.dataset.path === key);
const writes = () => commands.filter(([c]) => c === 'write_file_stamped').map(([, p, content]) => [p, content]);
const settle = async () => { for (let i = 0; i < 4; i += 1) await new Promise((r) => setImmediate(r)); };
// The confirm dialog's module loads on first use, through the module hooks' own thread.
async function until(check) {
  const end = Date.now() + 10000;
  while (!check() && Date.now() < end) await new Promise((r) => setImmediate(r));
  assert.ok(check(), 'the condition came');
}

/** Opens a file of the fake disk in a pane as the explorer would, sharing a given model. */
function open(key, { pane = 1, text, model, ...extra } = {}) {
  const content = text ?? disk.get(key) ?? '';
  if (!disk.has(key) && text !== undefined && !extra.isShared) disk.set(key, text);
  filesOf(pane).set(key, { content, model: model ?? editor.createTextModel(content, key), modified: false, viewState: null, ...extra });
  editor.createTab(key, pane);
  editor.switchToFile(key, pane);
  return filesOf(pane).get(key);
}

/** Types into a pane's editor: its model takes the text and every editor showing it hears. */
function type(pane, text) {
  const ed = pane === 2 ? store.editor2 : store.editor;
  ed.model.text = text;
  for (const e of editors) if (e.model === ed.model) e.on.content?.();
}

function setAutoSave(on) {
  store.setSettings({ ...store.settings, autoSave: on });
}

beforeEach(async () => {
  if (store.isSplit) split.closeSplitView(false);
  for (const pane of [2, 1]) for (const key of [...filesOf(pane).keys()]) await editor.closeFile(key, pane, { force: true });
  await settle();
  store.setIsSplit(false);
  store.setActiveEditor(1);
  store.setCurrentExercise(null);
  setAutoSave(false);
  disk.clear();
  commands.length = 0;
  textReads.length = 0;
  failing.clear();
  held = null;
  alerts.length = 0;
  areas.calls.length = 0;
  areas.asked.length = 0;
  areas.answer = async () => false;
});

afterEach(() => settle());

// ---- Auto-save

test('auto-save: a burst writes once a second after the last key; a switch writes first; off writes nothing', async (t) => {
  const cases = [
    {
      name: 'three seconds of typing',
      autoSave: true,
      run: async (tick) => {
        for (let ms = 0; ms < 3000; ms += 200) {
          type(1, `x = ${ms}\n`);
          await tick(200);
        }
        type(1, 'x = done\n');
        await tick(999);
        assert.deepEqual(writes(), [], 'nothing before the second is over');
        await tick(1);
      },
      writes: [['/w/a.py', 'x = done\n']],
    },
    {
      name: 'an edit, then a switch within the second',
      autoSave: true,
      run: async (tick) => {
        type(1, 'edited\n');
        await tick(500);
        editor.switchToFile('/w/b.py');
        await settle();
        assert.equal(store.activeFile, '/w/b.py');
        await tick(2000);
      },
      writes: [['/w/a.py', 'edited\n']],
    },
    {
      name: 'auto-save off',
      autoSave: false,
      run: async (tick) => {
        type(1, 'edited\n');
        await tick(5000);
      },
      writes: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      tt.mock.timers.enable({ apis: ['setTimeout'] });
      const tick = async (ms) => { tt.mock.timers.tick(ms); await settle(); };
      disk.set('/w/a.py', 'x = 0\n');
      disk.set('/w/b.py', 'b\n');
      open('/w/b.py');
      open('/w/a.py');
      commands.length = 0;
      setAutoSave(c.autoSave);
      await c.run(tick);
      assert.deepEqual(writes(), c.writes);
      // Auto-saves are never counted as saves.
      assert.deepEqual(areas.calls, []);
      for (const pane of [2, 1]) for (const key of [...filesOf(pane).keys()]) await editor.closeFile(key, pane, { force: true });
    });
  }
});

test('a failed auto-save says nothing; a failed explicit save alerts; both leave the tab modified', async () => {
  disk.set('/gone/a.py', 'a\n');
  const record = open('/gone/a.py');
  failing.add('/gone/a.py');
  type(1, 'a = 2\n');
  assert.equal(await saving.saveCurrentFile(1, { silent: true }), false);
  assert.deepEqual(alerts, []);
  assert.equal(record.modified, true);

  assert.equal(await saving.saveCurrentFile(1), false);
  assert.deepEqual(alerts, ['ファイルの保存に失敗しました']);
  assert.equal(record.modified, true);
  assert.ok(tabOf('/gone/a.py').classList.contains('modified'));
  // Counted before the write, and the log is sent with the trigger "save".
  assert.deepEqual(areas.calls, [['save'], ['flushActivityLog', 'save']]);

  failing.clear();
  assert.equal(await saving.saveCurrentFile(), true);
  assert.deepEqual([disk.get('/gone/a.py'), record.modified, record.content], ['a = 2\n', false, 'a = 2\n']);
  assert.ok(!tabOf('/gone/a.py').classList.contains('modified'));
});

test('the pane a save takes, shared files, and a key open in both panes', async (t) => {
  await t.test('the pane chosen', async () => {
    disk.set('/w/l.py', 'l');
    disk.set('/w/r.py', 'r');
    open('/w/l.py');
    split.toggleSplitEditor(false);
    split.openFileInSecondEditor('/w/r.py', 'r');
    const cases = [
      // [given pane, active pane, left text, right text, file written]
      [1, 2, 'L1', 'R1', '/w/l.py'],
      [2, 1, 'L2', 'R2', '/w/r.py'],
      [undefined, 2, 'L3', 'R3', '/w/r.py'],
      [undefined, 1, 'L4', 'R4', '/w/l.py'],
      [new window.MouseEvent('click'), 1, 'L5', 'R5', '/w/l.py'],
    ];
    for (const [given, active, left, right, written] of cases) {
      store.openFiles.get('/w/l.py').model.text = left;
      store.openFiles2.get('/w/r.py').model.text = right;
      store.setActiveEditor(active);
      commands.length = 0;
      await saving.saveCurrentFile(given);
      assert.deepEqual(writes(), [[written, written === '/w/l.py' ? left : right]], `pane ${given} with ${active} active`);
    }
    // Pane 2 asked for without a split, or a left pane without a file in split view.
    split.closeSplitView(false);
    commands.length = 0;
    await saving.saveCurrentFile(2);
    assert.deepEqual(writes().map(([p]) => p), ['/w/l.py']);
  });

  await t.test('shared files go to the shared folder only, and never when read-only', async () => {
    const saved = [];
    let answer = true;
    fillSteps({ saveSharedFile: async (p, text) => { saved.push([p, text]); return answer; } });
    try {
      const ro = open('shared://team/ro.py', { text: 'r', isShared: true, sharedPath: 'team/ro.py', readOnly: true });
      ro.model.text = 'r2';
      assert.equal(await saving.saveCurrentFile(1), false);
      assert.deepEqual([saved, commands, areas.calls], [[], [], []]);

      const rw = open('shared://team/rw.py', { text: 'w', isShared: true, sharedPath: 'team/rw.py', readOnly: false });
      type(1, 'w2');
      answer = false;
      assert.equal(await saving.saveCurrentFile(1), false);
      assert.equal(rw.modified, true);
      answer = true;
      assert.equal(await saving.saveCurrentFile(1), true);
      assert.deepEqual(saved, [['team/rw.py', 'w2'], ['team/rw.py', 'w2']]);
      assert.deepEqual([rw.content, rw.modified, commands, areas.calls], ['w2', false, [], []]);
    } finally {
      fillSteps({ saveSharedFile: null });
    }
  });

  await t.test('a save of a key open in both panes clears the mark in both', async () => {
    disk.set('/w/both.py', 'b');
    const left = open('/w/both.py');
    split.toggleSplitEditor(true);
    const right = store.openFiles2.get('/w/both.py');
    type(2, 'b2');
    assert.deepEqual([left.modified, right.modified], [true, true]);
    await saving.saveCurrentFile(2);
    assert.deepEqual([left.modified, right.modified, left.content, right.content], [false, false, 'b2', 'b2']);
    assert.ok(!tabOf('/w/both.py', 1).classList.contains('modified'));
    assert.ok(!tabOf('/w/both.py', 2).classList.contains('modified'));
  });
});

// ---- One row per fault that lost typed text or an outside change

test('edits are never lost: disk, writes, panes, splits', async (t) => {
  await t.test('auto-save leaves a file changed outside before its timer alone, and asks once', async (tt) => {
    tt.mock.timers.enable({ apis: ['setTimeout'] });
    setAutoSave(true);
    disk.set('/w/o.py', 'mine\n');
    const record = open('/w/o.py');
    type(1, 'mine, edited\n');
    disk.set('/w/o.py', 'theirs\n');
    tt.mock.timers.tick(1000);
    await settle();
    assert.equal(disk.get('/w/o.py'), 'theirs\n');
    assert.deepEqual(writes(), []);
    assert.equal(record.modified, true);
    await until(() => areas.asked.length === 1);
    // More typing with the question declined: no write, no second question for the same text.
    type(1, 'mine, edited more\n');
    tt.mock.timers.tick(1000);
    await settle();
    assert.deepEqual([writes(), areas.asked.length, disk.get('/w/o.py')], [[], 1, 'theirs\n']);
    // Ctrl+S stays a plain write.
    await saving.saveCurrentFile(1);
    assert.equal(disk.get('/w/o.py'), 'mine, edited more\n');
  });

  await t.test('a key typed while the write is pending stays modified and is saved next', async (tt) => {
    tt.mock.timers.enable({ apis: ['setTimeout'] });
    setAutoSave(true);
    disk.set('/w/p.py', 'a');
    const record = open('/w/p.py');
    type(1, 'ab');
    const release = holdWrites();
    const saved = saving.saveCurrentFile(1);
    await settle();
    type(1, 'abc');
    release();
    assert.equal(await saved, true);
    assert.deepEqual([record.content, record.modified], ['ab', true]);
    assert.ok(tabOf('/w/p.py').classList.contains('modified'));
    tt.mock.timers.tick(1000);
    await settle();
    assert.deepEqual([disk.get('/w/p.py'), record.modified], ['abc', false]);
  });

  await t.test('a file open only in the right pane is checked too', async () => {
    disk.set('/w/l.py', 'l');
    disk.set('/w/r.py', 'r');
    open('/w/l.py');
    split.toggleSplitEditor(false);
    split.openFileInSecondEditor('/w/r.py', 'r');
    const right = store.openFiles2.get('/w/r.py');
    disk.set('/w/r.py', 'r from outside');
    await explorer.checkExternalChanges();
    assert.deepEqual([right.content, right.model.text, right.modified, areas.asked.length], ['r from outside', 'r from outside', false, 0]);
  });

  await t.test('splitting a modified file shows it modified on the right', async () => {
    disk.set('/w/m.py', 'm');
    const left = open('/w/m.py');
    type(1, 'm edited');
    split.toggleSplitEditor();
    const right = store.openFiles2.get('/w/m.py');
    assert.deepEqual([right.content, right.modified, right.model === left.model], ['m', true, true]);
    assert.ok(tabOf('/w/m.py', 2).classList.contains('modified'));
    // The left tab closes without a question (the right one keeps the text), the right one asks.
    await editor.closeFile('/w/m.py', 1);
    assert.equal(store.openFiles2.get('/w/m.py'), undefined, 'the split ended and merged it back');
    assert.equal(store.openFiles.get('/w/m.py').modified, true);
    assert.equal(store.openFiles.get('/w/m.py').model.text, 'm edited');
  });

  await t.test('splitting a read-only shared file keeps it read-only and shared on the right', async () => {
    open('shared://team/s.py', { text: 's', isShared: true, sharedPath: 'team/s.py', readOnly: true });
    split.toggleSplitEditor();
    const right = store.openFiles2.get('shared://team/s.py');
    assert.deepEqual([right.isShared, right.sharedPath, right.readOnly], [true, 'team/s.py', true]);
    assert.equal(store.editor2.options.readOnly, true);
    assert.ok(tabOf('shared://team/s.py', 2).classList.contains('shared-tab'));
    assert.equal(await saving.saveCurrentFile(2), false);
    assert.deepEqual(commands, []);
  });

  await t.test('the split button while split merges the right tabs back', async () => {
    disk.set('/w/l.py', 'l');
    disk.set('/w/r.py', 'r');
    open('/w/l.py');
    split.toggleSplitEditor(false);
    split.openFileInSecondEditor('/w/r.py', 'r');
    type(2, 'r edited');
    const model = store.openFiles2.get('/w/r.py').model;
    split.toggleSplitEditor();
    assert.equal(store.isSplit, false);
    assert.deepEqual(tabKeys(1), ['/w/l.py', '/w/r.py']);
    assert.deepEqual(tabKeys(2), []);
    const merged = store.openFiles.get('/w/r.py');
    assert.deepEqual([merged.model === model, model.disposed, merged.modified, store.activeFile], [true, false, true, '/w/r.py']);
    assert.ok(byId('split-editor-container').classList.contains('hidden'));
  });

  await t.test('a record dropped when a split ends without merging gives back only a model no one holds', async () => {
    disk.set('/w/l.py', 'l');
    const left = open('/w/l.py');
    split.toggleSplitEditor(false);
    split.openFileInSecondEditor('/w/x.py', 'x');
    const alone = store.openFiles2.get('/w/x.py').model;
    split.closeSplitView(false);
    assert.equal(alone.disposed, true);
    split.toggleSplitEditor(true);
    assert.equal(store.openFiles2.get('/w/l.py').model, left.model);
    split.closeSplitView(false);
    assert.deepEqual([left.model.disposed, store.editor.getModel() === left.model], [false, true]);
  });

  await t.test('exercise 1 is marked by exercise_1.py, not by exercise_12.py or the right pane', async (tt) => {
    tt.mock.timers.enable({ apis: ['setTimeout'] });
    store.setCurrentExercise({ id: 1 });
    for (const [key, pane, marked] of [
      ['/w/exercise_12.py', 1, false],
      ['/w/exercise_1b.py', 1, false],
      ['/w/exercise_1.py', 2, false],
      ['/w/exercise_1.py', 1, true],
      ['/w/lessons/exercise_1_draft.py', 1, true],
    ]) {
      areas.calls.length = 0;
      if (pane === 2) {
        open('/w/other.py', { text: 'o' });
        split.toggleSplitEditor(false);
        split.openFileInSecondEditor(key, 'print()');
      } else {
        open(key, { text: 'print()' });
      }
      type(pane, 'print(1)');
      tt.mock.timers.tick(999);
      assert.deepEqual(areas.calls, []);
      tt.mock.timers.tick(1);
      assert.deepEqual(areas.calls, marked ? [['updateExerciseProgress', 1, 'in_progress', 'print(1)']] : [], `${key} in pane ${pane}`);
      if (store.isSplit) split.closeSplitView(false);
      for (const k of [...store.openFiles.keys()]) await editor.closeFile(k, 1, { force: true });
    }
  });

  await t.test('two overlapping checks ask one question', async () => {
    disk.set('/w/q.py', 'q');
    const record = open('/w/q.py');
    type(1, 'q edited');
    disk.set('/w/q.py', 'q outside');
    let answer;
    areas.answer = () => new Promise((resolve) => { answer = resolve; });
    const first = saving.checkExternalChanges();
    await until(() => areas.asked.length === 1);
    // The focus comes back while the question is open (and again from its own dialog).
    const second = saving.checkExternalChanges();
    answer(false);
    await Promise.all([first, second]);
    assert.equal(areas.asked.length, 1);
    assert.deepEqual([record.modified, record.model.text], [true, 'q edited']);
    // A later check asks again.
    areas.answer = async () => false;
    await saving.checkExternalChanges();
    assert.equal(areas.asked.length, 2);
  });
});

test('outside changes: unedited tabs reload unasked, edited ones ask, vanished files keep their text', async () => {
  disk.set('/w/u.py', 'u');
  disk.set('/w/e.py', 'e');
  disk.set('/w/v.py', 'v');
  const unedited = open('/w/u.py');
  const vanished = open('/w/v.py');
  const edited = open('/w/e.py');
  type(1, 'e mine');
  disk.set('/w/u.py', 'u new');
  disk.set('/w/e.py', 'e new');
  disk.delete('/w/v.py');

  await saving.checkExternalChanges();
  assert.deepEqual([unedited.content, unedited.model.text, unedited.modified], ['u new', 'u new', false]);
  assert.deepEqual([vanished.content, vanished.model.text, store.openFiles.has('/w/v.py')], ['v', 'v', true]);
  assert.deepEqual(areas.asked, [{
    title: '外部変更検出',
    message: '"e.py" は外部で変更されました。\n再読み込みしますか？（ローカルの変更は失われます）',
    confirmText: '再読み込み',
    cancelText: 'キャンセル',
    type: 'warning',
  }]);
  assert.deepEqual([edited.model.text, edited.modified], ['e mine', true]);

  areas.answer = async () => true;
  await saving.checkExternalChanges();
  assert.deepEqual([edited.content, edited.model.text, edited.modified], ['e new', 'e new', false]);
  assert.ok(!tabOf('/w/e.py').classList.contains('modified'));
  assert.equal(areas.asked.length, 2);
  assert.deepEqual(writes(), []);
});

test('checks read no text of a file unchanged since it was opened, saved or last read', async () => {
  const key = '/w/data.csv';
  disk.set(key, 'a,b\n1,2\n');
  await explorer.openFile(key);
  const steps = [
    ['after opening', async () => {}, []],
    ['after a save', async () => { type(1, 'a,b\n1,3\n'); await saving.saveCurrentFile(1); }, []],
    ['after a change outside', async () => disk.set(key, 'a,b\n9,9\n'), [key]],
    ['after that read', async () => {}, []],
  ];
  for (const [when, step, read] of steps) {
    await step();
    textReads.length = 0;
    await saving.checkExternalChanges();
    assert.deepEqual(textReads, read, when);
  }
  assert.equal(store.editor.getValue(), 'a,b\n9,9\n', 'the outside change reached the unedited tab');
  assert.equal(filesOf(1).get(key).modified, false);

  // A tab that came without a stamp (opened elsewhere) is read once, then no more.
  open('/w/other.py', { text: 'print(1)\n' });
  textReads.length = 0;
  await saving.checkExternalChanges();
  await saving.checkExternalChanges();
  assert.deepEqual(textReads, ['/w/other.py']);
});

test('a modified file open in both panes closes in one unasked and stays modified in the other', async () => {
  for (const k of ['/w/a.py', '/w/b.py', '/w/c.py']) disk.set(k, k);
  open('/w/c.py');
  open('/w/a.py');
  split.toggleSplitEditor(true);
  split.openFileInSecondEditor('/w/b.py', '/w/b.py');
  // Edited on the left while the right pane shows another tab.
  editor.switchToFile('/w/a.py', 1);
  type(1, 'a edited');
  const right = store.openFiles2.get('/w/a.py');
  assert.equal(right.modified, true);
  assert.equal(await editor.closeFile('/w/a.py', 1), true);
  assert.ok(tabOf('/w/a.py', 2).classList.contains('modified'));
  // Its next check does not reload the edits away unasked.
  disk.set('/w/a.py', 'a outside');
  await saving.checkExternalChanges();
  assert.equal(right.model.text, 'a edited');
  assert.equal(areas.asked.length, 1);
});

// ---- Moving tabs and tab dragging

test('moving tabs between panes: last right tab ends the split, one tab per key, the right active kept on merge', async () => {
  for (const k of ['/w/a.py', '/w/b.py']) disk.set(k, k);
  open('/w/a.py');
  open('/w/b.py');
  split.toggleSplitEditor(true);
  assert.deepEqual([tabKeys(1), tabKeys(2)], [['/w/a.py', '/w/b.py'], ['/w/b.py']]);
  // A key in both panes moved: one tab, in the target.
  split.moveTabToPane('/w/b.py', 1, 2);
  assert.deepEqual([tabKeys(1), tabKeys(2), store.activeFile, store.activeFile2], [['/w/a.py'], ['/w/b.py'], '/w/a.py', '/w/b.py']);
  split.moveTabToPane('/w/a.py', 1, 2);
  // The left pane emptied: the right one merged back, its active tab kept active.
  assert.deepEqual([store.isSplit, tabKeys(1), store.activeFile], [false, ['/w/b.py', '/w/a.py'], '/w/a.py']);

  split.toggleSplitEditor(false);
  split.openFileInSecondEditor('/w/c.py', 'c');
  split.moveTabToPane('/w/c.py', 2, 1);
  assert.deepEqual([store.isSplit, tabKeys(1), tabKeys(2), store.activeFile], [false, ['/w/b.py', '/w/a.py', '/w/c.py'], [], '/w/c.py']);
  assert.equal(store.openFiles.get('/w/c.py').viewState, null);
});

test('tab dragging: reorder, split on the right edge, a vertical move is a click, and every end puts the frames back', async () => {
  for (const k of ['/w/a.py', '/w/b.py', '/w/c.py']) disk.set(k, k);
  open('/w/a.py');
  open('/w/b.py');
  open('/w/c.py');
  // Geometry: the left pane 0..1000 wide, tabs 100 px each in its header.
  const rect = (left, right, topY = 0, bottom = 600) => () => ({ left, right, top: topY, bottom, width: right - left, height: bottom - topY });
  byId('editor-pane-1').getBoundingClientRect = rect(0, 1000);
  const placeTabs = () => tabsOf(1).forEach((tab, i) => { tab.getBoundingClientRect = rect(i * 100, i * 100 + 100, 0, 35); });
  placeTabs();
  const frame = byId('browser-viewer-1').querySelector('iframe');
  frame.style.pointerEvents = 'auto';
  const mouse = (type, target, x, y, buttons = 1) => target.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons }));

  // Drag c before a.
  mouse('mousedown', tabOf('/w/c.py'), 250, 10);
  mouse('mousemove', document, 245, 10);
  assert.equal(document.querySelector('.drag-ghost'), null, 'five pixels do not start a drag');
  mouse('mousemove', document, 20, 12);
  assert.ok(tabOf('/w/c.py').classList.contains('dragging'));
  assert.equal(frame.style.pointerEvents, 'none');
  const ghost = document.querySelector('.tab.drag-ghost');
  assert.deepEqual([ghost.style.left, ghost.style.top, ghost.classList.contains('active')], ['-30px', '-3px', false]);
  assert.ok(tabOf('/w/a.py').classList.contains('drag-over-left'));
  mouse('mouseup', document, 20, 12, 0);
  tabOf('/w/c.py').click();
  assert.equal(store.activeFile, '/w/c.py', 'the click after the drop switches nothing (c was active)');
  assert.deepEqual(tabKeys(1), ['/w/c.py', '/w/a.py', '/w/b.py']);
  assert.deepEqual([...store.openFiles.keys()], ['/w/a.py', '/w/b.py', '/w/c.py'], 'the maps keep their order');
  assert.deepEqual([frame.style.pointerEvents, document.querySelector('.drag-ghost'), document.querySelectorAll('.drag-over-left').length], ['auto', null, 0]);
  await new Promise((r) => setTimeout(r, 20));

  // A long vertical move is a click.
  placeTabs();
  mouse('mousedown', tabOf('/w/b.py'), 250, 10);
  mouse('mousemove', document, 252, 400);
  mouse('mouseup', document, 252, 400, 0);
  assert.equal(document.querySelector('.drag-ghost'), null);
  tabOf('/w/b.py').click();
  assert.equal(store.activeFile, '/w/b.py');

  // Each way a drag can end without a release restores everything and drops nothing.
  for (const end of [
    () => window.dispatchEvent(new window.FocusEvent('blur')),
    () => document.dispatchEvent(new window.Event('pointercancel', { bubbles: true })),
    () => document.documentElement.dispatchEvent(new window.MouseEvent('mouseleave')),
    () => mouse('mousemove', document, 900, 300, 0),
  ]) {
    placeTabs();
    mouse('mousedown', tabOf('/w/b.py'), 150, 10);
    mouse('mousemove', document, 950, 300);
    assert.ok(byId('editor-pane-1').classList.contains('split-drop-right'));
    end();
    assert.deepEqual([frame.style.pointerEvents, document.querySelector('.drag-ghost'), document.querySelector('.split-drop-right'), tabOf('/w/b.py').classList.contains('dragging')], ['auto', null, null, false]);
    mouse('mouseup', document, 950, 300, 0);
    assert.equal(store.isSplit, false);
  }

  // Dropped on the right edge: split, with the tab active on the right.
  placeTabs();
  mouse('mousedown', tabOf('/w/a.py'), 150, 10);
  mouse('mousemove', document, 950, 300);
  mouse('mouseup', document, 950, 300, 0);
  assert.deepEqual([store.isSplit, tabKeys(1), tabKeys(2), store.activeFile2, store.activeEditor], [true, ['/w/c.py', '/w/b.py'], ['/w/a.py'], '/w/a.py', 2]);
});

test('the only tab dropped on the right edge neither splits nor moves', () => {
  disk.set('/w/a.py', 'a');
  open('/w/a.py');
  byId('editor-pane-1').getBoundingClientRect = () => ({ left: 0, right: 1000, top: 0, bottom: 600, width: 1000, height: 600 });
  tabOf('/w/a.py').getBoundingClientRect = () => ({ left: 0, right: 100, top: 0, bottom: 35, width: 100, height: 35 });
  const mouse = (type, target, x, y, buttons = 1) => target.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons }));
  mouse('mousedown', tabOf('/w/a.py'), 50, 10);
  mouse('mousemove', document, 950, 300);
  mouse('mouseup', document, 950, 300, 0);
  assert.deepEqual([store.isSplit, tabKeys(1)], [false, ['/w/a.py']]);
});
