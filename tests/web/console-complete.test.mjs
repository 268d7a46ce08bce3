import assert from 'node:assert/strict';
import { test } from 'node:test';
import { COMPLETION_WORDS, PROMPT, candidateRows, commonBeginning } from '../../web/js/console/line-editor.js';
import { makeEditor } from './console-fakes.mjs';

const ESC = '\x1b';
const file = (name, isDir = false) => ({ name, path: `/lessons/${name}`, is_dir: isDir });
// The listing lines written between the Tab's line break and the new prompt.
const listingOf = (output) => output.split('\r\n').slice(1, -1).map((l) => l.trimEnd());

test('the fixed words are the 22 of the console, in order', () => {
  assert.equal(COMPLETION_WORDS.length, 22);
  assert.deepEqual(COMPLETION_WORDS.slice(0, 6), ['pip install', 'pip uninstall', 'pip list', 'pip freeze', 'pip show', 'python']);
  assert.deepEqual(COMPLETION_WORDS.slice(-4), ['clear', 'cls', 'exit', 'help']);
});

test('"pi" extends to "pip ", lists the five pip words, then Tab cycles with wrap-around', async () => {
  const { state, term, feed } = makeEditor({ line: 'pi' });
  await feed('\t');
  assert.deepEqual([state.line, state.cursor], ['pip ', 4]);
  const out = term.take();
  assert.deepEqual(listingOf(out), ['pip install    pip uninstall  pip list       pip freeze     pip show']);
  assert.ok(out.endsWith(`${PROMPT}pip `));
  const seen = [];
  for (let i = 0; i < 6; i++) {
    await feed('\t');
    seen.push(state.line);
    assert.equal(state.cursor, state.line.length);
  }
  assert.deepEqual(seen, ['pip uninstall', 'pip list', 'pip freeze', 'pip show', 'pip install', 'pip uninstall']);
  assert.ok(term.output.endsWith(`\r${ESC}[K${PROMPT}pip uninstall`), 'each cycle redraws the line');
});

test('typing after a cycle starts a fresh completion', async () => {
  const { state, feed } = makeEditor({ line: 'pi' });
  await feed('\t', '\t');
  assert.equal(state.line, 'pip uninstall');
  await feed(...Array(9).fill('\x7f'), '\t');
  assert.equal(state.line, 'pip ', 'a fresh listing from "pip "');
  await feed('\t');
  assert.equal(state.line, 'pip uninstall');
});

test('after other input, Tab on the same text lists again instead of cycling', async () => {
  const { state, term, feed } = makeEditor();
  await feed('\t', ...'ls', '\r');
  term.take();
  await feed('\t');
  assert.equal(state.line, '', 'no candidate was put on the line');
  assert.ok(term.output.includes('pip install'), 'the listing is shown again');
});

test('an empty line lists ten words and counts the rest: the other twelve and one new history entry', async () => {
  const { term, feed, state } = makeEditor({ history: ['python main.py', 'ls'] });
  await feed('\t');
  const lines = listingOf(term.output);
  const listed = lines.slice(0, -1).flatMap((l) => l.split(/\s{2,}/));
  assert.deepEqual(listed, COMPLETION_WORDS.slice(0, 10));
  assert.equal(lines.at(-1), `${ESC}[33m... 他 13 件${ESC}[0m`);
  assert.equal(state.line, '');
});

test('a single candidate completes the line', async () => {
  const cases = [
    { line: 'pip in', want: 'pip install' },
    { line: 'PIP IN', want: 'pip install' },
    { line: 'he', want: 'help' },
    { line: 'python ma', files: [file('main.py'), file('notes.txt')], want: 'python main.py' },
    { line: 'cd da', files: [file('data', true)], want: 'cd data/' },
    { line: 'cat ', files: [file('a.py')], want: 'cat ', note: 'an empty last word lists no files' },
    { line: 'cat x', files: new Error('No such file or directory (os error 2)'), want: 'cat x', note: 'a failed listing is ignored' },
    { line: 'python s', files: [file('s.py')], history: ['python s.py'], want: 'python s.py', note: 'history repeats a file candidate once' },
  ];
  for (const c of cases) {
    const { state, feed, calls } = makeEditor({ line: c.line, files: c.files, history: c.history, settings: { syncFolder: '/lessons' } });
    await feed('\t');
    assert.deepEqual([state.line, state.cursor], [c.want, c.want.length], c.note ?? c.line);
    if (c.files) assert.equal(calls.some(([cmd, args]) => cmd === 'list_files' && args.path === '/lessons'), c.line !== 'cat ', c.line);
  }
});

test('no work folder means no listing of files', async () => {
  const { state, feed, calls } = makeEditor({ line: 'python ma', files: [file('main.py')] });
  await feed('\t');
  assert.equal(state.line, 'python ma');
  assert.deepEqual(calls, []);
});

test('completion keeps the text right of the cursor', async () => {
  const { state, term, feed } = makeEditor({ line: 'pip in numpy', cursor: 6 });
  await feed('\t');
  assert.deepEqual([state.line, state.cursor], ['pip install numpy', 11]);
  assert.ok(term.output.endsWith(`${PROMPT}pip install numpy${ESC}[6D`));
});

test('thirteen candidates: ten listed, "他 3 件"', async () => {
  const files = Array.from({ length: 13 }, (_, i) => file(`f${String(i + 1).padStart(2, '0')}.py`));
  const { term, feed, state } = makeEditor({ line: 'f', files, settings: { syncFolder: '/lessons' } });
  await feed('\t');
  const lines = listingOf(term.output);
  assert.equal(lines.at(-1), `${ESC}[33m... 他 3 件${ESC}[0m`);
  assert.equal(lines.slice(0, -1).flatMap((l) => l.split(/\s+/)).length, 10);
  assert.equal(state.line, 'f', 'the common beginning is no longer than the line');
});

test('history candidates come newest first, at most five, and not the line itself', async () => {
  const history = ['git a', 'git b', 'git c', 'git d', 'git e', 'git f', 'git g', 'git'];
  const { term, feed, state } = makeEditor({ line: 'git', history });
  await feed('\t');
  assert.deepEqual(listingOf(term.output)[0].split(/\s+/).join(' '), 'git g git f git e git d git c');
  assert.equal(state.line, 'git ');
});

test('file names with control characters are listed and completed with "?" in their place', async () => {
  const files = [file(`a${ESC}[31mred.py`), file('a\nb.py')];
  const listing = makeEditor({ line: 'cat a', files, settings: { syncFolder: '/lessons' } });
  await listing.feed('\t');
  const out = listing.term.output;
  assert.ok(out.includes(`cat a?[31mred.py  cat a?b.py`), JSON.stringify(out));
  assert.ok(!out.includes(`${ESC}[31m`), 'no colour code from the name');
  assert.ok(!/[^\r]\n/.test(out), 'no bare line feed from the name');

  const single = makeEditor({ line: 'cat a', files: files.slice(0, 1), settings: { syncFolder: '/lessons' } });
  await single.feed('\t');
  assert.equal(single.state.line, `cat a${ESC}[31mred.py`, 'the line keeps the real name');
  assert.ok(single.term.output.endsWith(`${PROMPT}cat a?[31mred.py`));
  assert.ok(!single.term.output.includes(`${ESC}[31m`));
});

test('a key typed during a slow listing waits for the completion', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const { editor, state } = makeEditor({ line: 'python ma', settings: { syncFolder: '/lessons' } });
  editor.invoke = async () => { await gate; return [file('main.py')]; };
  const tab = editor.handleData('\t');
  const typed = editor.handleData('x');
  release();
  await Promise.all([tab, typed]);
  assert.equal(state.line, 'python main.pyx');
});

test('column layout and common beginnings', () => {
  assert.deepEqual(candidateRows(['aa', 'b', 'cccc'], 80), ['aa    b     cccc']);
  assert.deepEqual(candidateRows(['aa', 'b', 'cccc'], 12), ['aa    b', 'cccc']);
  assert.deepEqual(candidateRows(['long-name'], 4), ['long-name'], 'at least one column');
  assert.deepEqual(candidateRows(['あい', 'x'], 80), ['あい  x'], 'cells measured in columns');
  assert.deepEqual(candidateRows(['a', 'b'], undefined), ['a  b']);
  assert.equal(commonBeginning(['Main.py', 'make']), 'ma');
  assert.equal(commonBeginning(['pip install', 'pip uninstall']), 'pip ');
  assert.equal(commonBeginning(['𠮷a', '𠮷b']), '𠮷');
  assert.equal(commonBeginning(['\ud842\udfb7', '\ud842\udfb8']), '', 'never half a surrogate pair');
});
