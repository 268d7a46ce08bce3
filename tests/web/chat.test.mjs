// The AI chat on the page's real markup, with a stand-in native side, stand-in editors, the
// clock mocked and the areas it calls into (sign-in, activity log, editor tabs) replaced by
// recorders: button states, what each action sends and shows, when the sign-in ends, the
// waiting message, the lock, the context under a question and the score card.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

register('./fixtures/chat-areas-loader.mjs', import.meta.url);

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'));
const { window } = dom;
for (const name of ['document', 'window', 'Node', 'HTMLElement']) globalThis[name] = window[name];
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
globalThis.monaco = { editor: { colorize: async (code) => esc(code) } };

// ---- The stand-in areas and native side

const areas = { calls: [], expire: null };
areas.handleTokenExpired = () => {
  areas.calls.push(['handleTokenExpired']);
  return areas.expire ? areas.expire() : undefined;
};
globalThis.__chatAreas = areas;

// Each command's answer: a value, or a function of the arguments (it may throw or hold back).
let answers = {};
const sent = [];
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        sent.push([msg.cmd, msg.args]);
        try {
          const a = answers[msg.cmd];
          return JSON.stringify({ ok: typeof a === 'function' ? await a(msg.args) : a ?? null });
        } catch (e) {
          return JSON.stringify({ err: String(e) });
        }
      },
    },
  },
};

const store = await import('../../web/js/store.js');
const chat = await import('../../web/js/ai/chat.js');
const { TEXTS, EXPIRED_SIGN_IN } = await import('../../web/js/ai/chat-rules.js');
const { renderConversation } = await import('../../web/js/ai/chat-render.js');
const { declareSteps } = await import('../../web/js/steps.js');
chat.initAiChat();
// The steps the console, the sign-in and the editor ask of the chat, as they declare them.
const lower = declareSteps({
  updateAiButtonsForFile: null, addChatMessage: null, setAiButtonsDisabled: null, explainError: null,
  ensureAiSidebarOpen: null, startChatGeneration: null,
});

const byId = (id) => document.getElementById(id);
const list = () => byId('ai-chat-messages');
const drain = () => new Promise((r) => { setImmediate(r); });
const named = (cmd) => sent.filter(([c]) => c === cmd).map(([, a]) => a);
const logs = () => areas.calls.filter(([n]) => n === 'log').map(([, ...rest]) => rest);
const counts = () => areas.calls.filter(([n]) => n === 'codeExplain' || n === 'codeCheck').map(([n]) => n);

async function advance(t, ms, step = 20) {
  for (let done = 0; done < ms; done += step) {
    t.mock.timers.tick(Math.min(step, ms - done));
    await drain();
  }
}

async function finish(t, promise, limit = 120000) {
  let settled = false;
  promise.then(() => { settled = true; }, () => { settled = true; });
  for (let spent = 0; !settled && spent < limit; spent += 20) await advance(t, 20);
  assert.ok(settled, 'it ends');
  return promise;
}

/** An answer the test lets go of when it likes. */
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

/** A stand-in Monaco editor over a text and a selected stretch of it. */
function editorOf(text, selected = '') {
  return {
    getValue: () => text,
    getSelection: () => ({ startLineNumber: 1 }),
    getModel: () => ({ getValueInRange: () => selected }),
  };
}

/** What the chat shows, message by message. */
function shown() {
  return [...list().children].map((m) => ({
    who: m.className,
    img: m.querySelector(':scope > img')?.getAttribute('src') ?? null,
    text: m.querySelector('.chat-text')?.textContent ?? m.textContent,
  }));
}

const ANSWER = JSON.stringify([
  { speaker: 'tolvin', text: 'なに？', mood: 'question' },
  { speaker: 'vermole', text: 'くり返し', mood: 'smile' },
]);
const ok = (response = ANSWER) => ({ success: true, response, error: null });

beforeEach((t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  chat.clearChat();
  list().innerHTML = '<div class="chat-message vermole"><div class="chat-content"><div class="chat-text">こんにちは</div></div></div>';
  areas.calls.length = 0;
  areas.expire = null;
  sent.length = 0;
  answers = { call_ai_api: ok(), http_request: { status: 200, body: JSON.stringify(ok()) } };
  store.setAuthToken('tok');
  store.setIsAiProcessing(false);
  store.setEditor(editorOf('print(1)\n'));
  store.setEditor2(null);
  store.setActiveEditor(1);
  store.setActiveFile('/w/main.py');
  store.setActiveFile2(null);
  byId('ai-input').value = '';
  byId('ai-sidebar').classList.remove('collapsed');
});

// ---- Buttons and wiring

test('setAiButtonsDisabled: explain and check need a token and an exact ".py" in the first pane, send only the token', () => {
  // argument, token, first pane's file -> [explain and check disabled, send disabled]
  const cases = [
    [false, 'tok', '/w/a.py', false, false],
    [false, 'tok', '/w/a.PY', true, false],
    [false, 'tok', '/w/a.txt', true, false],
    [false, 'tok', null, true, false],
    [false, null, '/w/a.py', true, true],
    [false, null, '/w/a.PY', true, true],
    [false, null, '/w/a.txt', true, true],
    [false, null, null, true, true],
    [true, 'tok', '/w/a.py', true, true],
    [true, 'tok', '/w/a.PY', true, true],
    [true, 'tok', '/w/a.txt', true, true],
    [true, 'tok', null, true, true],
    [true, null, '/w/a.py', true, true],
    [true, null, null, true, true],
  ];
  store.setActiveFile2('/w/other.py'); // the second pane never counts
  for (const [off, token, file, codeOff, sendOff] of cases) {
    store.setAuthToken(token);
    store.setActiveFile(file);
    chat.setAiButtonsDisabled(off);
    const what = `${off} ${token} ${file}`;
    assert.equal(byId('btn-code-explain').disabled, codeOff, what);
    assert.equal(byId('btn-code-check').disabled, codeOff, what);
    assert.equal(byId('btn-ai-send').disabled, sendOff, what);
  }

  // A change of tab follows the file, except while a question is under way.
  store.setAuthToken('tok');
  store.setActiveFile('/w/a.py');
  store.setIsAiProcessing(true);
  chat.setAiButtonsDisabled(true);
  lower.updateAiButtonsForFile();
  assert.equal(byId('btn-code-explain').disabled, true);
  store.setIsAiProcessing(false);
  lower.updateAiButtonsForFile();
  assert.equal(byId('btn-code-explain').disabled, false);
});

test('the chat takes its part in the console, the sign-in and the editor tabs', async (t) => {
  // The sign-in's lines are persona messages, their text never markup.
  lower.addChatMessage('vermole', 'AIアシスタントが使えるようになったよ！<img src=x>');
  const [, greeting] = shown();
  assert.deepEqual(greeting, { who: 'chat-message vermole', img: '/vermole/vermole-normal.png', text: 'AIアシスタントが使えるようになったよ！<img src=x>' });
  assert.equal(list().querySelector('.chat-text img'), null);

  // The header's reset empties the list and stops an answer still typing.
  const typing = renderConversation(ANSWER);
  await advance(t, 40);
  chat.resetChat();
  await finish(t, typing);
  await advance(t, 1000);
  assert.deepEqual(shown(), []);

  // The sidebar is opened by its toggle, and only when closed.
  let toggled = 0;
  byId('btn-toggle-ai').addEventListener('click', () => { toggled += 1; });
  lower.ensureAiSidebarOpen();
  byId('ai-sidebar').classList.add('collapsed');
  lower.ensureAiSidebarOpen();
  assert.equal(toggled, 1);
});

// ---- Explain and check

test('explain and check stop early: no editor, a question under way, blank code, no token', async (t) => {
  const cases = [
    ['no editor', () => store.setEditor(null), 'explain', [], []],
    ['a question under way', () => store.setIsAiProcessing(true), 'check', [], []],
    ['blank code', () => store.setEditor(editorOf('  \n\t')), 'explain', [['vermole', TEXTS.emptyCode]], []],
    ['blank code, a selection of spaces', () => store.setEditor(editorOf(' \n ', '  ')), 'check', [['vermole', TEXTS.emptyCode]], []],
    // Explain is counted before the sign-in test, check only after it.
    ['no token, explain', () => store.setAuthToken(null), 'explain', [['tolvin', TEXTS.signInNeeded]], ['codeExplain']],
    ['no token, check', () => store.setAuthToken(null), 'check', [['tolvin', TEXTS.signInNeeded]], []],
  ];
  for (const [what, arrange, action, said, counted] of cases) {
    chat.clearChat();
    areas.calls.length = 0;
    sent.length = 0;
    store.setAuthToken('tok');
    store.setIsAiProcessing(false);
    store.setEditor(editorOf('print(1)'));
    arrange();
    await finish(t, action === 'explain' ? chat.explainCode() : chat.checkCode());
    assert.deepEqual(shown().map((m) => [m.who.replace('chat-message ', ''), m.text]), said, what);
    assert.deepEqual(counts(), counted, what);
    assert.deepEqual(named('call_ai_api'), [], what);
  }
});

test('explain: the first pane\'s code, the question with its file chip, thinking while locked, the lock gone before the typing ends', async (t) => {
  const held = deferred();
  answers.call_ai_api = () => held.promise;
  // Focus and a file in the second pane change nothing: the first pane is asked about.
  store.setEditor(editorOf('for i in range(3):\n    print(i)\n', '   '));
  store.setEditor2(editorOf('x = 2\n', 'x'));
  store.setActiveEditor(2);
  store.setActiveFile2('/w/other.py');
  const done = chat.explainCode();
  await drain();

  assert.deepEqual(named('call_ai_api'), [{
    serverUrl: store.AI_SERVER_URL, authToken: 'tok',
    request: { action: 'explain', code: 'for i in range(3):\n    print(i)\n', message: null },
  }]);
  assert.deepEqual(counts(), ['codeExplain']);
  assert.equal(store.isAiProcessing, true);
  for (const id of ['btn-code-explain', 'btn-code-check', 'btn-ai-send']) assert.equal(byId(id).disabled, true, id);
  assert.deepEqual(shown(), [
    { who: 'chat-message tolvin', img: '/tolvin/tolvin-normal.png', text: `${TEXTS.explainQuestion}descriptionmain.py` },
    { who: 'chat-message vermole loading', img: '/vermole/vermole-worry.png', text: '考え中...' },
  ]);
  assert.equal(byId('loading-message').querySelectorAll('.thinking-dots > span').length, 3);
  const chip = list().querySelector('.chat-context-file');
  assert.equal(chip.dataset.path, '/w/main.py');
  assert.equal(chip.previousSibling.tagName, 'BR');

  held.resolve(ok());
  await drain();
  await advance(t, 40);
  assert.equal(byId('loading-message'), null);
  assert.equal(store.isAiProcessing, false, 'released while the answer types');
  assert.equal(byId('btn-code-explain').disabled, false);
  assert.equal(shown().length, 2, 'the first answer message is being typed');
  assert.ok(shown()[1].text.length < 'なに？'.length);
  assert.deepEqual(logs(), [['explain', { code: 'for i in range(3):\n    print(i)\n' }, { response: ANSWER }]]);
  await finish(t, done);

  await advance(t, 2000);
  assert.deepEqual(shown().slice(1), [
    { who: 'chat-message tolvin', img: '/tolvin/tolvin-question.png', text: 'なに？' },
    { who: 'chat-message vermole', img: '/vermole/vermole-smile.png', text: 'くり返し' },
  ]);
});

test('check sends a selection that is not blank and shows it in a box under the question', async (t) => {
  store.setEditor(editorOf('a = 1\nb = <2>\n', 'b = <2>'));
  await finish(t, chat.checkCode());
  assert.deepEqual(named('call_ai_api').map((a) => a.request), [{ action: 'check', code: 'b = <2>', message: null }]);
  assert.deepEqual(counts(), ['codeCheck']);
  const [question] = list().children;
  assert.equal(question.querySelector('.chat-text').firstChild.textContent, TEXTS.checkQuestion);
  const box = question.querySelector('.chat-context-code > pre.chat-context-code-content');
  assert.equal(box.textContent, 'b = <2>');
  assert.equal(box.children.length, 0);
  assert.equal(question.querySelector('.chat-context-file'), null);
  await advance(t, 2000);
  assert.equal(logs()[0][0], 'check');
});

test('a failure with a wait leaves only the waiting message; the seconds rounded up, at least 1', async (t) => {
  const cases = [
    [0.2, 'あと 1 秒経ったら、またお手伝いしますね。'],
    [30, 'あと 30 秒経ったら、またお手伝いしますね。'],
    [0, 'あと 1 秒経ったら、またお手伝いしますね。'],
    ['x', TEXTS.waitingGeneric],
  ];
  for (const [wait, tail] of cases) {
    answers.call_ai_api = { success: false, response: null, error: '間隔が短すぎます', retryAfterSec: wait };
    await finish(t, chat.explainCode());
    assert.deepEqual(shown(), [{ who: 'chat-message tolvin', img: '/tolvin/tolvin-smile.png', text: TEXTS.waitingLead + tail }], String(wait));
    assert.equal(store.isAiProcessing, false);
  }
  assert.deepEqual(logs(), []);
});

test('only the AI command\'s own 401 text ends the sign-in, and it has ended before the failure is told', async (t) => {
  const cases = [
    ['the refused token', { success: false, response: null, error: EXPIRED_SIGN_IN }, true, EXPIRED_SIGN_IN],
    ['a quota in tokens', { success: false, response: null, error: 'トークン数の上限です' }, false, 'トークン数の上限です'],
    ['a server error mentioning 401', { success: false, response: null, error: 'APIエラー (500): upstream said 401 unauthorized' }, false,
      'APIエラー (500): upstream said 401 unauthorized'],
    ['no error text', { success: false, response: null, error: null }, false, 'APIエラー'],
    ['a success without an answer', { success: true, response: null, error: null }, false, 'APIエラー'],
    ['a success with an empty answer', { success: true, response: '', error: null }, false, 'APIエラー'],
  ];
  for (const [what, result, expires, text] of cases) {
    areas.calls.length = 0;
    store.setAuthToken('tok');
    const ending = deferred();
    areas.expire = () => ending.promise.then(() => store.setAuthToken(null));
    answers.call_ai_api = result;
    const done = chat.explainCode();
    await advance(t, 100);
    if (expires) {
      assert.deepEqual(areas.calls.filter(([n]) => n === 'handleTokenExpired'), [['handleTokenExpired']], what);
      assert.equal(shown().length, 2, `${what}: nothing told while the sign-in ends`);
      assert.equal(store.isAiProcessing, true, what);
      ending.resolve();
    }
    await finish(t, done);
    assert.equal(areas.calls.some(([n]) => n === 'handleTokenExpired'), expires, what);
    assert.equal(store.authToken, expires ? null : 'tok', what);
    assert.deepEqual(shown().at(-1), { who: 'chat-message tolvin', img: '/tolvin/tolvin-normal.png', text: TEXTS.failedPrefix + text }, what);
    assert.equal(shown().length, 2, `${what}: the question stays`);
  }
});

test('a rejected command is told with its text and keeps the sign-in, whatever it names', async (t) => {
  const refusal = 'error sending request for url (http://127.0.0.1:4010/api/ai/check): connection refused (401)';
  answers.call_ai_api = () => { throw refusal; };
  await finish(t, chat.checkCode());
  assert.equal(areas.calls.some(([n]) => n === 'handleTokenExpired'), false);
  assert.equal(store.authToken, 'tok');
  assert.equal(shown().at(-1).text, TEXTS.failedPrefix + refusal);
  assert.equal(store.isAiProcessing, false);
  assert.equal(byId('btn-code-check').disabled, false);
});

test('a success reply the AI command could not read is told as an unreadable answer, detail after it', async (t) => {
  answers.call_ai_api = () => { throw 'error decoding response body: [json.exception.parse_error.101] parse error at line 1, column 1'; };
  await finish(t, chat.explainCode());
  assert.equal(shown().at(-1).text,
    `${TEXTS.failedPrefix}サーバーの応答を読み取れませんでした（[json.exception.parse_error.101] parse error at line 1, column 1）`);
  byId('ai-input').value = 'なぜ？';
  await finish(t, chat.sendAiMessage());
  assert.equal(shown().at(-1).text, `${TEXTS.chatFailedPrefix}サーバーの応答を読み取れませんでした（[json.exception.parse_error.101] parse error at line 1, column 1）`);
  assert.equal(store.authToken, 'tok');
});

test('an answer to a chat that was emptied meanwhile is not shown, and a cleared answer stops typing', async (t) => {
  const held = deferred();
  answers.call_ai_api = () => held.promise;
  const done = chat.explainCode();
  await drain();
  chat.resetChat();
  held.resolve(ok());
  await finish(t, done);
  await advance(t, 2000);
  assert.deepEqual(shown(), []);
  assert.equal(store.isAiProcessing, false);
  assert.equal(logs().length, 1, 'the exchange happened and is logged');

  // An answer that is typing when the courses empty the chat types no further.
  answers.call_ai_api = ok();
  await finish(t, chat.explainCode());
  await advance(t, 40);
  chat.clearChatForExercise();
  assert.deepEqual(store.chatHistory, []);
  await advance(t, 3000);
  assert.deepEqual(shown(), []);
});

// ---- The free question

test('a free question keeps the chat, shows the learner\'s text, holds the lock until typed and logs after', async (t) => {
  byId('ai-input').value = '  ループとは？<b>  ';
  const done = chat.sendAiMessage();
  await drain();
  assert.equal(byId('ai-input').value, '');
  assert.deepEqual(named('call_ai_api'), [{
    serverUrl: store.AI_SERVER_URL, authToken: 'tok', request: { action: 'chat', code: 'print(1)\n', message: 'ループとは？<b>' },
  }]);
  await advance(t, 60);
  assert.equal(store.isAiProcessing, true, 'held while the answer types');
  assert.deepEqual(logs(), []);
  await finish(t, done);
  assert.equal(store.isAiProcessing, false);
  assert.deepEqual(shown(), [
    { who: 'chat-message vermole', img: null, text: 'こんにちは' },
    { who: 'chat-message user', img: null, text: 'ループとは？<b>' },
    { who: 'chat-message tolvin', img: '/tolvin/tolvin-question.png', text: 'なに？' },
    { who: 'chat-message vermole', img: '/vermole/vermole-smile.png', text: 'くり返し' },
  ]);
  assert.equal(list().children[1].querySelector('.chat-avatar').tagName, 'DIV');
  assert.deepEqual(counts(), []);
  assert.deepEqual(logs(), [['chat', { message: 'ループとは？<b>', code: 'print(1)\n' }, { response: ANSWER }]]);
});

test('a free question: blank, signed out, refused with a wait, failed', async (t) => {
  byId('ai-input').value = '   ';
  await finish(t, chat.sendAiMessage());
  assert.deepEqual(named('call_ai_api'), []);

  store.setAuthToken(null);
  byId('ai-input').value = 'なぜ？';
  await finish(t, chat.sendAiMessage());
  assert.equal(byId('ai-input').value, 'なぜ？', 'the field keeps its text');
  assert.equal(shown().at(-1).text, TEXTS.signInNeeded);

  store.setAuthToken('tok');
  answers.call_ai_api = { success: false, response: null, error: 'まって', retryAfterSec: 3 };
  await finish(t, chat.sendAiMessage());
  assert.deepEqual(shown().slice(-2).map((m) => m.text), ['なぜ？', `${TEXTS.waitingLead}あと 3 秒経ったら、またお手伝いしますね。`]);

  byId('ai-input').value = 'もう一回';
  answers.call_ai_api = { success: false, response: null, error: 'だめ' };
  await finish(t, chat.sendAiMessage());
  assert.deepEqual(shown().slice(-2).map((m) => m.text), ['もう一回', `${TEXTS.chatFailedPrefix}だめ`]);
  assert.equal(store.isAiProcessing, false);
});

// ---- Error explanation

test('error explanation sends the output and the first pane\'s code through the request command', async (t) => {
  const traceback = 'Traceback (most recent call last):\n  File "main.py", line 1\nNameError: name \'x\' is not defined\n';
  store.setActiveEditor(2);
  store.setEditor2(editorOf('other'));
  const done = chat.explainError(traceback);
  await drain();
  assert.deepEqual(named('http_request'), [{
    url: `${store.AI_SERVER_URL}/api/ai/error-explain`,
    method: 'POST',
    headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' },
    body: JSON.stringify({ errorOutput: traceback, code: 'print(1)\n' }),
  }]);
  await finish(t, done);
  assert.equal(store.isAiProcessing, false);
  assert.deepEqual(shown()[0], { who: 'chat-message tolvin', img: '/tolvin/tolvin-sad.png', text: TEXTS.errorQuestion });
  await advance(t, 2000);
  assert.deepEqual(shown().slice(1).map((m) => m.text), ['なに？', 'くり返し']);
  assert.deepEqual(logs(), [['error_explain', { errorOutput: traceback, code: 'print(1)\n' }, { response: ANSWER }]]);
  assert.deepEqual(counts(), [], 'the console counts it');
});

test('error explanation: each kind of reply, and blank output or no token', async (t) => {
  let notJson;
  try { JSON.parse('<html>oops'); } catch (e) { notJson = e.message; }
  const failed = (text) => [{ who: 'chat-message tolvin', text: TEXTS.errorQuestion }, { who: 'chat-message tolvin', text: TEXTS.failedPrefix + text }];
  const waiting = (tail) => [{ who: 'chat-message tolvin', text: TEXTS.waitingLead + tail }];
  const cases = [
    ['200 failed without a text', 200, JSON.stringify({ success: false, response: null, error: '' }), failed(TEXTS.explainErrorFailed)],
    ['200 failed with a text', 200, JSON.stringify({ success: false, error: '上限です' }), failed('上限です')],
    ['200 not JSON', 200, '<html>oops', failed(`サーバーの応答を読み取れませんでした（${notJson}）`)],
    ['200 without an answer', 200, JSON.stringify({ success: true, response: null }), failed('APIエラー')],
    ['429 with a wait', 429, JSON.stringify({ error: '', retryAfterSec: 5 }), waiting('あと 5 秒経ったら、またお手伝いしますね。')],
    ['429 without a wait', 429, JSON.stringify({ error: 'ゆっくりね' }), failed('ゆっくりね')],
    ['429 not JSON', 429, 'slow down', failed(TEXTS.tooSoon)],
    ['401 is a server error here', 401, '{"error":"expired"}', failed('サーバーエラー (401)')],
    ['500', 500, 'oops', failed('サーバーエラー (500)')],
  ];
  for (const [what, status, body, expected] of cases) {
    answers.http_request = { status, body };
    await finish(t, chat.explainError('Error\n'));
    assert.deepEqual(shown().map(({ who, text }) => ({ who, text })), expected, what);
    assert.equal(store.authToken, 'tok', what);
  }
  answers.http_request = () => { throw 'error sending request for url (http://127.0.0.1:4010/api/ai/error-explain)'; };
  await finish(t, chat.explainError('Error\n'));
  assert.equal(shown().at(-1).text, `${TEXTS.failedPrefix}error sending request for url (http://127.0.0.1:4010/api/ai/error-explain)`);
  assert.equal(areas.calls.some(([n]) => n === 'handleTokenExpired'), false);
  assert.deepEqual(logs(), []);

  sent.length = 0;
  chat.clearChat();
  await finish(t, chat.explainError(' \n'));
  store.setAuthToken(null);
  await finish(t, chat.explainError('Error\n'));
  assert.deepEqual(shown().map((m) => m.text), [TEXTS.emptyError, TEXTS.signInNeeded]);
  assert.deepEqual(named('http_request'), []);
});

// ---- Context and the score card

test('a file chip for a name holding quotes and markup has only its own attributes, and opens the file', () => {
  const file = '/w/it\'s "odd" <b onclick=x>.py';
  store.setActiveFile(file);
  store.setEditor(editorOf('print(1)'));
  const message = chat.addChatMessage('tolvin', 'とるみん君', null, 'これ', chat.buildContextMarkup());
  const chip = message.querySelector('.chat-context-file');
  assert.deepEqual(chip.getAttributeNames().sort(), ['class', 'data-path', 'title']);
  assert.equal(chip.dataset.path, file);
  assert.equal(chip.querySelector('.chat-file-link').textContent, 'it\'s "odd" <b onclick=x>.py');
  assert.equal(message.querySelector('b'), null);
  assert.equal(chip.querySelector('.context-icon').textContent, 'description');
  chip.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(areas.calls.filter(([n]) => n === 'switchToFile'), [['switchToFile', file, 1]]);

  // Markup given as text in the context's place is not taken.
  const plain = chat.addChatMessage('tolvin', 'とるみん君', null, 'x', '<img src=y>');
  assert.equal(plain.querySelector('img:not(.chat-avatar-img)'), null);
  // Backslash paths name their file too; no file and no selection: nothing under the question.
  store.setActiveFile('C:\\w\\main.py');
  assert.equal(chat.buildContextMarkup().querySelector('.chat-file-link').textContent, 'main.py');
  store.setActiveFile(null);
  assert.equal(chat.buildContextMarkup(), null);
});

test('score card: passed with confetti for 1500 ms and the feedback typed after 500 ms', async (t) => {
  const mathRandom = t.mock.method(Math, 'random', () => 0.5);
  let card = null;
  const done = chat.addScoreMessage(100, true, 'よくできたね', 90, 'happy').then((c) => { card = c; });
  await drain();
  const standalone = list().lastElementChild;
  assert.equal(standalone.className, 'chat-score-standalone');
  const shownCard = standalone.firstElementChild;
  assert.equal(shownCard.className, 'chat-score-card passed');
  assert.equal(shownCard.style.position, 'relative');
  assert.equal(shownCard.querySelector('.chat-score-header.passed').textContent, 'check_circle合格！');
  assert.equal(shownCard.querySelector('.score-circle.passed').textContent, '100点');
  assert.equal(shownCard.querySelector('.score-best').textContent, '最高：90点');
  const particles = [...shownCard.querySelectorAll('.confetti-container > .confetti-particle')];
  assert.equal(particles.length, 12);
  assert.deepEqual([particles[0].style.left, particles[0].style.animationDelay, particles[0].style.backgroundColor],
    ['50%', '0.15s', 'rgb(255, 183, 77)']);
  assert.ok(mathRandom.mock.callCount() >= 36);

  await advance(t, 480);
  assert.equal(list().querySelectorAll('.chat-message').length, 1, 'no feedback before 500 ms');
  await advance(t, 40);
  assert.equal(list().lastElementChild.className, 'chat-message vermole');
  assert.equal(list().lastElementChild.querySelector('img').getAttribute('src'), '/vermole/vermole-happy.png');
  await advance(t, 940);
  assert.ok(shownCard.querySelector('.confetti-container'), 'still there at 1460 ms');
  await advance(t, 60);
  assert.equal(shownCard.querySelector('.confetti-container'), null, 'gone at 1500 ms');
  await finish(t, done);
  assert.equal(card, shownCard);
  assert.equal(list().lastElementChild.querySelector('.chat-text').textContent, 'よくできたね');
});

test('score card: failed, a best score of 0, no best score, and the score as text', async (t) => {
  const failed = await finish(t, chat.addScoreMessage(40, false, '', 0));
  assert.equal(failed.className, 'chat-score-card failed');
  assert.equal(failed.querySelector('.chat-score-header.failed').textContent, 'trending_upもう少し！');
  assert.equal(failed.querySelector('.score-best').textContent, '最高：0点');
  assert.equal(failed.querySelector('.confetti-container'), null);
  assert.equal(failed.style.position, '');

  for (const best of [undefined, null]) {
    const card = await finish(t, chat.addScoreMessage('<b>7</b>', false, null, best));
    assert.equal(card.querySelector('.score-best'), null, String(best));
    assert.equal(card.querySelector('.score-value').textContent, '<b>7</b>');
    assert.equal(card.querySelector('b'), null);
  }
  assert.equal(list().querySelectorAll('.chat-message').length, 1, 'no feedback, no message');
});
