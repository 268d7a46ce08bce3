import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PROMPT } from '../../web/js/console/line-editor.js';
import { fitToContainer, terminalFontStack, terminalPalette } from '../../web/js/core/look.js';
import { makeEditor } from './console-fakes.mjs';

const ESC = '\x1b';

function fakeDocument(ids) {
  const elements = new Map(ids.map((id) => [id, { id, remove() { elements.delete(id); } }]));
  return { elements, getElementById: (id) => elements.get(id) ?? null };
}

test('"help" writes the help text line by line, headings in cyan, then the prompt', async () => {
  const { editor, term } = makeEditor();
  await editor.executeCommand('  HELP ');
  const expected = [
    `${ESC}[36m使用可能なコマンド:${ESC}[0m`,
    '  python <file>    Pythonファイルを実行',
    '  pip install <pkg>  パッケージをインストール',
    '  pip list         インストール済みパッケージ一覧',
    '  cd <dir>         ディレクトリ移動',
    '  ls / dir         ファイル一覧',
    '  cat <file>       ファイル内容を表示',
    '  clear / cls      画面クリア',
    '',
    `${ESC}[36mキーバインド:${ESC}[0m`,
    '  Ctrl+C           実行中のプロセスを中断',
    '  Ctrl+U           カーソルより左を削除',
    '  Ctrl+K           カーソルより右を削除',
    '  Ctrl+A           行頭に移動',
    '  Ctrl+E           行末に移動',
    '  Ctrl+W           直前の単語を削除',
    '  Ctrl+L           画面クリア（入力保持）',
    '  Tab              補完',
    '',
  ].map((l) => `${l}\r\n`).join('');
  assert.equal(term.output, expected + PROMPT);
});

test('local commands, compared without case', async () => {
  const cases = [
    { line: 'EXIT', written: `exit\r\n${PROMPT}` },
    { line: 'quit', written: `exit\r\n${PROMPT}` },
    { line: 'clear', written: `${ESC}[2J${ESC}[H${PROMPT}` },
    { line: 'Cls', written: `${ESC}[2J${ESC}[H${PROMPT}` },
  ];
  for (const c of cases) {
    const doc = fakeDocument(['error-explain-btn', 'btn-clear-terminal']);
    const { editor, term, calls } = makeEditor({ doc, settings: { syncFolder: '/work' } });
    await editor.executeCommand(c.line);
    assert.equal(term.output, c.written, c.line);
    assert.deepEqual(calls, [], `${c.line} starts nothing`);
    const cleared = /^(clear|cls)$/i.test(c.line);
    assert.equal(doc.elements.has('error-explain-btn'), !cleared, `${c.line}: error-explanation button`);
    assert.ok(doc.elements.has('btn-clear-terminal'));
  }
});

test('a command line without a work folder writes the notice and starts nothing', async () => {
  const { editor, term, calls } = makeEditor();
  await editor.executeCommand('pip list');
  assert.equal(term.output, `${ESC}[33m⚠ 先に作業フォルダを設定してください（設定ボタン）${ESC}[0m\r\n\r\n${PROMPT}`);
  assert.deepEqual(calls, []);
});

test('Enter hands any other line, trimmed with its case kept, to run control', async () => {
  const { state, term, feed, calls } = makeEditor({ settings: { syncFolder: '/work' } });
  await feed(...'  Python -c "print(1)" ', '\r');
  assert.deepEqual(calls, [['startConsoleCommand', 'Python -c "print(1)"']]);
  assert.equal(term.output.slice(-2), '\r\n', 'run control writes what follows, not the editor');
  assert.deepEqual([state.line, state.cursor], ['', 0]);
});

test('Ctrl+V pastes several lines as one, joined by spaces, at the cursor', async () => {
  const { editor, state, term } = makeEditor({ line: 'echo  end', cursor: 5, clipboardText: 'one\ntwo\r\nthree\n' });
  let prevented = false;
  const kept = editor.handleKey({ type: 'keydown', key: 'v', ctrlKey: true, preventDefault: () => { prevented = true; } });
  assert.equal(kept, false, 'the key never reaches the terminal');
  assert.ok(prevented, 'nor the web view');
  await editor.queue;
  assert.deepEqual([state.line, state.cursor], ['echo one two three end', 18]);
  assert.equal(term.output, `\r${ESC}[K${PROMPT}echo one two three end${ESC}[4D`);
});

test('paste does nothing while a program runs, on an empty clipboard or a failed read', async () => {
  const cases = [
    { running: true, clipboardText: 'text' },
    { clipboardText: '' },
    { clipboardText: ' \r\n ' },
    { clipboardText: new Error('no access'), logs: 1 },
  ];
  for (const c of cases) {
    const { editor, state, term, logged } = makeEditor({ line: 'a', ...c });
    editor.handleKey({ type: 'keydown', key: 'V', ctrlKey: true });
    await editor.queue;
    assert.equal(state.line, 'a', JSON.stringify(c));
    assert.equal(term.output, '');
    assert.equal(logged.length, c.logs ?? 0);
  }
});

test('pasted tabs and escape sequences never reach the terminal', async () => {
  const { editor, state, term } = makeEditor({ clipboardText: `\tprint(1)\t# ${ESC}[2Jx` });
  await editor.handleContextMenu();
  assert.equal(state.line, 'print(1) # [2Jx');
  assert.ok(!term.output.includes(`${ESC}[2J`));
});

test('the key filter: Ctrl+C copies a selection; other keys and key-ups go to the terminal', async () => {
  const { editor, term, calls } = makeEditor({ selection: 'selected text' });
  assert.equal(editor.handleKey({ type: 'keyup', key: 'c', ctrlKey: true }), true);
  assert.equal(editor.handleKey({ type: 'keydown', key: 'c', ctrlKey: true }), false);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['clipboard.writeText', 'selected text']]);
  assert.equal(term.hasSelection(), false, 'the selection is cleared');
  assert.equal(editor.handleKey({ type: 'keydown', key: 'c', ctrlKey: true }), true, 'without a selection Ctrl+C interrupts');
  assert.equal(editor.handleKey({ type: 'keydown', key: 'a', ctrlKey: true }), true);
  assert.equal(editor.handleKey({ type: 'keydown', key: 'v', ctrlKey: true, altKey: true }), true);
});

test('right click copies with a selection and pastes without one', async () => {
  const withSelection = makeEditor({ selection: 'out', clipboardText: 'never' });
  await withSelection.editor.handleContextMenu();
  assert.deepEqual(withSelection.calls, [['clipboard.writeText', 'out']]);
  assert.equal(withSelection.state.line, '');

  const without = makeEditor({ clipboardText: 'pasted' });
  await without.editor.handleContextMenu();
  assert.deepEqual(without.calls, [['clipboard.readText']]);
  assert.equal(without.state.line, 'pasted');
});

test('palettes per theme, dark for any other name', () => {
  assert.equal(terminalPalette('vermole').background, '#fdf8f3');
  assert.equal(terminalPalette('light').white, '#000000', 'white and black swapped on light themes');
  assert.equal(terminalPalette('choco').blue, '#a8c070');
  assert.deepEqual(terminalPalette('solarized'), terminalPalette('dark'));
  assert.deepEqual(terminalPalette('constructor'), terminalPalette('dark'));
  assert.equal(terminalPalette(undefined).background, '#1e1e1e');
  const p = terminalPalette('dark');
  p.red = '#000';
  assert.equal(terminalPalette('dark').red, '#f14c4c', 'callers get their own copy');
});

test('font stack: the chosen family first, then the others that differ from it', () => {
  const cases = [
    ['HackGen Console', "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
    ['', "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
    [undefined, "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
    ['monospace', "monospace, 'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo'"],
    ['Consolas', "'Consolas', 'HackGen Console', 'Fira Code', 'Meiryo', monospace"],
    ['Menlo', "'Menlo', 'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
  ];
  for (const [family, stack] of cases) assert.equal(terminalFontStack(family), stack, String(family));
});

test('fit gives back one row, never the last one, and never shrinks step by step', () => {
  const fake = (proposed) => {
    const term = { cols: 80, rows: 24, resized: [], resize(c, r) { this.resized.push([c, r]); this.cols = c; this.rows = r; } };
    return { term, addon: { proposeDimensions: () => proposed } };
  };
  const tall = fake({ cols: 90, rows: 12 });
  fitToContainer(tall.term, tall.addon);
  fitToContainer(tall.term, tall.addon);
  assert.deepEqual(tall.term.resized, [[90, 11]], 'a second fit to the same size changes nothing');
  const short = fake({ cols: 90, rows: 1 });
  fitToContainer(short.term, short.addon);
  assert.deepEqual([short.term.cols, short.term.rows], [90, 1]);
  for (const hidden of [undefined, { cols: NaN, rows: NaN }]) {
    const h = fake(hidden);
    fitToContainer(h.term, h.addon);
    assert.deepEqual(h.term.resized, [], 'a container that cannot be measured keeps the size');
  }
  fitToContainer(null, tall.addon);
  fitToContainer(tall.term, null);
});
