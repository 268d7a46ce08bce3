// The explorer's rules without the page: proposals, selections in name fields, targets of new
// items and drops, re-keying, the missing-folder test, the tree's depth and order, the search.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as rules from '../../web/js/explorer/explorer-rules.js';

/** A fake `file_exists` over a set of names. */
const freeAmong = (taken) => async (name) => !taken.has(name);

test('proposals skip names that are taken', async () => {
  const cases = [
    [rules.newFileNames(), ['untitled.py', 'untitled_1.py'], 'untitled_2.py'],
    [rules.newFolderNames(), ['新しいフォルダ'], '新しいフォルダ_1'],
    [rules.copyNames('x.py', false), ['x_copy.py'], 'x_copy_1.py'],
    [rules.copyNames('lib.d', true), [], 'lib.d_copy'],
    [rules.copyNames('.env', false), [], '.env_copy'],
    [rules.uploadNames('report.pdf'), ['report.pdf', 'report (1).pdf'], 'report (2).pdf'],
    [rules.uploadNames('.env'), ['.env'], '.env (1)'],
    [rules.uploadNames('Makefile'), ['Makefile'], 'Makefile (1)'],
  ];
  for (const [names, taken, expected] of cases) {
    assert.equal(await rules.firstFree(names, freeAmong(new Set(taken))), expected);
  }
});

test('an upload with every name taken ends at the 999th, and a failing check counts as free', async () => {
  assert.equal(await rules.firstFree(rules.uploadNames('a.txt'), async () => false), 'a (999).txt');
  assert.equal(await rules.firstFree(rules.newFileNames(), async () => { throw 'denied'; }), 'untitled.py');
});

test('the inline field selects a file stem, else the whole name', () => {
  const cases = [
    ['untitled.py', false, [0, 8]],
    ['archive.tar.gz', false, [0, 11]],
    ['.env', false, [0, 4]],
    ['Makefile', false, [0, 8]],
    ['新しいフォルダ', true, [0, 7]],
    ['v1.2', true, [0, 4]],
  ];
  for (const [name, isFolder, range] of cases) assert.deepEqual(rules.inlineSelection(name, isFolder), range, name);
});

test('names that are no name are refused before any command', () => {
  for (const bad of ['.', '..', 'a/b', '/']) assert.equal(rules.nameProblem(bad), `「${bad}」は名前に使えません`);
  for (const good of ['a', '..a', 'a\\b', '.env']) assert.equal(rules.nameProblem(good), null);
});

test('the target of a new item: selected folder, the selected file\'s folder, else the work folder', async () => {
  const dirname = async (p) => p.slice(0, p.lastIndexOf('/'));
  const base = { selectedFolder: null, lastSelected: null, lastIsFile: false, selected: new Set(), workFolder: '/w' };
  const cases = [
    [{ selectedFolder: '/w/lib' }, '/w/lib'],
    [{ lastSelected: '/w/lib/a.py', lastIsFile: true, selected: new Set(['/w/lib/a.py']) }, '/w/lib'],
    [{ lastSelected: '/w/lib/a.py', lastIsFile: true, selected: new Set() }, '/w'],
    [{}, '/w'],
  ];
  for (const [state, expected] of cases) assert.equal(await rules.targetFolder({ ...base, ...state }, dirname), expected);
  const failing = async () => { throw 'no'; };
  assert.equal(await rules.targetFolder({ ...base, lastSelected: '/w/a.py', lastIsFile: true, selected: new Set(['/w/a.py']) }, failing), '/w');
});

test('drop targets from row extents, the pointer and open or closed folders', () => {
  // Rows 22 px high from y = 0: lib (closed), lib/x.py (inside the closed lib: no room),
  // src (open), src/a.py, b.py.
  const rows = [
    { path: '/w/lib', isFolder: true, open: false, top: 0, bottom: 22, parent: '/w' },
    { path: '/w/lib/x.py', isFolder: false, open: false, top: 22, bottom: 22, parent: '/w/lib' },
    { path: '/w/src', isFolder: true, open: true, top: 22, bottom: 44, parent: '/w' },
    { path: '/w/src/a.py', isFolder: false, open: false, top: 44, bottom: 66, parent: '/w/src' },
    { path: '/w/b.py', isFolder: false, open: false, top: 66, bottom: 88, parent: '/w' },
  ];
  const file = { path: '/w/b.py', isFolder: false };
  const cases = [
    [2, file, 'above', '/w'],
    [11, file, 'folder', '/w/lib'],
    [20, file, 'below', '/w'], // lower third of a closed folder: its parent
    [42, file, 'folder', '/w/src'], // lower third of an open folder: the folder
    [46, file, 'above', '/w/src'],
    [60, file, 'below', '/w/src'],
    [80, file, null, '/w'], // over the dragged row itself: skipped, the work folder
    [200, file, null, '/w'],
    [50, { path: '/w/src', isFolder: true }, null, '/w'], // rows inside a dragged folder are skipped
  ];
  for (const [y, dragged, kind, folder] of cases) {
    const target = rules.dropTarget(rows, y, true, dragged, '/w');
    assert.deepEqual([target.kind, target.folder], [kind, folder], `y ${y}`);
  }
  assert.equal(rules.dropTarget(rows, 11, false, file, '/w'), null);
});

test('a drop onto itself, a descendant or its own folder moves nothing', () => {
  const cases = [
    ['/w/a', '/w/a', false],
    ['/w/a', '/w/a/sub', false],
    ['/w/a/x.py', '/w/a', false],
    ['/w/a', '/w/ab', true],
    ['/w/a/x.py', '/w', true],
    ['/w/a', null, false],
  ];
  for (const [item, target, moves] of cases) assert.equal(rules.movesItem(item, target), moves, `${item} -> ${target}`);
});

test('re-keying moves a file, everything below a folder, and leaves a sibling with a longer name', () => {
  const pane1 = new Map([['/w/a/x.py', 1], ['/w/ab/y.py', 2], ['/w/a', 3], ['/w/a/deep/z.py', 4], ['browser:https://x', 5]]);
  const pane2 = new Map([['/w/a/x.py', 6]]);
  const moves1 = rules.rekeyRecords(pane1, '/w/a', '/w/b');
  const moves2 = rules.rekeyRecords(pane2, '/w/a', '/w/b');
  assert.deepEqual([...pane1.keys()], ['/w/b/x.py', '/w/ab/y.py', '/w/b', '/w/b/deep/z.py', 'browser:https://x']);
  assert.deepEqual([...pane1.values()], [1, 2, 3, 4, 5]);
  assert.deepEqual(moves1.map(([, to]) => to), ['/w/b/x.py', '/w/b', '/w/b/deep/z.py']);
  assert.deepEqual(moves2, [['/w/a/x.py', '/w/b/x.py']]);
  const file = new Map([['/w/t.py', 1]]);
  assert.deepEqual(rules.rekeyRecords(file, '/w/t.py', '/w/u.py'), [['/w/t.py', '/w/u.py']]);
  assert.deepEqual(rules.rekeyRecords(file, '/w/t', '/w/v'), []);
});

test('a missing folder is told by the error code with its parenthesis or the command\'s word', () => {
  const cases = [
    ['No such file or directory (os error 2)', true],
    ['The system cannot find the path specified. (os error 3)', true],
    ['フォルダが見つかりません', true],
    ['Not a directory (os error 20)', false],
    ['Broken pipe (os error 32)', false],
    ['', false],
  ];
  for (const [text, missing] of cases) assert.equal(rules.isMissingPathError(text), missing, text);
});

test('rows: folders first, then files, by the locale; dot names, .venv and __pycache__ hidden', () => {
  const nodes = ['b.py', 'A.py', '_init.py', '.env'].map((name) => ({ name, path: `/w/${name}` }))
    .concat(['Zeta', 'lib', '__pycache__', '.venv'].map((name) => ({ name, path: `/w/${name}`, children: [] })));
  assert.deepEqual(rules.sortNodes(nodes).map((n) => n.name), ['lib', 'Zeta', '_init.py', 'A.py', 'b.py']);
});

/** A search whose native answer is `answer` (a list of files, or a function of the query). */
function fakeSearch(answer, { delays = {} } = {}) {
  return rules.createSearch({
    searchFolder: async (_folder, query) => {
      if (delays[query]) await new Promise((r) => setTimeout(r, delays[query]));
      return typeof answer === 'function' ? answer(query) : answer;
    },
  });
}

const lines = (from, n, text = (i) => `hit ${i}`) => Array.from({ length: n }, (_, i) => ({ line: from + i, text: text(from + i) }));

test('search: short queries, no folder, nothing found, hit texts trimmed and kept as text', async () => {
  const search = fakeSearch((query) => (query === 'Print(' ? [
    { name: 'a.py', path: '/w/a.py', count: 1, lines: [{ line: 2, text: 'print(x)' }] },
    { name: 'B.PY', path: '/w/B.PY', count: 1, lines: [{ line: 1, text: '  PRINT(y)  \r' }] },
    { name: 'e.html', path: '/w/e.html', count: 1, lines: [{ line: 1, text: '<script>print(1)</script>' }] },
  ] : []));
  assert.deepEqual(await search('a', '/w'), { status: '2文字以上入力してください' });
  assert.deepEqual(await search('ab', ''), { status: '作業フォルダを設定してください' });
  const { hits, total } = await search('Print(', '/w');
  assert.equal(total, 3);
  assert.deepEqual(hits.map((h) => [h.path, h.filename, h.line, h.text]), [
    ['/w/a.py', 'a.py', 2, 'print(x)'], ['/w/B.PY', 'B.PY', 1, 'PRINT(y)'], ['/w/e.html', 'e.html', 1, '<script>print(1)</script>'],
  ]);
  assert.deepEqual(rules.highlightParts('a print(x) Print(', 'Print('), [
    { text: 'a ', mark: false }, { text: 'print(', mark: true }, { text: 'x) ', mark: false }, { text: 'Print(', mark: true },
  ]);
  assert.deepEqual(await search('nothing here', '/w'), { status: '結果が見つかりませんでした' });
});

test('search: a line of repeated hits marks only the first ones and keeps every character', () => {
  const line = `…${'ab needle '.repeat(40)}…`;
  const parts = rules.highlightParts(line, 'NEEDLE');
  assert.equal(parts.filter((p) => p.mark).length, rules.SEARCH_MARKS);
  assert.equal(parts.map((p) => p.text).join(''), line);
  assert.ok(parts.slice(0, -1).every((p, i) => p.mark !== parts[i + 1].mark), 'no two plain parts in a row');
});

test('search: 250 hits show 100 in tree order and the remainder line', async () => {
  const cases = [
    // one file: the native side lists at most 100 of its lines but counts them all
    { files: [{ name: 'many.txt', path: '/w/many.txt', count: 250, lines: lines(1, 100) }], last: ['/w/many.txt', 100] },
    // two files: the first one's 60, then 40 of the second's
    {
      files: [
        { name: 'a.txt', path: '/w/a.txt', count: 60, lines: lines(1, 60) },
        { name: 'b.txt', path: '/w/b.txt', count: 190, lines: lines(1, 100) },
      ],
      last: ['/w/b.txt', 40],
    },
  ];
  for (const { files, last } of cases) {
    const { hits, total } = await fakeSearch(files)('hit', '/w');
    assert.equal(hits.length, 100);
    assert.equal(total, 250);
    assert.deepEqual([hits[99].path, hits[99].line], last);
    assert.equal(rules.remainderText(total), '他 150 件...');
  }
  assert.equal(rules.remainderText(100), null);
});

test('search: an older search still running answers nothing once a newer one started', async () => {
  const search = fakeSearch((query) => (query === 'needle'
    ? [{ name: 'slow.py', path: '/w/slow.py', count: 1, lines: [{ line: 1, text: 'needle old' }] }] : []), { delays: { needle: 50 } });
  const older = search('needle', '/w');
  const newer = search('zz', '/w');
  assert.equal(await older, null);
  assert.deepEqual(await newer, { status: '結果が見つかりませんでした' });
  const failing = rules.createSearch({ searchFolder: async () => { throw 'denied'; } });
  assert.deepEqual(await failing('ab', '/w'), { status: '検索エラー' });
});

test('a burst of change events gives one reload, then one check', async () => {
  const calls = [];
  const timers = new Map();
  let id = 0;
  const notify = rules.createChangeDebounce({
    delay: 400,
    schedule: (fn) => { id += 1; timers.set(id, fn); return id; },
    cancel: (t) => timers.delete(t),
    reload: async () => { calls.push('reload'); },
    check: async () => { calls.push('check'); },
  });
  for (let i = 0; i < 20; i += 1) notify();
  assert.equal(timers.size, 1);
  await [...timers.values()][0]();
  assert.deepEqual(calls, ['reload', 'check']);
});

// Applies a plan to a list of keys the way the explorer applies it to rows, so each case can
// say what it changes and what it leaves in place.
function applyPlan(oldKeys, plan) {
  const keys = oldKeys.filter((k) => !plan.remove.includes(k));
  for (const { key, before } of plan.insert) {
    const at = keys.indexOf(key);
    if (at >= 0) keys.splice(at, 1);
    keys.splice(before === null ? keys.length : keys.indexOf(before), 0, key);
  }
  return keys;
}

test('a reload changes only the rows that changed, keyed by path and kind', () => {
  const cases = [
    ['nothing changed', ['a', 'b', 'c'], ['a', 'b', 'c'], [], []],
    ['a first drawing inserts every row', [], ['a', 'b'], [], ['a', 'b']],
    ['one new row between two kept ones', ['a', 'c'], ['a', 'b', 'c'], [], ['b']],
    ['one gone row', ['a', 'b', 'c'], ['a', 'c'], ['b'], []],
    ['a new row at the end', ['a', 'b'], ['a', 'b', 'z'], [], ['z']],
    ['all gone', ['a', 'b'], [], ['a', 'b'], []],
    ['a renamed row is a gone one and a new one', ['a', 'b', 'c'], ['a', 'bb', 'c'], ['b'], ['bb']],
    ['one row out of order moves alone', ['a', 'b', 'c', 'd'], ['b', 'c', 'd', 'a'], [], ['a']],
  ];
  for (const [what, oldKeys, newKeys, removed, inserted] of cases) {
    const plan = rules.rowPlan(oldKeys, newKeys);
    assert.deepEqual(plan.remove, removed, what);
    assert.deepEqual(plan.insert.map((i) => i.key), inserted, what);
    assert.deepEqual(applyPlan(oldKeys, plan), newKeys, what);
  }
});

test('a large folder with one new file: one insert, anchored on a kept row', () => {
  const oldKeys = Array.from({ length: 20000 }, (_, i) => `f${String(i).padStart(5, '0')}`);
  const newKeys = [...oldKeys.slice(0, 7000), 'f06999x', ...oldKeys.slice(7000)];
  const plan = rules.rowPlan(oldKeys, newKeys);
  assert.deepEqual(plan, { remove: [], insert: [{ key: 'f06999x', before: 'f07000' }] });
});

test('a row key tells a folder from a file of the same path', () => {
  assert.notEqual(rules.rowKey({ path: '/w/x', children: [] }), rules.rowKey({ path: '/w/x' }));
  assert.equal(rules.rowKey({ path: '/w/x', children: [] }), rules.rowKey({ path: '/w/x', children: [{ path: '/w/x/y' }] }));
});
