// The AI question through the real executable against the fake backend: the exact result the
// page is handed for each kind of reply, and an answer typed into the chat with a coloured code
// block whose copy button puts the raw code on the X clipboard.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

// The result as JSON text written in the page: the driver hands objects back with their keys in
// an order of its own, and the order is part of what is checked.
const ask = async (app, request, { serverUrl = app.backend.url, authToken = 'tok-student' } = {}) => {
  const r = await app.asyncScript(`const done = arguments[arguments.length - 1];
    import('/js/bridge.js')
      .then((m) => m.invoke('call_ai_api', arguments[0]))
      .then((value) => done({ ok: true, text: JSON.stringify(value) }), (error) => done({ ok: false, error, type: typeof error }));`,
  { serverUrl, authToken, request });
  return r.ok ? { ok: true, text: r.text, value: JSON.parse(r.text) } : r;
};

// A loopback port that nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

test('call_ai_api hands the page the exact result for each kind of reply, and sends code and message as JSON', async (t) => {
  await withApp(t, { backend: true, waitForStartup: false }, async (app) => {
    const explain = { action: 'explain', code: 'print(1)\n', message: null };
    const cases = [
      ['an answer, its keys in another order and a null wait',
        { status: 200, type: 'application/json', body: '{"retryAfterSec":null,"error":null,"response":"[]","success":true}' },
        '{"success":true,"response":"[]","error":null}'],
      ['a refusal that names a wait too long for its field',
        { status: 429, body: { error: '少し待ってね', retryAfterSec: 4294967326 } },
        '{"success":false,"response":null,"error":"少し待ってね","retryAfterSec":4294967295}'],
      ['a server error in plain text', { status: 500, body: 'oops' },
        '{"success":false,"response":null,"error":"APIエラー (500): oops"}'],
      ['an expired sign-in', { status: 401, body: { error: 'expired', retryAfterSec: 5 } },
        '{"success":false,"response":null,"error":"認証が必要です。ログインしてください。"}'],
    ];
    for (const [what, reply, expected] of cases) {
      app.backend.next({ method: 'POST', path: '/api/ai/explain', ...reply });
      const r = await ask(app, explain);
      assert.equal(r.ok, true, `${what}: ${JSON.stringify(r)}`);
      assert.equal(r.text, expected, what);
    }
    const [seen] = app.backend.requests({ path: '/api/ai/explain' });
    assert.deepEqual([seen.method, seen.body, seen.headers.authorization, seen.headers['content-type']],
      ['POST', '{"code":"print(1)\\n","message":null}', 'Bearer tok-student', 'application/json']);

    // The fake's own answer to a question, and its refusal of an unknown token.
    const chat = await ask(app, { action: 'chat', code: '', message: 'ループとは？' });
    assert.equal(chat.ok, true);
    assert.match(chat.text, /^\{"success":true,"response":"\[.*\]","error":null\}$/);
    assert.equal(JSON.parse(chat.value.response)[1].speaker, 'vermole');
    assert.equal(app.backend.requests({ path: '/api/ai/chat' })[0].body, '{"code":"","message":"ループとは？"}');
    const stranger = await ask(app, explain, { authToken: 'nobody' });
    assert.equal(stranger.text, '{"success":false,"response":null,"error":"認証が必要です。ログインしてください。"}');

    // A success reply that is not the record, and a backend that is not there, fail the call.
    app.backend.next({ method: 'POST', path: '/api/ai/explain', status: 200, body: { response: 'x' } });
    assert.deepEqual(await ask(app, explain),
      { ok: false, error: 'error decoding response body: missing field `success`', type: 'string' });
    const down = `http://127.0.0.1:${await closedPort()}`;
    const refused = await ask(app, explain, { serverUrl: down });
    assert.equal(refused.ok, false);
    assert.ok(refused.error.startsWith(`error sending request for url (${down}/api/ai/explain): `), refused.error);
  });
});

test('an answer types out in the chat with a Monaco-coloured code block whose copy puts the raw code on the clipboard', async (t) => {
  await withApp(t, { backend: true }, async (app) => {
    const code = 'for i in range(3):\n    print("<b>", i)';
    const answer = [
      { speaker: 'tolvin', text: 'これは何？', mood: 'question' },
      { speaker: 'vermole', text: `くり返しだよ。\n\`\`\`python\n${code}\n\`\`\`\n<img src=x onerror="window.__pwned=1">`, mood: 'smile' },
    ];
    app.backend.next({ method: 'POST', path: '/api/ai/explain', status: 200, body: { success: true, response: JSON.stringify(answer), error: null } });
    await app.find('#btn-clear-chat').click();
    const started = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all([import('/js/bridge.js'), import('/js/ai/chat-render.js')]).then(async ([bridge, chat]) => {
        const result = await bridge.invoke('call_ai_api', {
          serverUrl: arguments[0], authToken: 'tok-student', request: { action: 'explain', code: 'x', message: null },
        });
        chat.renderConversation(result.response).then(() => { window.__typed = true; }, (e) => { window.__typed = String(e); });
        done(result.success);
      }, (e) => done(String(e)));`, app.backend.url);
    assert.equal(started, true);
    await waitFor(() => app.script('return window.__typed === true'), { what: 'the answer typed out' });

    const shown = await app.script(`
      const messages = [...document.querySelectorAll('#ai-chat-messages > .chat-message')];
      return messages.map((m) => ({
        className: m.className,
        avatar: m.querySelector('img.chat-avatar-img')?.getAttribute('src'),
        label: m.querySelector('.chat-code-lang')?.textContent ?? null,
        strayImages: m.querySelectorAll('.chat-text img:not(.codicon-svg)').length,
        text: m.querySelector('.chat-text').textContent,
      }));`);
    assert.deepEqual(shown.map(({ text, ...rest }) => rest), [
      { className: 'chat-message tolvin', avatar: '/tolvin/tolvin-question.png', label: null, strayImages: 0 },
      { className: 'chat-message vermole', avatar: '/vermole/vermole-smile.png', label: 'python', strayImages: 0 },
    ]);
    assert.ok(shown[1].text.endsWith('<img src=x onerror="window.__pwned=1">'), 'the markup shows as text');
    assert.equal(await app.script('return window.__pwned'), null);

    // Monaco's colours arrive after the typing; no token paints a background of its own.
    const colours = await waitFor(() => app.script(`
      const code = document.querySelector('#ai-chat-messages .chat-code-content code');
      const tokens = [...code.querySelectorAll('span[class^="mtk"]')];
      if (tokens.length < 3) return false;
      return {
        raw: code.dataset.raw,
        classes: new Set(tokens.map((s) => s.className)).size,
        backgrounds: [code, ...code.querySelectorAll('*')].map((el) => getComputedStyle(el).backgroundColor)
          .filter((c) => c !== 'rgba(0, 0, 0, 0)'),
        styled: [...code.querySelectorAll('[style*="background"]')].length,
      };`), { what: 'the code block coloured by Monaco' });
    assert.equal(colours.raw, code);
    assert.ok(colours.classes >= 2, 'more than one token colour');
    assert.deepEqual(colours.backgrounds, []);
    assert.equal(colours.styled, 0);

    // A theme change colours the block again; the copy still takes the raw code, not the markup.
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/settings/themes.js').then((m) => { m.applyTheme('light'); done(); });`);
    await waitFor(() => app.script(`return document.documentElement.dataset.theme === 'light'`), { what: 'the light theme' });
    await app.find('#ai-chat-messages .chat-code-copy').click();
    await waitFor(() => app.script(`return document.querySelector('#ai-chat-messages .chat-code-copy').classList.contains('copied')`),
      { what: 'the copied mark' });
    const copied = await waitFor(() => {
      try {
        const text = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000 });
        return text === code ? text : false;
      } catch {
        return false; // nothing on the clipboard yet
      }
    }, { what: 'the raw code on the X clipboard' });
    assert.equal(copied, code);
    await waitFor(() => app.script(`
      const b = document.querySelector('#ai-chat-messages .chat-code-copy');
      return !b.classList.contains('copied') && b.querySelector('img').getAttribute('src') === '/icons/copy.svg';`),
    { what: 'the copy icon back' });
  });
});

test('typing keeps its pace by the clock: after the page was held up for a second, the characters due by then show at once', async (t) => {
  await withApp(t, { backend: true }, async (app) => {
    await app.find('#btn-clear-chat').click();
    const seen = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/ai/chat-render.js').then(async (chat) => {
        chat.typeMessage('vermole', 'ぺるも君', 'あ'.repeat(600));
        const typed = () => document.querySelector('#ai-chat-messages > .chat-message:last-child .chat-text').textContent.length;
        await new Promise((r) => { setTimeout(r, 200); });
        const before = typed();
        // The page's one thread is held up, as a busy machine or a long task would hold it.
        const held = performance.now();
        while (performance.now() - held < 1000) { /* busy */ }
        await new Promise((r) => { setTimeout(r, 40); });
        done({ before, after: typed() });
      }, (e) => done({ error: String(e) }));`);
    assert.ok(seen.before > 0 && seen.before < 600, JSON.stringify(seen));
    // A second at 20 ms a character is 50 characters; one step a timer would show only a few.
    assert.ok(seen.after - seen.before >= 45, JSON.stringify(seen));
  });
});
