// The panes' rules without the page: the header buttons and welcome screen, and the tab that
// follows a closed one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cursorText, editorButtonState, imageInfoText, nextActiveAfterClose } from '../../web/js/editor/editor-rules.js';

const clean = { modified: false };
const dirty = { modified: true };

// A compact view of the answer: welcome, split, save1 (shown/disabled), save2, run1, run2.
function view(s) {
  const save = (b) => (b.shown ? (b.disabled ? 'off' : 'on') : '-');
  return [s.welcome ? 'W' : '', s.split ? 'S' : '', save(s.save1), save(s.save2), s.run1 ? 'R1' : '', s.run2 ? 'R2' : ''].join(' ');
}

test('buttons and welcome screen for each state of the panes', () => {
  const cases = [
    ['nothing open', { isSplit: false, activeEditor: 1 }, 'W  - -  '],
    ['a clean python file', { isSplit: false, activeEditor: 1, activeFile: '/w/a.py', record1: clean }, ' S off - R1 '],
    ['a modified python file', { isSplit: false, activeEditor: 1, activeFile: '/w/a.py', record1: dirty }, ' S on - R1 '],
    ['MAIN.PY runs', { isSplit: false, activeEditor: 1, activeFile: '/w/MAIN.PY', record1: clean }, ' S off - R1 '],
    ['main.py.txt does not', { isSplit: false, activeEditor: 1, activeFile: '/w/main.py.txt', record1: dirty }, ' S on -  '],
    ['an image', { isSplit: false, activeEditor: 1, activeFile: '/w/a.png', record1: { isImage: true, modified: false } }, ' S off -  '],
    ['a browser page ending in .py', { isSplit: false, activeEditor: 1, activeFile: 'browser:http://x/a.py', record1: { isBrowser: true } }, ' S off -  '],
    ['split, pane 1 active', { isSplit: true, activeEditor: 1, activeFile: '/w/a.py', activeFile2: '/w/b.py', record1: dirty, record2: dirty }, '  on - R1 '],
    // pane 1's modified file does not bring back its save button while pane 2 has the focus
    ['split, pane 2 active', { isSplit: true, activeEditor: 2, activeFile: '/w/a.py', activeFile2: '/w/b.py', record1: dirty, record2: clean }, '  - off  R2'],
    ['split, pane 2 active on a text file', { isSplit: true, activeEditor: 2, activeFile: '/w/a.py', activeFile2: '/w/b.md', record1: clean, record2: dirty }, '  - on  '],
    ['split, only pane 2 has a file', { isSplit: true, activeEditor: 1, activeFile: null, activeFile2: '/w/b.py', record2: clean }, '  off -  '],
    ['not split, stale pane 2 active', { isSplit: false, activeEditor: 2, activeFile: '/w/a.py', record1: clean }, ' S off - R1 '],
  ];
  for (const [what, state, expected] of cases) assert.equal(view(editorButtonState(state)), expected, what);
});

test('after a close: the tab now at that position, else the last, else none', () => {
  const cases = [
    [['a', 'c'], 1, 'c'], // the middle of a, b, c closed: its right neighbour
    [['a', 'b'], 2, 'b'], // the last closed: the new last
    [['b', 'c'], 0, 'b'], // the first closed
    [[], 0, null],
    [['a'], 5, 'a'],
    [['a', 'b'], -1, 'a'], // a tab element that was already gone
  ];
  for (const [keys, position, expected] of cases) assert.equal(nextActiveAfterClose(keys, position), expected, `${keys} @${position}`);
});

test('status and viewer texts', () => {
  assert.equal(cursorText(3, 5), '行 3, 列 5');
  assert.equal(imageInfoText('cat.png', { width: 640, height: 480 }), 'cat.png - 640 x 480');
  assert.equal(imageInfoText('cat.png', null), 'cat.png - 読み込みエラー');
});
