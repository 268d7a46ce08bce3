// The AI sidebar as a learner uses it, through the real executable and the fake backend, signed
// in by a sign-in record in clear: explain and check of the left pane's code, the error
// explanation after a failed run, the personas' pictures, the AI log, and what failures do to
// the sign-in (only the AI command's 401 ends it).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const SLOW = 60000;

/** Runs `body` (an async function's source taking the explorer, split view and store modules) in the page. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/split-view.js'), import('/js/store.js')])
      .then(([explorer, split, store]) => (${body})(explorer, split, store, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

/** The chat's messages: speaker classes, picture, whether the picture has loaded, and text. */
const chat = (app) => app.script(`
  return [...document.querySelectorAll('#ai-chat-messages > .chat-message')].map((m) => {
    const img = m.querySelector(':scope > img');
    return {
      who: m.className.replace('chat-message ', ''),
      img: img ? img.getAttribute('src') : null,
      loaded: img ? img.complete && img.naturalWidth > 0 : null,
      text: m.querySelector('.chat-text').textContent,
    };
  });`);

const disabled = (app) => app.script(`return ['btn-code-explain', 'btn-code-check'].map((id) => document.getElementById(id).disabled)`);

/** Waits until the chat shows `count` messages and the last has its whole `text`. */
function waitForChat(app, check, what) {
  let last = [];
  return waitFor(async () => {
    last = await chat(app);
    return check(last) && last;
  }, { what: `${what}; chat: ${JSON.stringify(last)}`, timeout: SLOW, interval: 100 });
}

const allLoaded = (messages) => messages.every((m) => m.img === null || m.loaded === true);

/** The fake backend's canned answer texts (tests/fixtures/backend/server.mjs). */
const EXPLAIN_REPLY = (lines) => `${lines} 行のコードだね。上から順に実行されるよ。print は画面に表示する関数なんだ。`;

const appFiles = {
  // A name with quotes and markup: the context chip shows it as text.
  'data/m<i onclick=x>\'"ain.py': 'for i in range(3):\n    print(i)\n',
  'data/right.py': 'x = 1\n',
  'data/fail.py': 'print("start")\n1/0\n',
};

async function openLeftAndFocusRight(app) {
  const left = path.join(app.appDir, 'data', 'm<i onclick=x>\'"ain.py');
  const right = path.join(app.appDir, 'data', 'right.py');
  await inPage(app, `async (explorer, split, store, left, right) => {
    await explorer.openFile(left);
    split.toggleSplitEditor(false);
    split.openFileInSecondEditor(right, 'x = 1\\n');
    store.editor2.focus();
  }`, left, right);
  await waitFor(() => inPage(app, 'async (_x, _s, store) => store.activeEditor === 2 && store.activeFile2 !== null'), { what: 'the right pane focused' });
  return left;
}

test('explain and check send the left pane\'s code, both answers type out with their pictures, and each is logged', async (t) => {
  await withApp(t, { backend: true, signedIn: true, appFiles }, async (app) => {
    await waitFor(async () => (await app.script("return document.getElementById('auth-area').classList.contains('hidden')")), { what: 'signed in' });
    const left = await openLeftAndFocusRight(app);
    await waitFor(async () => JSON.stringify(await disabled(app)) === '[false,false]', { what: 'explain and check usable' });

    await app.find('#btn-code-explain').click();
    const [request] = await waitFor(() => app.backend.requests({ path: '/api/ai/explain' }), { what: 'the explain request' });
    assert.deepEqual(JSON.parse(request.body), { code: 'for i in range(3):\n    print(i)\n', message: null });
    assert.equal(request.headers.authorization, 'Bearer tok-admin');
    let shown = await waitForChat(app, (m) => m.length === 3 && m[2].text === EXPLAIN_REPLY(2) && allLoaded(m), 'the explanation typed');
    assert.deepEqual(shown.map(({ who, img, loaded }) => ({ who, img, loaded })), [
      { who: 'tolvin', img: '/tolvin/tolvin-normal.png', loaded: true },
      { who: 'tolvin', img: '/tolvin/tolvin-question.png', loaded: true },
      { who: 'vermole', img: '/vermole/vermole-smile.png', loaded: true },
    ]);
    assert.equal(shown[0].text, 'ぺるもさん、このコードについて教えてもらえますか？description' + 'm<i onclick=x>\'"ain.py');
    // The chip names the file as text and keeps its whole path; no attribute came from the name.
    assert.deepEqual(await app.script(`const chip = document.querySelector('#ai-chat-messages .chat-context-file');
      return [chip.dataset.path, chip.getAttributeNames().sort(), document.querySelectorAll('#ai-chat-messages i').length];`),
    [left, ['class', 'data-path', 'title'], 0]);

    await app.find('#btn-code-check').click();
    const [check] = await waitFor(() => app.backend.requests({ path: '/api/ai/check' }), { what: 'the check request' });
    assert.deepEqual(JSON.parse(check.body), { code: 'for i in range(3):\n    print(i)\n', message: null });
    shown = await waitForChat(app, (m) => m.length === 3 && m[2].text === '大きな問題は見つからなかったよ。変数名をもう少し分かりやすくしてみよう。'
      && allLoaded(m), 'the check typed');
    assert.equal(shown[0].text.startsWith('ぺるもさん、このコードは問題ないでしょうか？'), true);
    assert.deepEqual(await disabled(app), [false, false]);

    // The AI log goes out through the activity log once it is there.
    if (await app.script("return import('/js/account/activity.js').then((m) => m.activityTracker !== null)")) {
      const sentLogs = await waitFor(() => {
        const r = app.backend.requests({ path: '/api/logs/ai' });
        return r.length >= 2 && r;
      }, { what: 'two AI log entries' });
      assert.deepEqual(sentLogs.map((r) => JSON.parse(r.body).type), ['explain', 'check']);
      assert.equal(JSON.parse(sentLogs[0].body).input.code, 'for i in range(3):\n    print(i)\n');
    }
  });
});

test('a failed run\'s "エラー解説" sends the traceback and the code, and the answer types out', async (t) => {
  await withApp(t, { backend: true, signedIn: true, appFiles }, async (app) => {
    await waitFor(async () => (await app.script("return document.getElementById('auth-area').classList.contains('hidden')")), { what: 'signed in' });
    await inPage(app, 'async (explorer, _s, _st, p) => { await explorer.openFile(p); }', path.join(app.appDir, 'data/fail.py'));
    await app.script("document.getElementById('ai-sidebar').classList.add('collapsed')");
    await app.script("document.getElementById('btn-run').click()");
    const button = await app.waitForElement('#error-explain-btn', SLOW);
    await button.click();
    const [request] = await waitFor(() => app.backend.requests({ path: '/api/ai/error-explain' }), { what: 'the error explanation request' });
    const body = JSON.parse(request.body);
    assert.match(body.errorOutput, /Traceback[\s\S]*ZeroDivisionError/);
    assert.equal(body.code, 'print("start")\n1/0\n');
    const shown = await waitForChat(app, (m) => m.length === 3
      && m[2].text === 'エラーメッセージの最後の行を見てみよう。どの行で止まったかが書いてあるよ。' && allLoaded(m), 'the explanation typed');
    assert.deepEqual(shown.map(({ who, img }) => [who, img]), [
      ['tolvin', '/tolvin/tolvin-sad.png'], ['tolvin', '/tolvin/tolvin-question.png'], ['vermole', '/vermole/vermole-smile.png'],
    ]);
    assert.equal(await app.script("return document.getElementById('ai-sidebar').classList.contains('collapsed')"), false, 'the sidebar opened');
  });
});

test('only the AI command\'s 401 ends the sign-in; a 500 naming 401, a wait, a broken connection and a slow reply keep it', async (t) => {
  await withApp(t, { backend: true, signedIn: true, appFiles }, async (app) => {
    await waitFor(async () => (await app.script("return document.getElementById('auth-area').classList.contains('hidden')")), { what: 'signed in' });
    await openLeftAndFocusRight(app);
    await waitFor(async () => JSON.stringify(await disabled(app)) === '[false,false]', { what: 'explain and check usable' });
    const authFile = path.join(app.appDir, 'auth.json');
    const signedIn = () => app.script("return document.getElementById('auth-area').classList.contains('hidden')");

    // A server error whose body mentions 401: told in the chat, still signed in.
    app.backend.next({ method: 'POST', path: '/api/ai/explain', status: 500, body: 'upstream 401 Unauthorized' });
    await app.find('#btn-code-explain').click();
    await waitForChat(app, (m) => m.length === 2 && m[1].text === 'エラーが発生したよ: APIエラー (500): upstream 401 Unauthorized', 'the server error told');
    assert.equal(await signedIn(), true);

    // A refusal with a wait: the chat holds only the waiting message.
    app.backend.next({ method: 'POST', path: '/api/ai/check', status: 429, body: { error: '少し待ってね', retryAfterSec: 30 } });
    await app.find('#btn-code-check').click();
    const waiting = await waitForChat(app, (m) => m.length === 1 && m[0].who === 'tolvin' && m[0].text.includes('あと 30 秒') && allLoaded(m), 'the waiting message');
    assert.deepEqual([waiting[0].img, waiting[0].text],
      ['/tolvin/tolvin-smile.png', 'せっかくですから、もう少しだけ考えてみませんか？あと 30 秒経ったら、またお手伝いしますね。']);

    // A reply that breaks off: the connection's failure is told, still signed in.
    app.backend.next({ method: 'POST', path: '/api/ai/explain', status: 200, body: { success: true, response: '[]' }, drop: true });
    await app.find('#btn-code-explain').click();
    await waitForChat(app, (m) => m.length === 2 && m[1].text.startsWith('エラーが発生したよ: '), 'the broken reply told');
    assert.equal(await signedIn(), true);

    // A slow reply: thinking, and the buttons disabled until it ends.
    app.backend.next({ method: 'POST', path: '/api/ai/explain', hang: true });
    await app.find('#btn-code-explain').click();
    await waitForChat(app, (m) => m.length === 2 && m[1].who === 'vermole loading' && m[1].text === '考え中...' && allLoaded(m), 'the thinking message');
    assert.deepEqual(await disabled(app), [true, true]);
    app.backend.reset(); // the held reply's connection goes
    await waitForChat(app, (m) => m.length === 2 && m[1].text.startsWith('エラーが発生したよ: '), 'the held reply failed');
    await waitFor(async () => JSON.stringify(await disabled(app)) === '[false,false]', { what: 'the buttons back' });
    assert.equal(await signedIn(), true);

    // The AI command's own 401: signed out, the notice, the record without a token.
    await app.script("document.getElementById('ai-sidebar').classList.add('collapsed')");
    app.backend.next({ method: 'POST', path: '/api/ai/explain', status: 401, body: { error: 'expired' } });
    await app.script("document.getElementById('btn-code-explain').click()");
    const told = await waitForChat(app, (m) => m.at(-1)?.text === 'エラーが発生したよ: 認証が必要です。ログインしてください。', 'the failure after the notice');
    assert.equal(told.at(-2).text, 'ログインの有効期限が切れました。もう一度ログインしてくださいね。');
    await waitFor(async () => !(await signedIn()), { what: 'the sign-in area shown' });
    assert.equal(await app.script("return document.getElementById('ai-sidebar').classList.contains('collapsed')"), false, 'the sidebar opened');
    const record = await waitFor(() => {
      const r = JSON.parse(fs.readFileSync(authFile, 'utf8'));
      return r.token === null && r;
    }, { what: 'the record without a token' });
    assert.equal(record.token, null);
    assert.deepEqual(await disabled(app), [true, true]);
  });
});

test('an answer cleared while it types goes no further into the next exchange', async (t) => {
  await withApp(t, { backend: true, signedIn: true, appFiles }, async (app) => {
    await waitFor(async () => (await app.script("return document.getElementById('auth-area').classList.contains('hidden')")), { what: 'signed in' });
    await openLeftAndFocusRight(app);
    await waitFor(async () => JSON.stringify(await disabled(app)) === '[false,false]', { what: 'explain usable' });
    const old = [{ speaker: 'vermole', text: 'あ'.repeat(120) }, { speaker: 'tolvin', text: 'OLD-SECOND' }];
    const fresh = [{ speaker: 'vermole', text: 'い'.repeat(260) }];
    app.backend.next({ method: 'POST', path: '/api/ai/explain', body: { success: true, response: JSON.stringify(old) } });
    await app.find('#btn-code-explain').click();
    await waitForChat(app, (m) => m.length === 2 && m[1].text.length > 0, 'the old answer typing');
    await app.find('#btn-clear-chat').click();
    assert.deepEqual(await chat(app), []);

    app.backend.next({ method: 'POST', path: '/api/ai/explain', body: { success: true, response: JSON.stringify(fresh) } });
    await app.find('#btn-code-explain').click();
    const shown = await waitForChat(app, (m) => m.length === 2 && m[1].text === fresh[0].text, 'the new answer typed');
    assert.deepEqual(shown.map((m) => m.who), ['tolvin', 'vermole']);
    assert.equal(shown.some((m) => m.text.includes('あ') || m.text.includes('OLD')), false);
  });
});
