// The rules of split view, tab dragging and saving that need no page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dropZone, planMergeBack, planTabMove, startsDrag } from '../../web/js/editor/split-rules.js';
import { isExerciseKey, savePane } from '../../web/js/editor/save-rules.js';

const rect = (left, right, top = 0, bottom = 600) => ({ left, right, top, bottom });
// Three tabs of 100 px in the left pane's header.
const tabs = [{ key: 'a', ...rect(0, 100, 0, 35) }, { key: 'b', ...rect(100, 200, 0, 35) }, { key: 'c', ...rect(200, 300, 0, 35) }];

test('where a dragged tab drops', () => {
  const single = { 1: rect(0, 1000), 2: null };
  const both = { 1: rect(0, 500), 2: rect(505, 1000) };
  const cases = [
    // [what, arguments, answer]
    ['the left pane\'s right 30 %, not split', { x: 700, y: 300, isSplit: false, ownPane: 1, panes: single }, { type: 'split' }],
    ['just left of that band: the own pane\'s tabs', { x: 699, y: 300, isSplit: false, ownPane: 1, panes: single }, { type: 'tab', key: 'c', side: 'right' }],
    ['left of a tab\'s centre', { x: 120, y: 10, isSplit: false, ownPane: 1, panes: single, draggedKey: 'c' }, { type: 'tab', key: 'b', side: 'left' }],
    ['right of a tab\'s centre, in the content', { x: 160, y: 400, isSplit: false, ownPane: 1, panes: single, draggedKey: 'c' }, { type: 'tab', key: 'b', side: 'right' }],
    ['over the dragged tab itself: the next one', { x: 150, y: 10, isSplit: false, ownPane: 1, panes: single, draggedKey: 'b' }, { type: 'tab', key: 'c', side: 'left' }],
    ['right of every tab: after the last', { x: 450, y: 10, isSplit: false, ownPane: 1, panes: single, draggedKey: 'a' }, { type: 'tab', key: 'c', side: 'right' }],
    ['split: over the other pane', { x: 800, y: 300, isSplit: true, ownPane: 1, panes: both }, { type: 'pane', pane: 2 }],
    ['split: the left pane\'s right edge is no split zone', { x: 480, y: 300, isSplit: true, ownPane: 2, panes: both, tabs: [] }, { type: 'pane', pane: 1 }],
    ['split: where both panes match, the right one wins', { x: 500, y: 300, isSplit: true, ownPane: 1, panes: { 1: rect(0, 520), 2: rect(490, 1000) } }, { type: 'pane', pane: 2 }],
    ['not split: the hidden right pane does not count', { x: 200, y: 300, isSplit: false, ownPane: 1, panes: { 1: rect(0, 100), 2: rect(150, 300) } }, null],
    ['outside both panes', { x: 300, y: 700, isSplit: true, ownPane: 1, panes: both }, null],
    ['the own pane with no other tab', { x: 50, y: 10, isSplit: true, ownPane: 1, panes: both, tabs: [tabs[0]], draggedKey: 'a' }, null],
  ];
  for (const [what, args, answer] of cases) assert.deepEqual(dropZone({ tabs, draggedKey: 'x', ...args }), answer, what);
});

test('only a sideways move of more than 5 px starts a drag', () => {
  for (const [x, starts] of [[100, false], [105, false], [95, false], [106, true], [94, true], [400, true]]) {
    assert.equal(startsDrag(100, x), starts, `to ${x}`);
  }
});

function maps(left, right) {
  return { 1: new Map(left.map((k) => [k, { content: k, viewState: { at: k } }])), 2: new Map(right.map((k) => [k, { content: `${k} right`, viewState: { at: k } }])) };
}

test('a tab\'s record moving between the panes', () => {
  const cases = [
    // [what, left keys, right keys, key, from, to, active, answer without records, left after, right after]
    ['the last right tab moved left ends the split', ['a'], ['b'], 'b', 2, 1, { 1: 'a', 2: 'b' },
      { copied: true, sourceNext: null, endSplit: 'close' }, ['a', 'b'], []],
    ['the last left tab moved right merges back', ['a'], ['b'], 'a', 1, 2, { 1: 'a', 2: 'b' },
      { copied: true, sourceNext: null, endSplit: 'merge' }, [], ['b', 'a']],
    ['the active tab: the source shows its first remaining one', ['a', 'b', 'c'], ['x'], 'b', 1, 2, { 1: 'b', 2: 'x' },
      { copied: true, sourceNext: 'a', endSplit: null }, ['a', 'c'], ['x', 'b']],
    ['a tab not shown: the source keeps its active one', ['a', 'b'], ['x'], 'b', 1, 2, { 1: 'a', 2: 'x' },
      { copied: true, sourceNext: undefined, endSplit: null }, ['a'], ['x', 'b']],
    ['a key in both panes: one record, the target\'s', ['a', 'b'], ['b', 'x'], 'b', 1, 2, { 1: 'b', 2: 'x' },
      { copied: false, sourceNext: 'a', endSplit: null }, ['a'], ['b', 'x']],
  ];
  for (const [what, left, right, key, from, to, active, answer, leftAfter, rightAfter] of cases) {
    const m = maps(left, right);
    const before = m[to].get(key);
    const source = m[from].get(key);
    const plan = planTabMove({ maps: m, key, from, to, active, isSplit: true });
    assert.deepEqual({ copied: plan.copied, sourceNext: plan.sourceNext, endSplit: plan.endSplit }, answer, what);
    assert.deepEqual([[...m[1].keys()], [...m[2].keys()]], [leftAfter, rightAfter], what);
    assert.equal(plan.source, source, what);
    if (plan.copied) assert.deepEqual(plan.target, { content: source.content, viewState: null }, `${what}: the view state is forgotten`);
    else assert.equal(plan.target, before, what);
  }
  assert.equal(planTabMove({ maps: maps(['a'], []), key: 'z', from: 1, to: 2, active: {}, isSplit: true }), null);
});

test('merging the right pane back keeps its active tab active and the left pane\'s records', () => {
  const m = maps(['a', 'b'], ['b', 'c', 'd']);
  const leftB = m[1].get('b');
  const rightB = m[2].get('b');
  const plan = planMergeBack({ left: m[1], right: m[2], rightActive: 'c' });
  assert.deepEqual([plan.added, plan.activate, [...m[1].keys()]], [['c', 'd'], 'c', ['a', 'b', 'c', 'd']]);
  assert.deepEqual(plan.dropped, [rightB]);
  assert.equal(m[1].get('b'), leftB);
  assert.equal(m[1].get('c').viewState, null);
  // The right pane's active key already on the left is shown there.
  assert.equal(planMergeBack({ left: maps(['a'], [])[1], right: maps([], ['a'])[2], rightActive: 'a' }).activate, 'a');
  assert.equal(planMergeBack({ left: new Map(), right: new Map(), rightActive: null }).activate, null);
});

test('the pane a save takes', () => {
  const cases = [
    // [given, activeEditor, isSplit, activeFile, activeFile2, chosen]
    [1, 2, true, 'l', 'r', 1],
    [2, 1, true, 'l', 'r', 2],
    [undefined, 2, true, 'l', 'r', 2],
    [undefined, 1, true, 'l', 'r', 1],
    [2, 2, false, 'l', null, 1],
    [2, 2, true, 'l', null, 1],
    [1, 1, true, null, 'r', 2],
    [undefined, 1, true, null, 'r', 2],
    [1, 1, false, null, null, 1],
    [{ type: 'click' }, 2, true, 'l', 'r', 2],
  ];
  for (const [pane, activeEditor, isSplit, activeFile, activeFile2, chosen] of cases) {
    assert.equal(savePane({ pane, activeEditor, isSplit, activeFile, activeFile2 }), chosen, JSON.stringify({ pane, activeEditor, isSplit, activeFile, activeFile2 }));
  }
});

test('which keys belong to an exercise', () => {
  const cases = [
    ['/w/exercise_1.py', 1, true],
    ['/w/exercise_12.py', 1, false],
    ['/w/exercise_12.py', 12, true],
    ['/w/exercise_1a.py', 1, false],
    ['/w/exercise_1_draft.py', 1, true],
    ['/w/exercise_1', 1, true],
    ['/w/exercise_12/exercise_1.py', 1, true],
    ['C:\\w\\exercise_3.py', '3', true],
    ['/w/exercise_ab.py', 'a', false],
    ['/w/lesson_1.py', 1, false],
    ['/w/exercise_1.py', null, false],
  ];
  for (const [key, id, belongs] of cases) assert.equal(isExerciseKey(key, id), belongs, `${key} for ${id}`);
});
