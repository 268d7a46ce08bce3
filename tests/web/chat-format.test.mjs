// The chat's text rules without a page: message texts to markup, answers of every shape to a
// list of messages, and the avatar pictures. Nothing the AI writes may come out as markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  PERSONAS, avatarPath, charsDue, escapeHtml, formatChatText, formatInlineCode, nextCharIn, parseConversation, speakerClass,
} from '../../web/js/ai/chat-format.js';

// A code block as the chat shows it, written out independently of the code under test.
const block = (code, lang) => '<div class="chat-code-block"><div class="chat-code-header">'
  + `<span class="chat-code-lang">${lang}</span>`
  + '<button class="chat-code-copy" type="button"><img class="codicon-svg" src="/icons/copy.svg" alt=""></button>'
  + `</div><pre class="chat-code-content"><code>${code}</code></pre></div>`;

test('escaping covers the five characters that can open markup or leave an attribute', () => {
  assert.equal(escapeHtml(`<a href="x" title='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  assert.equal(escapeHtml(42), '42');
});

test('formatChatText: prose, inline code and fenced blocks', () => {
  const cases = [
    ['empty', '', ''],
    ['markup is text', '<img src=x onerror=alert(1)> & "q"', '&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;'],
    ['line breaks', 'a\nb\n', 'a<br>b<br>'],
    ['inline code by backticks and corner brackets', 'use `print` and 「input」 here', 'use <code>print</code> and <code>input</code> here'],
    ['inline code holds escaped markup', '`<script>alert(1)</script>`', '<code>&lt;script&gt;alert(1)&lt;/script&gt;</code>'],
    ['an empty run is no code', 'a `` b 「」', 'a `` b 「」'],
    ['a block with its language, the line break after it dropped', 'see\n```python\nprint("x")\n```\nafter',
      `see<br>${block('print(&quot;x&quot;)', 'python')}after`],
    ['a block without a language is python', '```\nx = 1\n```', block('x = 1', 'python')],
    ['a fence without a line break', '```js x```', block('x', 'js')],
    ['an empty block goes with its fences', 'a```\n  \n```b', 'ab'],
    ['an unclosed fence runs to the end', 'a\n```py\nx\ny', `a<br>${block('x\ny', 'py')}`],
    ['markup after a fence is code, not a label', '```<b>\nx```', block('&lt;b&gt;\nx', 'python')],
    ['two blocks', '```a\n1```\n```b\n2```', block('1', 'a') + block('2', 'b')],
  ];
  for (const [what, text, expected] of cases) assert.equal(formatChatText(text), expected, what);
});

test('formatInlineCode only wraps what it is given', () => {
  assert.equal(formatInlineCode('&lt;b&gt; `&amp;` 「x」」'), '&lt;b&gt; <code>&amp;</code> <code>x</code>」');
});

const two = [
  { speaker: 'tolvin', text: '質問です', mood: 'question' },
  { speaker: 'vermole', text: '答えです', mood: 'smile' },
];

test('parseConversation: every shape of answer', () => {
  const whole = (text) => [{ speaker: 'vermole', text }];
  const cases = [
    ['an array', two, two],
    ['an array as text', JSON.stringify(two), two],
    ['an object with messages', { messages: two }, two],
    ['an object with messages, as text', JSON.stringify({ messages: two }), two],
    ['the first list key present wins', { conversation: two, messages: [] }, two],
    ['data', JSON.stringify({ data: two }), two],
    ['a list key holding no list', { conversation: 'hi' }, whole('{"conversation":"hi"}')],
    ['an object without list keys', { answer: 1 }, whole('{"answer":1}')],
    ['the list inside a json fence, prose dropped', `はい\n\`\`\`json\n${JSON.stringify(two)}\n\`\`\`\nどうぞ`, two],
    ['the list inside prose', `前置き ${JSON.stringify(two)} 後書き`, two],
    ['a null element is skipped later, not fatal', [null, two[1]], [null, two[1]]],
    ['a null element in text', JSON.stringify([null, two[1]]), [null, two[1]]],
    ['nothing to type', '[null]', whole('[null]')],
    ['elements without a speaker', '[{"text":"a"}]', whole('[{"text":"a"}]')],
    ['prose', 'こんにちは', whole('こんにちは')],
    ['a number', 42, whole('42')],
    ['null', null, whole('null')],
    ['an empty text', '', whole('')],
  ];
  for (const [what, answer, expected] of cases) assert.deepEqual(parseConversation(answer), expected, what);
});

test('parseConversation: a broken answer gives up the messages it still holds', () => {
  const cases = [
    ['two objects of a broken array, escapes decoded',
      '[{"speaker":"vermole","text":"1行目\\n2行目"}, {"speaker":"tolvin","text":"\\"引用\\""} 壊れた',
      [{ speaker: 'vermole', text: '1行目\n2行目' }, { speaker: 'tolvin', text: '"引用"' }]],
    ['a backslash before n stays a backslash; tabs and code points decoded',
      '[{"speaker":"vermole","text":"C:\\\\new\\tx\\u00e9"} ,',
      [{ speaker: 'vermole', text: 'C:\\new\tx\u00e9' }]],
    ['a raw line break inside a text', '[{"speaker":"vermole","text":"a\nb"},', [{ speaker: 'vermole', text: 'a\nb' }]],
    ['text before speaker, when no object has speaker first', '{"text":"a","speaker":"tolvin"} {"text":"b","speaker":"vermole"}',
      [{ speaker: 'tolvin', text: 'a' }, { speaker: 'vermole', text: 'b' }]],
    ['a mood keeps the pattern from matching: the whole text', '[{"speaker":"vermole","text":"a","mood":"happy"}, x',
      [{ speaker: 'vermole', text: '[{"speaker":"vermole","text":"a","mood":"happy"}, x' }]],
    ['a json fence that is not JSON', '```json\n{oops}\n```', [{ speaker: 'vermole', text: '```json\n{oops}\n```' }]],
  ];
  for (const [what, answer, expected] of cases) assert.deepEqual(parseConversation(answer), expected, what);
});

test('speaker classes and avatar pictures come only from the persona lists', () => {
  const cases = [
    ['vermole', 'happy', 'vermole', '/vermole/vermole-happy.png'],
    ['vermole', 'question', 'vermole', '/vermole/vermole-normal.png'],
    ['tolvin', 'question', 'tolvin', '/tolvin/tolvin-question.png'],
    ['tolvin', undefined, 'tolvin', '/tolvin/tolvin-normal.png'],
    ['tolvin', '../x', 'tolvin', '/tolvin/tolvin-normal.png'],
    ['vermole', 'happy.png" onerror="x', 'vermole', '/vermole/vermole-normal.png'],
    ['user', 'happy', 'user', null],
    ['x onclick', 'happy', 'other', null],
    ['a b', 'normal', 'other', null],
    ['__proto__', 'normal', 'other', null],
    ['constructor', 'normal', 'other', null],
  ];
  for (const [speaker, mood, cls, src] of cases) {
    assert.equal(speakerClass(speaker), cls, speaker);
    assert.equal(avatarPath(speaker, mood), src, `${speaker} ${mood}`);
  }
});

test('every avatar picture the mood tables can name is one the build must ship', () => {
  const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
  const { required } = JSON.parse(fs.readFileSync(path.join(top, 'scripts/web-assets.json'), 'utf8'));
  const shipped = new Set(required.map((rel) => `/${rel}`));
  const formed = new Set();
  for (const [speaker, { moods }] of Object.entries(PERSONAS)) {
    for (const mood of [...moods, undefined, 'unknown']) {
      const src = avatarPath(speaker, mood);
      if (src !== null) formed.add(src);
    }
  }
  // Six faces for each persona, and nothing the tables do not list.
  assert.equal(formed.size, 12);
  assert.deepEqual([...formed].filter((src) => !shipped.has(src)), []);
  // The greeting's picture in the markup, and the thinking face.
  for (const src of ['/vermole.png', '/vermole/vermole-worry.png']) assert.ok(shipped.has(src), src);
});

test('the typing keeps its pace by the clock: every character due by now, at least one a step', () => {
  // [elapsed ms since the typing began, characters typed so far, text length, due now, next one in ms]
  const cases = [
    [20, 0, 100, 1, 20],
    [40, 1, 100, 2, 20],
    // A step that comes late shows everything due by then, not one more.
    [1000, 3, 100, 50, 20],
    [1030, 50, 100, 51, 10],
    // Never beyond the text's end.
    [5000, 10, 100, 100, 0],
    // A step that comes early (or a clock set back) still shows one character.
    [5, 0, 100, 1, 35],
    [-200, 7, 100, 8, 380],
  ];
  for (const [elapsed, typed, total, due, next] of cases) {
    const shown = charsDue(elapsed, 20, typed, total);
    assert.equal(shown, due, `due at ${elapsed} ms after ${typed}`);
    assert.equal(nextCharIn(elapsed, 20, shown), next, `next after ${shown} at ${elapsed} ms`);
  }
});
