// Typed chat messages on the page's real markup, with the clock mocked and Monaco's colouriser
// stubbed: what typing leaves behind, the pauses, stale answers, code blocks and their copy
// button, and that nothing from the AI becomes markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { window } = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'));
const { document } = window;
globalThis.document = document;

const copied = [];
const clipboard = { writeText: async (text) => { copied.push(text); } };
if (globalThis.navigator) Object.defineProperty(globalThis.navigator, 'clipboard', { configurable: true, value: clipboard });
else globalThis.navigator = { clipboard };

// Monaco's colouriser stand-in: each line a token span, the way the real one marks tokens,
// with a background of its own that the chat must take away.
let colorizeCalls = [];
let colorizeFails = false;
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
globalThis.monaco = {
  editor: {
    colorize: async (code, language) => {
      colorizeCalls.push({ code, language });
      if (colorizeFails) throw new Error('no such language');
      return code.split('\n').map((line) => `<span class="mtk5" style="color: rgb(1, 2, 3); background-color: rgb(9, 9, 9)">${esc(line)}</span>`)
        .join('<br/>') + '<span style="background: red"></span>';
    },
  },
};

const render = await import('../../web/js/ai/chat-render.js');
const {
  bindCodeBlocks, createChatMessage, rehighlightChatCodeBlocks, renderConversation, scrollIfNearBottom,
  startChatGeneration, typeMessage, typeText,
} = render;

const list = () => document.getElementById('ai-chat-messages');
// setImmediate is not mocked: it lets every pending promise step run.
const drain = () => new Promise((r) => { setImmediate(r); });

/** Moves the mocked clock on in steps, letting the page's promises run after each. */
async function advance(t, ms, step = 20) {
  for (let done = 0; done < ms; done += step) {
    t.mock.timers.tick(Math.min(step, ms - done));
    await drain();
  }
}

/** Runs a promise to its end on the mocked clock. */
async function finish(t, promise, limit = 600000) {
  let settled = false;
  promise.then(() => { settled = true; }, () => { settled = true; });
  for (let spent = 0; !settled && spent < limit; spent += 20) await advance(t, 20);
  assert.ok(settled, 'it ends');
  return promise;
}

const block = (code, lang) => '<div class="chat-code-block"><div class="chat-code-header">'
  + `<span class="chat-code-lang">${lang}</span>`
  + '<button class="chat-code-copy" type="button"><img class="codicon-svg" src="/icons/copy.svg" alt=""></button>'
  + `</div><pre class="chat-code-content"><code>${code}</code></pre></div>`;

beforeEach((t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  startChatGeneration();
  list().replaceChildren();
  copied.length = 0;
  colorizeCalls = [];
  colorizeFails = false;
});

test('typeText: what a typed text leaves behind', async (t) => {
  const cases = [
    ['prose', 'ab', '<span>ab</span>'],
    ['line breaks', 'a\nb', '<span>a</span><br><span>b</span>'],
    ['inline code at the end', 'x `y` 「z」', '<span>x <code>y</code> <code>z</code></span>'],
    ['markup is text', '<img src=x onerror=alert(1)>', '<span>&lt;img src=x onerror=alert(1)&gt;</span>'],
    ['inline code over escaped markup', '`<b>`', '<span><code>&lt;b&gt;</code></span>'],
    ['a block: label, code without its last line break, the line break after it skipped',
      'see:\n```python\nprint(1)\n```\nafter', `<span>see:<br></span>${block('print(1)', 'python')}<span>after</span>`],
    ['a fence without a line break is all code', '```abc```', block('abc', 'python')],
    ['markup on the fence line is label text', '```<img src=x onerror=alert(1)>\ncode\n```',
      block('code', '&lt;img src=x onerror=alert(1)&gt;')],
    ['an unclosed fence stays as typed', 'a```py\nx', '<span>a```py</span><br><span>x</span>'],
    ['a fourth backtick does not close the fence it opened', '````', '<span>````</span>'],
    ['six backticks are an empty block', '``````', block('', 'python')],
    ['two blocks and prose between', '```\n1\n```mid```\n2\n```', `${block('1', 'python')}<span>mid</span>${block('2', 'python')}`],
  ];
  for (const [what, text, expected] of cases) {
    const target = document.createElement('div');
    list().append(target);
    await finish(t, typeText(target, text));
    assert.equal(target.innerHTML, expected, what);
    assert.equal(target.querySelector('img:not(.codicon-svg), script, b'), null, what);
  }
});

test('typeText shows one character every 20 ms, into one growing text node', async (t) => {
  const target = document.createElement('div');
  list().append(target);
  const done = typeText(target, 'abc');
  t.mock.timers.tick(19);
  await drain();
  assert.equal(target.textContent, '');
  t.mock.timers.tick(1);
  await drain();
  assert.equal(target.textContent, 'a');
  await advance(t, 20);
  assert.equal(target.textContent, 'ab');
  assert.equal(target.firstChild.childNodes.length, 1, 'characters are appended to one text node');
  await advance(t, 20);
  await done;
  assert.equal(target.innerHTML, '<span>abc</span>');
});

test('renderConversation types each message with its mood, 400 ms apart, and resolves after the last pause', async (t) => {
  let resolved = false;
  const done = renderConversation(JSON.stringify([
    { speaker: 'tolvin', text: 'ab', mood: 'question' },
    { speaker: 'vermole', text: 'cd', mood: 'wink' },
  ])).then(() => { resolved = true; });
  await advance(t, 40);
  assert.equal(list().children.length, 1);
  assert.equal(list().textContent, 'ab');
  await advance(t, 380);
  assert.equal(list().children.length, 1, 'still within the pause');
  await advance(t, 20);
  assert.equal(list().children.length, 2, 'the next message after 400 ms');
  await advance(t, 40);
  assert.equal(resolved, false, 'the pause after the last message counts too');
  await advance(t, 400);
  await done;
  assert.equal(resolved, true);
  const [first, second] = list().children;
  assert.equal(first.className, 'chat-message tolvin');
  assert.equal(first.querySelector('img.chat-avatar-img').getAttribute('src'), '/tolvin/tolvin-question.png');
  assert.equal(first.querySelector('img').alt, 'とるみん君');
  assert.equal(second.querySelector('img').getAttribute('src'), '/vermole/vermole-wink.png');
  assert.equal(second.querySelector('.chat-content > .chat-text').textContent, 'cd');
});

test('a message that fails to type is logged and the next one follows, nothing typed twice', async (t) => {
  const errors = t.mock.method(console, 'error', () => {});
  const create = document.createElement.bind(document);
  let failOnce = true;
  t.mock.method(document, 'createElement', (name) => {
    if (name === 'div' && failOnce) {
      failOnce = false;
      throw new Error('no room');
    }
    return create(name);
  });
  await finish(t, renderConversation([{ speaker: 'vermole', text: 'one' }, { speaker: 'tolvin', text: 'two' }, { speaker: 'vermole' }]));
  assert.deepEqual([...list().children].map((m) => m.textContent), ['two']);
  assert.equal(errors.mock.callCount(), 1);
  assert.equal(errors.mock.calls[0].arguments[0], 'Failed to type message:');
});

test('an answer stops typing once the chat is emptied, and types nothing into the new exchange', async (t) => {
  const done = renderConversation([{ speaker: 'tolvin', text: 'a long question' }, { speaker: 'vermole', text: 'its answer' }]);
  await advance(t, 100);
  assert.ok(list().textContent.length > 0);
  startChatGeneration();
  list().replaceChildren();
  const fresh = typeMessage('vermole', 'ぺるも君', 'new');
  await finish(t, done);
  await finish(t, fresh);
  await advance(t, 2000);
  assert.deepEqual([...list().children].map((m) => m.textContent), ['new']);
});

test('code blocks: coloured without token backgrounds, the raw code copied also after a re-colour, bound once, the mark gone after 2000 ms', async (t) => {
  const message = await finish(t, typeMessage('vermole', 'ぺるも君', '見てね\n```python\nif a < b:\n    print("x")\n```'));
  await drain();
  const code = message.querySelector('.chat-code-content code');
  const raw = 'if a < b:\n    print("x")';
  assert.deepEqual(colorizeCalls, [{ code: raw, language: 'python' }]);
  assert.equal(code.dataset.raw, raw);
  const tokens = [...code.querySelectorAll('span')];
  assert.ok(tokens.some((s) => s.className === 'mtk5'), 'coloured');
  for (const el of [code, ...code.querySelectorAll('*')]) {
    assert.doesNotMatch(el.getAttribute('style') ?? '', /background/, 'no background on any token');
  }
  assert.equal(tokens[0].getAttribute('style'), 'color: rgb(1, 2, 3);');
  assert.equal(tokens.at(-1).hasAttribute('style'), false, 'a style left empty goes');

  // A theme change colours it again from the raw code; binding again adds no second listener.
  await rehighlightChatCodeBlocks();
  bindCodeBlocks(message);
  await drain();
  assert.deepEqual(colorizeCalls.map((c) => c.code), [raw, raw, raw]);

  const button = message.querySelector('.chat-code-copy');
  const idle = button.innerHTML;
  button.click();
  await drain();
  assert.deepEqual(copied, [raw]);
  assert.ok(button.classList.contains('copied'));
  assert.equal(button.querySelector('img').getAttribute('src'), '/icons/pass.svg');
  await advance(t, 1980);
  assert.ok(button.classList.contains('copied'));
  await advance(t, 20);
  assert.equal(button.classList.contains('copied'), false);
  assert.equal(button.innerHTML, idle);
});

test('a block the colouriser cannot colour keeps its escaped code; a failed copy shows no mark', async (t) => {
  colorizeFails = true;
  const message = await finish(t, typeMessage('vermole', 'ぺるも君', '```nolang\n<b>x</b>\n```'));
  await drain();
  assert.equal(message.querySelector('code').innerHTML, '&lt;b&gt;x&lt;/b&gt;');
  assert.deepEqual(colorizeCalls, [{ code: '<b>x</b>', language: 'nolang' }]);
  const writeText = t.mock.method(navigator.clipboard, 'writeText', async () => { throw new Error('denied'); });
  const button = message.querySelector('.chat-code-copy');
  button.click();
  await drain();
  assert.equal(writeText.mock.callCount(), 1);
  assert.equal(writeText.mock.calls[0].arguments[0], '<b>x</b>', 'the visible code when never coloured');
  assert.equal(button.classList.contains('copied'), false);
});

test('nothing from the AI becomes markup, a class or a picture path', async (t) => {
  const cases = [
    [{ speaker: 'vermole', text: '<img src=x onerror="globalThis.pwned=1">' }, 'chat-message vermole', '/vermole/vermole-normal.png'],
    [{ speaker: 'tolvin', text: '```<img src=x onerror=alert(1)>\nx\n```' }, 'chat-message tolvin', '/tolvin/tolvin-normal.png'],
    [{ speaker: 'x onclick', text: 'hi' }, 'chat-message other', null],
    [{ speaker: 'a b', text: 'hi' }, 'chat-message other', null],
    [{ speaker: 'vermole', text: 'hi', mood: '../x' }, 'chat-message vermole', '/vermole/vermole-normal.png'],
    [{ speaker: 'tolvin', text: 'hi', mood: 'x" onerror="alert(1)' }, 'chat-message tolvin', '/tolvin/tolvin-normal.png'],
  ];
  for (const [message, className, src] of cases) {
    list().replaceChildren();
    await finish(t, renderConversation([message]));
    const [shown] = list().children;
    assert.equal(shown.className, className, message.speaker);
    assert.equal(shown.querySelector('img.chat-avatar-img')?.getAttribute('src') ?? null, src);
    if (!src) assert.ok(shown.querySelector('div.chat-avatar'), 'the placeholder');
    assert.equal(shown.querySelector('.chat-text img:not(.codicon-svg), .chat-text [onerror], .chat-text [onclick]'), null);
    assert.equal(shown.querySelectorAll('img').length, (src ? 1 : 0) + shown.querySelectorAll('.chat-code-copy').length);
    const label = shown.querySelector('.chat-code-lang');
    if (label) assert.equal(label.textContent, '<img src=x onerror=alert(1)>', 'the fence label as text');
  }
  assert.equal(globalThis.pwned, undefined);
});

test('createChatMessage gives the learner no picture and keeps the given name as the alternative text', () => {
  const user = createChatMessage('user', 'あなた');
  assert.equal(user.className, 'chat-message user');
  assert.equal(user.querySelector('img'), null);
  assert.ok(user.querySelector('.chat-avatar + .chat-content > .chat-text'));
  const persona = createChatMessage('vermole', '<b>ぺるも君</b>', 'smile');
  assert.equal(persona.querySelector('img').alt, '<b>ぺるも君</b>');
  assert.equal(persona.querySelector('b'), null);
});

test('scrollIfNearBottom follows the end only when within 100 px of it', () => {
  const cases = [[650, 1000], [601, 1000], [600, 600], [0, 0]];
  for (const [from, to] of cases) {
    const el = document.createElement('div');
    Object.defineProperty(el, 'scrollHeight', { value: 1000 });
    Object.defineProperty(el, 'clientHeight', { value: 300 });
    Object.defineProperty(el, 'scrollTop', { value: from, writable: true });
    scrollIfNearBottom(el);
    assert.equal(el.scrollTop, to, `from ${from}`);
  }
});
