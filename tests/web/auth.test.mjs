// Sign-in on the page over the real markup and a fake bridge: consent, the stored record, the
// signed-in test, the user menu, and what the backend may put into it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import {
  handleTokenExpired, initUserDropdown, loadAuthState, readAuthAhead, signInWithGoogle, signOut, updateAuthUI, updateUserAvatar,
} from '../../web/js/account/auth-flow.js';
import { authRecordText, avatarImageUrl, readAuthRecord } from '../../web/js/account/auth-rules.js';

const html = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/index.html'), 'utf8');
const SERVER = 'http://127.0.0.1:4000';
const SETTINGS = '/app/settings.json';
const AUTH = '/app/auth.json';
const NULL_RECORD = '{"token":null,"email":null,"name":null}';
const settle = () => new Promise((r) => setImmediate(r));

/** A page, a store and a bridge: `auth` is what start_google_auth answers (or a function). */
function fakeEnv({ files = {}, auth, fail = {}, token = null, user = { email: null, name: null } } = {}) {
  const dom = new JSDOM(html);
  const doc = dom.window.document;
  const calls = [];
  const said = [];
  const hookCalls = [];
  const timers = [];
  const errors = [];
  const fsMap = new Map(Object.entries(files));
  const state = { authToken: token, authUser: user, chatHistory: ['old'] };
  const commands = {
    get_settings_path: () => SETTINGS,
    read_file: ({ path: p }) => {
      if (!fsMap.has(p)) throw 'No such file or directory (os error 2)';
      return fsMap.get(p);
    },
    write_file: ({ path: p, content }) => { fsMap.set(p, content); return null; },
    protect_token: ({ token: t }) => `vmtk1:sealed(${t})`,
    unprotect_token: ({ token: t }) => (t.startsWith('vmtk1:sealed(') ? t.slice(13, -1) : t),
    start_google_auth: (args) => (typeof auth === 'function' ? auth(args) : auth),
  };
  const env = {
    doc,
    win: dom.window,
    serverUrl: SERVER,
    calls,
    said,
    hookCalls,
    timers,
    errors,
    files: fsMap,
    async invoke(cmd, args = {}) {
      calls.push([cmd, args]);
      await Promise.resolve();
      if (fail[cmd] !== undefined) throw fail[cmd];
      return commands[cmd](args);
    },
    setTimeout(fn, ms) { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout(h) { if (timers[h]) timers[h].live = false; },
    store: {
      get authToken() { return state.authToken; },
      get authUser() { return state.authUser; },
      get chatHistory() { return state.chatHistory; },
      setAuthToken(v) { state.authToken = v; },
      setAuthUser(v) { state.authUser = v; },
      setChatHistory(v) { state.chatHistory = v; },
    },
    hooks: Object.fromEntries(
      ['setAiButtonsDisabled', 'updateExercisesUI', 'loadProfile', 'closeSharedSocket', 'resetActivity', 'openProfileSettings',
        'startChatGeneration']
        .map((n) => [n, (...a) => { hookCalls.push([n, ...a]); }]),
    ),
    supportsColor: (c) => /^(#[0-9a-f]{3,8}|rgb\(\d+,\d+,\d+\))$/i.test(c),
    writes: () => calls.filter(([c]) => c === 'write_file'),
    button: () => doc.getElementById('btn-google-signin'),
  };
  env.hooks.addChatMessage = (persona, text) => said.push([persona, text]);
  return env;
}

function captureConsole(t, env) {
  const original = console.error;
  console.error = (...args) => env.errors.push(args.map(String).join(' '));
  t.after(() => { console.error = original; });
}

const click = (env, id) => env.doc.getElementById(id).dispatchEvent(new env.win.MouseEvent('click', { bubbles: true }));
const hidden = (env, id) => env.doc.getElementById(id).classList.contains('hidden');

// Starts a sign-in and answers the consent dialog.
async function signIn(env, agree = true) {
  const done = signInWithGoogle(env);
  await settle();
  assert.equal(hidden(env, 'consent-modal'), false);
  click(env, agree ? 'btn-consent-agree' : 'btn-consent-disagree');
  await done;
  assert.equal(hidden(env, 'consent-modal'), true);
}

const ADMIN = { success: true, token: 'tok-admin', user_email: 'admin@x.test', user_name: '管理者', error: null };

test('sign-in results and what each leaves behind', async (t) => {
  const cases = [
    {
      name: 'success', auth: ADMIN,
      record: '{"token":"vmtk1:sealed(tok-admin)","email":"admin@x.test","name":"管理者"}',
      said: [['vermole', 'AIアシスタントが使えるようになったよ！']], signedIn: true,
    },
    { name: 'failure without error', auth: { success: false, token: null, user_email: null, user_name: null, error: null }, said: [['tolvin', 'ログインに失敗したよ: 不明なエラー']] },
    { name: 'failure with error', auth: { success: false, error: 'アカウントが無効です' }, said: [['tolvin', 'ログインに失敗したよ: アカウントが無効です']] },
    // A token alone is still refused, and the learner is told what did not come.
    { name: 'a token without e-mail', auth: { ...ADMIN, user_email: null }, said: [['tolvin', 'ログインに失敗したよ: メールアドレスが届きませんでした']] },
    { name: 'an empty e-mail', auth: { ...ADMIN, user_email: '' }, said: [['tolvin', 'ログインに失敗したよ: メールアドレスが届きませんでした']] },
    { name: 'an empty token', auth: { ...ADMIN, token: '' }, said: [['tolvin', 'ログインに失敗したよ: 不明なエラー']] },
    { name: 'the command fails', fail: { start_google_auth: 'サーバー起動エラー: Address already in use (os error 98)' }, said: [['tolvin', 'エラーが発生したよ: サーバー起動エラー: Address already in use (os error 98)']], logged: 'Sign in error: サーバー起動エラー' },
  ];
  for (const c of cases) {
    const env = fakeEnv({ auth: c.auth, fail: c.fail });
    captureConsole(t, env);
    const markup = env.button().innerHTML;
    await signIn(env);
    assert.deepEqual(env.calls.find(([n]) => n === 'start_google_auth'), ['start_google_auth', { serverUrl: SERVER }], c.name);
    assert.deepEqual(env.said, c.said, c.name);
    assert.equal(env.files.get(AUTH), c.record, c.name);
    assert.equal(env.store.authToken, c.signedIn ? 'tok-admin' : null, c.name);
    assert.equal(hidden(env, 'auth-area'), Boolean(c.signedIn), c.name);
    assert.equal(hidden(env, 'btn-signout-activity'), !c.signedIn, c.name);
    // The button is given back with its Google mark in every case.
    assert.equal(env.button().disabled, false, c.name);
    assert.equal(env.button().innerHTML, markup, c.name);
    if (c.logged) assert.ok(env.errors.some((e) => e.startsWith(c.logged)), env.errors.join('\n'));
    assert.ok(!env.errors.some((e) => e.includes('tok-admin')), 'the token is never logged');
  }
});

test('refusing consent asks nothing of the native side and changes nothing', async () => {
  const env = fakeEnv({ auth: ADMIN });
  await signIn(env, false);
  assert.deepEqual(env.calls, []);
  assert.equal(env.button().disabled, false);
  assert.deepEqual(env.said, []);
});

test('back at the window while the browser still waits, the button returns after 2 s', async () => {
  let answer;
  const env = fakeEnv({ auth: () => new Promise((r) => { answer = r; }) });
  const done = signInWithGoogle(env);
  await settle();
  click(env, 'btn-consent-agree');
  await settle();
  assert.equal(env.button().disabled, true);
  assert.equal(env.button().textContent, 'ログイン中...');
  env.win.dispatchEvent(new env.win.Event('focus'));
  env.win.dispatchEvent(new env.win.Event('focus'));
  const live = env.timers.filter((x) => x.live);
  assert.deepEqual(live.map((x) => x.ms), [2000], 'a second focus restarts the one timer');
  live[0].live = false; // it fires
  live[0].fn();
  assert.equal(env.button().disabled, false);
  assert.match(env.button().textContent, /Googleでログイン/);
  answer(ADMIN);
  await done;
  assert.equal(env.timers.filter((x) => x.live).length, 0);
});

test('the stored record at start-up', async () => {
  const cases = [
    { name: 'a clear token is read and stored protected', file: '{"token":"tok-a","email":"a@x","name":"A"}', token: 'tok-a', rewritten: '{"token":"vmtk1:sealed(tok-a)","email":"a@x","name":"A"}' },
    { name: 'a protected token', file: '{"token":"vmtk1:sealed(tok-b)","email":"b@x","name":null}', token: 'tok-b', rewritten: '{"token":"vmtk1:sealed(tok-b)","email":"b@x","name":null}' },
    { name: 'a token that does not open here', file: '{"token":"vmtk1:zzz","email":"b@x","name":null}', fail: { unprotect_token: 'the sealed token does not open' } },
    { name: 'no e-mail', file: '{"token":"tok-a","email":null,"name":"A"}' },
    { name: 'an empty token', file: '{"token":"","email":"a@x","name":"A"}' },
    { name: 'signed out', file: NULL_RECORD },
    { name: 'not JSON', file: '{"token":' },
    { name: 'no file' },
  ];
  // The same with the record read ahead, as start-up does it: read once, then the same outcome.
  for (const ahead of [false, true]) {
    for (const c of cases) {
      const what = `${c.name}${ahead ? ' (read ahead)' : ''}`;
      const env = fakeEnv({ files: c.file === undefined ? {} : { [AUTH]: c.file }, fail: c.fail });
      const invoke = ahead ? readAuthAhead((cmd, args) => env.invoke(cmd, args)) : null;
      if (ahead) {
        await new Promise((r) => setImmediate(r));
        assert.deepEqual(env.calls.map(([cmd]) => cmd), ['get_settings_path', 'read_file'], `${what}: read at once`);
      }
      await loadAuthState(invoke ? { ...env, invoke } : env);
      assert.equal(env.store.authToken, c.token ?? null, what);
      assert.equal(env.files.get(AUTH), c.rewritten ?? c.file, what);
      assert.equal(env.writes().length, c.rewritten ? 1 : 0, what);
      assert.equal(env.calls.filter(([cmd]) => cmd === 'read_file').length, 1, `${what}: the record is read once`);
    }
  }
});

test('an expired sign-in ends once; signing out writes the empty record and says goodbye', async () => {
  const env = fakeEnv({ token: 'tok-a', user: { email: 'a@x', name: 'A' } });
  env.doc.getElementById('ai-sidebar').classList.add('collapsed');
  let toggled = 0;
  env.doc.getElementById('btn-toggle-ai').addEventListener('click', () => { toggled += 1; });
  await Promise.all([handleTokenExpired(env), handleTokenExpired(env)]);
  assert.equal(env.writes().length, 1);
  assert.deepEqual(env.said, [['tolvin', 'ログインの有効期限が切れました。もう一度ログインしてくださいね。']]);
  assert.equal(env.files.get(AUTH), NULL_RECORD);
  assert.deepEqual(env.store.chatHistory, ['old'], 'the chat stays');
  assert.equal(toggled, 1);
  assert.equal(env.hookCalls.filter(([n]) => n === 'resetActivity').length, 1, 'the counts of the user who left go');

  // Already signed out, a sign-out still writes, empties the chat and says goodbye.
  await signOut(env);
  assert.equal(env.writes().length, 2);
  assert.equal(env.files.get(AUTH), NULL_RECORD);
  assert.deepEqual(env.store.chatHistory, []);
  const messages = env.doc.getElementById('ai-chat-messages').children;
  assert.equal(messages.length, 1);
  assert.equal(messages[0].className, 'chat-message vermole');
  assert.equal(messages[0].querySelector('img').getAttribute('src'), '/vermole/vermole-normal.png');
  assert.equal(messages[0].querySelector('img').alt, 'ぺるも君');
  assert.equal(messages[0].textContent, 'ログアウトしたよ。またログインしてね！');
  assert.ok(env.hookCalls.some(([n]) => n === 'closeSharedSocket'));
  // Anything still typing into the old chat stops before the farewell replaces it.
  assert.deepEqual(env.hookCalls.filter(([n]) => n === 'startChatGeneration'), [['startChatGeneration']]);
});

test('a record that cannot be written leaves the sign-in for this run and logs no token', async (t) => {
  const env = fakeEnv({ auth: ADMIN, fail: { protect_token: 'the key is readable by others' } });
  captureConsole(t, env);
  await signIn(env);
  assert.equal(env.store.authToken, 'tok-admin');
  assert.equal(env.writes().length, 0);
  assert.deepEqual(env.errors, ['Failed to save auth state: the key is readable by others']);
});

test('one signed-in test everywhere: a token and a non-empty e-mail', () => {
  for (const [token, email, signedIn] of [['t', 'a@x', true], ['t', '', false], ['t', null, false], [null, 'a@x', false], ['', 'a@x', false]]) {
    const env = fakeEnv({ token, user: { email, name: 'N' } });
    updateAuthUI(env);
    const shown = (id) => !hidden(env, id);
    assert.deepEqual(
      ['user-dropdown-loggedin', 'btn-edit-profile', 'btn-signout-activity', 'profile-edit-area'].map(shown),
      [signedIn, signedIn, signedIn, signedIn], `${token} ${email}`,
    );
    assert.deepEqual(['user-dropdown-guest', 'btn-login-from-dropdown', 'auth-area', 'profile-login-required'].map(shown), [!signedIn, !signedIn, !signedIn, !signedIn]);
    assert.equal(env.hookCalls.some(([n]) => n === 'loadProfile'), signedIn);
    if (!signedIn) assert.equal(env.doc.getElementById('btn-ai-send').disabled, true);
  }
});

test('the user menu opens and closes as clicked', () => {
  const env = fakeEnv();
  initUserDropdown(env);
  const open = () => !hidden(env, 'user-dropdown-activity');
  click(env, 'btn-user-menu-activity');
  assert.equal(open(), true);
  click(env, 'user-dropdown-guest');
  assert.equal(open(), true, 'a click inside keeps it open');
  click(env, 'btn-user-menu-activity');
  assert.equal(open(), false, 'the button again closes it');
  click(env, 'btn-user-menu-activity');
  click(env, 'ai-chat-messages');
  assert.equal(open(), false, 'a click elsewhere closes it');
  env.doc.getElementById('btn-edit-profile').classList.remove('hidden');
  click(env, 'btn-user-menu-activity');
  click(env, 'btn-edit-profile');
  assert.equal(open(), false);
  assert.deepEqual(env.hookCalls.at(-1), ['openProfileSettings']);
});

test('picture addresses that could lead off the backend are refused', () => {
  const cases = [
    ['/a/b.png', `${SERVER}/a/b.png`],
    ['/avatars/u%20x.png?v=2', `${SERVER}/avatars/u%20x.png?v=2`],
    ['//evil.example/x', null],
    ['@evil.example/x', null],
    ['.evil.example/x', null],
    ['http://evil.example/x', null],
    ['/x\\y', null],
    ['/\\evil.example/x', null],
    ['/x\n', null],
    ['/\tx', null],
    ['', null],
    [null, null],
  ];
  for (const [given, want] of cases) assert.equal(avatarImageUrl(given, SERVER), want, JSON.stringify(given));
});

test('the menu shows a picture only from the backend, and a colour only as a colour', () => {
  const env = fakeEnv();
  updateUserAvatar(env, { nickname: 'にっく', icon: 'pets', color: '#e57373', avatarUrl: '/avatars/a.png' });
  const img = env.doc.querySelector('#user-avatar-btn img.user-avatar-img');
  assert.equal(img.src, `${SERVER}/avatars/a.png`);
  assert.equal(img.referrerPolicy, 'no-referrer');
  assert.equal(env.doc.getElementById('user-name-activity').textContent, 'にっく');

  updateUserAvatar(env, { nickname: '', icon: 'face', color: 'red;background:url(http://evil.example/x)', avatarUrl: '@evil.example/x.png' });
  assert.equal(env.doc.querySelector('#user-avatar-btn img'), null, 'no image from elsewhere');
  const disc = env.doc.querySelector('#user-avatar-btn .user-avatar-preset');
  assert.equal(disc.style.backgroundColor, 'rgb(92, 107, 192)');
  assert.equal(disc.getAttribute('style').includes('url('), false);
  assert.equal(disc.textContent, 'face');
  assert.equal(env.doc.getElementById('user-name-activity').textContent, 'にっく', 'an empty nickname keeps the name');

  updateUserAvatar(env, { icon: '<img src=x onerror=alert(1)>', color: '#42a5f5', avatarUrl: null });
  const dropdownDisc = env.doc.querySelector('#user-avatar-dropdown .user-avatar-preset-dropdown');
  assert.equal(dropdownDisc.querySelector('img'), null);
  assert.equal(dropdownDisc.textContent, '<img src=x onerror=alert(1)>');
  assert.equal(dropdownDisc.style.backgroundColor, 'rgb(66, 165, 245)');
});

test('the record text keeps its key order and reads back', () => {
  assert.equal(authRecordText({ name: 'N', email: 'e', token: 't' }), '{"token":"t","email":"e","name":"N"}');
  assert.equal(authRecordText(), NULL_RECORD);
  assert.deepEqual(readAuthRecord('{"name":"N","email":"e","token":"t","x":1}'), { token: 't', email: 'e', name: 'N' });
  assert.equal(readAuthRecord('[1]'), null);
});
