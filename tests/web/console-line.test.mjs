import assert from 'node:assert/strict';
import { test } from 'node:test';
import { displayWidth, safeTerminalText } from '../../web/js/console/line-text.js';
import { PROMPT, LineEditor, outsideWrite, storeLineState } from '../../web/js/console/line-editor.js';
import * as store from '../../web/js/store.js';
import { fakeTerminal, makeEditor } from './console-fakes.mjs';

const ESC = '\x1b';
const redraw = (text, back = 0) => `\r${ESC}[K${PROMPT}${text}${back ? `${ESC}[${back}D` : ''}`;

test('display width counts wide East Asian glyphs as two columns', () => {
  const cases = [
    ['a', 1], ['あ', 2], ['한', 2], ['\u3000', 2], ['\u303f', 1], ['ｱ', 1], ['Ａ', 2], ['𠮷', 2],
    ['\ud842', 1], ['\udfb7', 1], ['', 0], ['pip あい', 8], ['\u1100', 2], ['\u115f', 2], ['\u1160', 1],
    ['\ufe10', 2], ['\uffe6', 2], ['\uffe7', 1], ['😀', 1], ['\u{3fffd}', 2],
  ];
  for (const [text, width] of cases) assert.equal(displayWidth(text), width, JSON.stringify(text));
});

test('outside text has every control character replaced', () => {
  const cases = [
    ['main.py', 'main.py'],
    [`a${ESC}[31mb`, 'a?[31mb'],
    ['line\nfeed\r', 'line?feed?'],
    ['del\x7f', 'del?'],
    ['c1\u0085\u009b', 'c1??'],
    ['\u00a0日本', '\u00a0日本'],
    ['tab\there', 'tab?here'],
  ];
  for (const [text, safe] of cases) assert.equal(safeTerminalText(text), safe, JSON.stringify(text));
});

// Each row: the line and cursor before, the pieces of data fed, the line and cursor after and
// exactly what reached the terminal.
const KEY_CASES = [
  { name: 'Left over a hiragana moves two columns', line: 'あいう', input: [`${ESC}[D`], after: ['あいう', 2], written: `${ESC}[2D` },
  { name: 'Backspace mid-line redraws the rest', line: 'あいう', cursor: 2, input: ['\x7f'], after: ['あう', 1], written: `${ESC}[2D${ESC}[Kう${ESC}[2D` },
  { name: 'Ctrl+H is Backspace', line: 'ab', input: ['\b'], after: ['a', 1], written: `${ESC}[1D${ESC}[K` },
  { name: 'Backspace at the start does nothing', line: 'ab', cursor: 0, input: ['\x7f'], after: ['ab', 0], written: '' },
  { name: 'Delete removes the code point at the cursor', line: 'abc', cursor: 1, input: [`${ESC}[3~`], after: ['ac', 1], written: `${ESC}[Kc${ESC}[1D` },
  { name: 'Delete at the end does nothing', line: 'abc', input: [`${ESC}[3~`], after: ['abc', 3], written: '' },
  { name: 'Home moves by the width before the cursor', line: 'aあb', cursor: 2, input: [`${ESC}[H`], after: ['aあb', 0], written: `${ESC}[3D` },
  { name: 'Home as ESC [ 1 ~', line: 'aあ', input: [`${ESC}[1~`], after: ['aあ', 0], written: `${ESC}[3D` },
  { name: 'Ctrl+A', line: 'あ', input: ['\x01'], after: ['あ', 0], written: `${ESC}[2D` },
  { name: 'End moves by the width after the cursor', line: 'aあb', cursor: 0, input: [`${ESC}[F`], after: ['aあb', 3], written: `${ESC}[4C` },
  { name: 'End as ESC [ 4 ~', line: 'ab', cursor: 1, input: [`${ESC}[4~`], after: ['ab', 2], written: `${ESC}[1C` },
  { name: 'Ctrl+E', line: 'あい', cursor: 0, input: ['\x05'], after: ['あい', 2], written: `${ESC}[4C` },
  { name: 'Right over a wide glyph', line: 'あb', cursor: 0, input: [`${ESC}[C`], after: ['あb', 1], written: `${ESC}[2C` },
  { name: 'Right at the end does nothing', line: 'ab', input: [`${ESC}[C`], after: ['ab', 2], written: '' },
  { name: 'Ctrl+U keeps the text right of the cursor', line: 'abc def', cursor: 4, input: ['\x15'], after: ['def', 0], written: redraw('def', 3) },
  { name: 'Ctrl+K drops the text right of the cursor', line: 'abc def', cursor: 3, input: ['\x0b'], after: ['abc', 3], written: `${ESC}[K` },
  { name: 'Ctrl+W removes the word and the spaces before the cursor', line: 'ls foo  ', input: ['\x17'], after: ['ls ', 3], written: redraw('ls ') },
  { name: 'Ctrl+W mid-line keeps the rest', line: 'cd abc def', cursor: 6, input: ['\x17'], after: ['cd  def', 3], written: redraw('cd  def', 4) },
  { name: 'Ctrl+L clears the screen and keeps the line', line: 'abc', cursor: 1, input: ['\x0c'], after: ['abc', 1], written: `${ESC}[2J${ESC}[H${PROMPT}abc${ESC}[2D` },
  { name: 'typing at the end echoes', line: 'a', input: ['あ'], after: ['aあ', 2], written: 'あ' },
  { name: 'typing mid-line redraws the rest', line: 'ac', cursor: 1, input: ['b'], after: ['abc', 2], written: `${ESC}[Kbc${ESC}[1D` },
  { name: 'an input-method commit goes in whole', line: 'ab', cursor: 1, input: ['日本'], after: ['a日本b', 3], written: `${ESC}[K日本b${ESC}[1D` },
  { name: 'an astral character goes in whole', line: '', input: ['𠮷'], after: ['𠮷', 2], written: '𠮷' },
  { name: 'Left twice and Backspace over a surrogate pair', line: '𠮷野家', input: [`${ESC}[D`, `${ESC}[D`, '\x7f'], after: ['野家', 0], written: `${ESC}[2D${ESC}[2D${ESC}[2D${ESC}[K野家${ESC}[4D` },
  { name: 'Right steps over a whole surrogate pair', line: '𠮷a', cursor: 0, input: [`${ESC}[C`], after: ['𠮷a', 2], written: `${ESC}[2C` },
  { name: 'Delete removes a whole surrogate pair', line: '𠮷a', cursor: 0, input: [`${ESC}[3~`], after: ['a', 0], written: `${ESC}[Ka${ESC}[1D` },
  { name: 'Ctrl+W over an astral word', line: 'cat 𠮷野', input: ['\x17'], after: ['cat ', 4], written: redraw('cat ') },
  { name: 'an unknown escape sequence is ignored', line: 'ab', input: [`${ESC}[5~`, `${ESC}b`], after: ['ab', 2], written: '' },
  { name: 'a lone control character is ignored', line: 'ab', input: ['\x02', '\x1f'], after: ['ab', 2], written: '' },
  { name: 'text with line breaks and escapes goes in as one clean line', line: '', input: [`a\nb${ESC}[2Jc`], after: ['a b[2Jc', 7], written: 'a b[2Jc' },
];

test('editing keys change the line and move the screen cursor by display widths', async () => {
  for (const c of KEY_CASES) {
    const { term, state, feed } = makeEditor({ line: c.line, cursor: c.cursor });
    await feed(...c.input);
    assert.deepEqual([state.line, state.cursor], c.after, c.name);
    assert.equal(term.output, c.written, c.name);
  }
});

test('history: Up shows the entry, a second Up stops at the first, Down gives the fresh line', async () => {
  const { state, term, feed } = makeEditor();
  await feed(...'python a.py', '\r');
  assert.deepEqual(state.history, ['python a.py']);
  assert.equal(state.historyIndex, 1);
  term.take();
  await feed(`${ESC}[A`);
  assert.deepEqual([state.line, state.cursor, state.historyIndex], ['python a.py', 11, 0]);
  assert.equal(term.take(), redraw('python a.py'));
  await feed(`${ESC}[A`);
  assert.equal(term.take(), '', 'no older entry');
  await feed(`${ESC}[B`);
  assert.deepEqual([state.line, state.cursor, state.historyIndex], ['', 0, 1]);
  assert.equal(term.take(), redraw(''));
  await feed(`${ESC}[B`);
  assert.equal(term.take(), '', 'already on the fresh line');
});

test('history keeps a repeated line once and walks several entries in order', async () => {
  const { state, feed } = makeEditor();
  for (const line of ['ls', 'ls', '  pwd  ', 'ls']) await feed(line, '\r');
  assert.deepEqual(state.history, ['ls', 'pwd', 'ls']);
  await feed(`${ESC}[A`, `${ESC}[A`);
  assert.equal(state.line, 'pwd');
  await feed(`${ESC}[B`);
  assert.equal(state.line, 'ls');
});

test('Enter on a blank line writes a prompt and stores nothing', async () => {
  const { state, term, feed, calls } = makeEditor({ line: '   ' });
  await feed('\r');
  assert.equal(term.output, `\r\n${PROMPT}`);
  assert.deepEqual([state.line, state.cursor, state.history], ['', 0, []]);
  assert.deepEqual(calls, []);
});

test('input mode: an input-method commit reaches the program whole on Enter', async () => {
  const { state, term, feed, calls } = makeEditor({ running: true });
  await feed('日本語');
  assert.deepEqual([state.line, state.cursor], ['日本語', 3]);
  await feed('\r');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['send_stdin', { input: '日本語' }]]);
  assert.equal(term.output, '日本語\r\n');
  assert.deepEqual([state.line, state.cursor], ['', 0]);
});

test('input mode: Backspace removes a whole astral character and erases its two columns', async () => {
  const { state, term, feed } = makeEditor({ running: true });
  await feed('a', '𠮷', '\x7f');
  assert.deepEqual([state.line, state.cursor], ['a', 1]);
  assert.equal(term.take(), 'a𠮷\b\b  \b\b');
  await feed('\x7f', '\x7f');
  assert.deepEqual([state.line, state.cursor], ['', 0]);
  assert.equal(term.take(), '\b \b', 'Backspace on an empty line writes nothing');
});

test('input mode ignores arrows, Tab and text holding control characters; Enter sends ""', async () => {
  const { state, term, feed, calls, logged } = makeEditor({ running: true });
  await feed(`${ESC}[D`, `${ESC}[A`, '\t', 'a\rb', `${ESC}[2J`);
  assert.equal(term.output, '');
  assert.equal(state.line, '');
  await feed('\r');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['send_stdin', { input: '' }]]);
  assert.equal(logged.length, 1, 'the failed send is only logged');
  assert.equal(logged[0][0], 'Failed to send input:');
});

test('Ctrl+C: idle it drops the line; running it stops first; with a selection it does nothing', async () => {
  const idle = makeEditor({ line: 'abc', history: ['ls'] });
  idle.state.historyIndex = 0;
  await idle.feed('\x03');
  assert.equal(idle.term.output, `^C\r\n${PROMPT}`);
  assert.deepEqual([idle.state.line, idle.state.cursor, idle.state.historyIndex], ['', 0, 1]);

  const running = makeEditor({ line: 'partial', running: true });
  await running.feed('\x03');
  assert.equal(running.term.output, `^C\r\n[stopped]${PROMPT}`);
  assert.deepEqual(running.calls, [['stopFromConsole']]);
  assert.equal(running.state.line, '');

  const selected = makeEditor({ line: 'abc', selection: 'x' });
  await selected.feed('\x03');
  assert.equal(selected.term.output, '');
  assert.equal(selected.state.line, 'abc');
});

test('the page keeps the line in the state store', async () => {
  const term = fakeTerminal();
  const editor = new LineEditor({ term, invoke: async () => {}, settings: () => store.settings, clipboard: {}, state: storeLineState(store) });
  await editor.handleData('あい');
  await editor.handleData(`${ESC}[D`);
  assert.deepEqual([store.commandBuffer, store.cursorPos], ['あい', 1]);
  await editor.handleData('help');
  await editor.handleData('\r');
  assert.equal(store.commandHistory.at(-1), 'あhelpい');
  assert.equal(store.historyIndex, store.commandHistory.length);
  store.setIsRunning(true);
  await editor.handleData('x');
  assert.equal(store.commandBuffer, 'x', 'the store decides the mode');
  store.setIsRunning(false);
});

test('text from outside the line editor starts on its own line; a prompt that showed is drawn again after it', () => {
  const NOTE = `${ESC}[33m⚠ note${ESC}[0m\r\n`;
  const ERASE = `\r${ESC}[J`;
  // [what, screen, text, written]
  const cases = [
    ['no prompt, at a line start', { promptShown: false, atLineStart: true }, NOTE, NOTE],
    ['no prompt, after output without a line end', { promptShown: false, atLineStart: false }, NOTE, `\r\n${NOTE}`],
    ['no prompt, a text that begins with its own line break', { promptShown: false, atLineStart: false }, `\r\n${NOTE}`, `\r\n${NOTE}`],
    ['an empty prompt', { promptShown: true, line: '' }, NOTE, `${ERASE}${NOTE}${PROMPT}`],
    ['a half-typed line', { promptShown: true, line: 'pri' }, NOTE, `${ERASE}${NOTE}${PROMPT}pri`],
    ['the cursor inside the line, wide glyphs after it', { promptShown: true, line: 'abあい', cursor: 2 }, NOTE, `${ERASE}${NOTE}${PROMPT}abあい${ESC}[4D`],
    ['a text without a line end gets one before the prompt', { promptShown: true, line: 'x' }, 'done', `${ERASE}done\r\n${PROMPT}x`],
    // 2 + 80 columns put the cursor on the line's second row.
    ['a line wrapped onto a second row', { promptShown: true, line: 'a'.repeat(80), cols: 80 }, NOTE, `${ESC}[1A${ERASE}${NOTE}${PROMPT}${'a'.repeat(80)}`],
    ['a line that just fills its row', { promptShown: true, line: 'a'.repeat(78), cols: 80 }, NOTE, `${ERASE}${NOTE}${PROMPT}${'a'.repeat(78)}`],
    ['control characters of the line are drawn safe', { promptShown: true, line: `a${ESC}b` }, NOTE, `${ERASE}${NOTE}${PROMPT}a?b`],
  ];
  for (const [what, view, text, written] of cases) assert.equal(outsideWrite(view, text), written, what);
});

test('one prompt at a time: Ctrl+C before the first prompt, then the interpreter check', async () => {
  const { editor, term, feed } = makeEditor();
  await feed('\x03');
  editor.showPrompt();
  assert.equal(term.take(), `^C\r\n${PROMPT}`);
  // A notice at the prompt keeps it; after Enter a prompt is written again.
  await feed('ab');
  term.take();
  editor.writeOutside('x\r\n');
  editor.showPrompt();
  assert.equal(term.take(), `\r${ESC}[Jx\r\n${PROMPT}ab`);
  // Enter writes its own prompt after the notice; a later ask adds none.
  await feed('\r');
  assert.ok(term.take().endsWith(`\r\n\r\n${PROMPT}`));
  editor.showPrompt();
  assert.equal(term.take(), '');
});
