// Signing in through the desktop's browser and the loopback listener, against the fake
// backend, and the key that seals the token at rest.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The listener's port, from the sign-in address the app handed to the browser.
function callbackPort(app, address) {
  const m = new RegExp(`^${esc(app.backend.url)}/api/auth/google\\?redirect_uri=http%3A%2F%2Flocalhost%3A(\\d+)%2Fauth%2Fcallback$`).exec(address);
  assert.ok(m, `sign-in address: ${address}`);
  const port = Number(m[1]);
  assert.ok(port >= 49152 && port <= 65534, `port ${port}`);
  return port;
}

// Whether anything accepts a connection at host:port.
function accepts(host, port) {
  return new Promise((resolve) => {
    const s = net.connect({ host, port });
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

// One request to the listener; answers the status.
function request(port, { method = 'GET', target = '/auth/callback?token=stolen', host = '127.0.0.1', headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path: target, agent: false, headers: { Host: `localhost:${port}`, ...headers } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

const navigation = { 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Dest': 'document' };

test('a sign-in completes through the browser and the fake backend, and a refused one carries its error', async (t) => {
  await withApp(t, { backend: true, followLinks: true, waitForStartup: false }, async (app) => {
    const signedIn = await app.invoke('start_google_auth', { serverUrl: app.backend.url });
    assert.deepEqual(signedIn, {
      ok: true,
      value: { success: true, token: 'tok-admin', user_email: 'admin@vermole.test', user_name: '管理者 一郎', error: null },
    });
    const [address] = app.openedUrls();
    const port = callbackPort(app, address);
    const [asked] = app.backend.requests({ path: '/api/auth/google' });
    assert.equal(new URLSearchParams(asked.query).get('redirect_uri'), `http://localhost:${port}/auth/callback`);
    const [page] = await waitFor(() => app.followedPages().length === 1 && app.followedPages(), { what: 'the browser to finish' });
    assert.equal(page.status, 200);
    assert.match(page.page, /認証に成功しました/);
    // The listener is gone with the answer, on both loopback addresses.
    assert.equal(await accepts('127.0.0.1', port), false);
    assert.equal(await accepts('::1', port), false);

    app.backend.signin({ error: '<b>無効な & "アカウント"</b>' });
    const refused = await app.invoke('start_google_auth', { serverUrl: app.backend.url });
    assert.deepEqual(refused.value, { success: false, token: null, user_email: null, user_name: null, error: '<b>無効な & "アカウント"</b>' });
    const second = await waitFor(() => app.followedPages()[1], { what: 'the second page' });
    assert.equal(second.status, 200);
    assert.match(second.page, /認証に失敗しました/);
    assert.match(second.page, /&lt;b&gt;無効な &amp; &quot;アカウント&quot;&lt;\/b&gt;/);
    assert.doesNotMatch(second.page, /<b>/);
  });
});

test("only the browser's own navigation ends the wait; the token's key is the user's own", async (t) => {
  await withApp(t, { backend: true, waitForStartup: false }, async (app) => {
    // The wait outlasts a script call, so the page keeps the outcome for later.
    await app.script(`window.signInOutcome = null;
      import('/js/bridge.js').then((m) => m.invoke('start_google_auth', { serverUrl: arguments[0] }))
        .then((value) => { window.signInOutcome = { ok: true, value }; }, (error) => { window.signInOutcome = { ok: false, error }; });`,
    app.backend.url);
    const address = await waitFor(() => app.openedUrls()[0], { what: 'the sign-in address' });
    const port = callbackPort(app, address);
    await waitFor(() => accepts('127.0.0.1', port), { what: 'the listener' });

    // A connection that never says anything must not hold up the others.
    const idle = net.connect({ host: '127.0.0.1', port });
    t.after(() => idle.destroy());
    const refused = [
      ['a script\'s fetch', { headers: { 'Sec-Fetch-Mode': 'cors', 'Sec-Fetch-Dest': 'empty' } }],
      ['a frame', { headers: { 'Sec-Fetch-Mode': 'navigate', 'Sec-Fetch-Dest': 'iframe' } }],
      ['a wrong Host', { headers: { ...navigation, Host: `evil.test:${port}` } }],
      ['a POST', { method: 'POST', headers: navigation }],
      ['the site icon', { target: '/favicon.ico', headers: navigation }],
    ];
    for (const [what, spec] of refused) {
      assert.equal(await request(port, spec), 404, what);
      assert.equal(await app.script('return window.signInOutcome'), null, `${what} ended the wait`);
    }
    // The browser comes back over IPv6 where the machine has it ("localhost" may be ::1).
    const host = (await accepts('::1', port)) ? '::1' : '127.0.0.1';
    assert.equal(await request(port, { host, target: '/auth/callback?token=tok-real&email=a%40b.test&name=A+B', headers: navigation }), 200);
    const outcome = await waitFor(() => app.script('return window.signInOutcome'), { what: 'the sign-in to end' });
    assert.deepEqual(outcome, { ok: true, value: { success: true, token: 'tok-real', user_email: 'a@b.test', user_name: 'A B', error: null } });

    // The token is sealed with a key of the user's own, made on first use.
    const sealed = await app.invoke('protect_token', { token: 'tok-admin' });
    assert.equal(sealed.ok, true, JSON.stringify(sealed));
    assert.match(sealed.value, /^vmtk1:[A-Za-z0-9+/=]+$/);
    assert.deepEqual(await app.invoke('unprotect_token', { token: sealed.value }), { ok: true, value: 'tok-admin' });
    const keyDir = path.join(app.xdg.XDG_DATA_HOME, 'com.vermole.editor');
    const key = path.join(keyDir, 'token.key');
    assert.equal(fs.statSync(key).mode & 0o777, 0o600);
    assert.equal(fs.statSync(key).size, 32);
    assert.equal(fs.statSync(keyDir).mode & 0o077, 0);
    // A key others can read is refused, not used and not replaced.
    fs.chmodSync(key, 0o644);
    for (const [command, token] of [['unprotect_token', sealed.value], ['protect_token', 'tok-admin']]) {
      const r = await app.invoke(command, { token });
      assert.equal(r.ok, false, command);
      assert.doesNotMatch(r.error, /tok-admin/);
    }
    assert.equal(fs.statSync(key).mode & 0o777, 0o644);
  });
});

test('a sign-in from the page that brings a token but no e-mail is refused and says what was missing', async (t) => {
  await withApp(t, { backend: true, followLinks: true }, async (app) => {
    app.backend.signin({ token: 'tok-admin', email: null, name: null });
    await (await app.waitForElement('#btn-google-signin')).click();
    await waitFor(() => app.script("return !document.getElementById('consent-modal').classList.contains('hidden')"), { what: 'the consent dialog' });
    await app.find('#btn-consent-agree').click();
    const said = await waitFor(() => app.script(`
      const m = [...document.querySelectorAll('#ai-chat-messages > .chat-message.tolvin')].at(-1);
      const text = m?.querySelector('.chat-text').textContent ?? '';
      return (text.endsWith('でした') || text.endsWith('エラー')) && text;`), { what: "the second persona's message typed out" });
    assert.equal(said, 'ログインに失敗したよ: メールアドレスが届きませんでした');
    assert.equal(await app.script("return document.getElementById('auth-area').classList.contains('hidden')"), false, 'still signed out');
  });
});

test('the sign-in record holds the name and e-mail: the start stores it sealed, for its owner alone', async (t) => {
  await withApp(t, { backend: true, signedIn: true }, async (app) => {
    const record = path.join(app.appDir, 'auth.json');
    // The start reads the record given with the token in clear and writes it sealed.
    await waitFor(() => JSON.parse(fs.readFileSync(record, 'utf8')).token?.startsWith('vmtk1:'), { what: 'the sealed record' });
    assert.equal(fs.statSync(record).mode & 0o777, 0o600);
    assert.equal(JSON.parse(fs.readFileSync(record, 'utf8')).email, 'admin@vermole.test');
  });
});
