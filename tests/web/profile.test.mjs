// The profile tab over the real markup and a fake backend behind http_request.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { createProfile } from '../../web/js/account/profile-flow.js';
import { jsonWords } from './fixtures/json-words.mjs';

const html = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/index.html'), 'utf8');
const SERVER = 'http://127.0.0.1:4000';
const PROFILE = { profile: { nickname: 'いちろう', icon: 'school', color: '#42a5f5', avatarUrl: null }, icons: ['face', 'school', 'pets'], colors: ['#5c6bc0', '#42a5f5'] };

/** `replies` maps "METHOD /path" to { status, body } (an object body is sent as JSON). */
function fakeEnv(replies = {}) {
  const dom = new JSDOM(html);
  const doc = dom.window.document;
  const sent = [];
  const timers = [];
  const avatars = [];
  const env = {
    doc,
    win: dom.window,
    serverUrl: SERVER,
    store: { authToken: 'tok-a' },
    sent,
    timers,
    avatars,
    async invoke(cmd, args) {
      assert.equal(cmd, 'http_request');
      sent.push(args);
      await Promise.resolve();
      const key = `${args.method} ${args.url.slice(SERVER.length)}`;
      const r = typeof replies[key] === 'function' ? replies[key](args) : replies[key] ?? { status: 200, body: {} };
      return { status: r.status, body: typeof r.body === 'string' ? r.body : JSON.stringify(r.body) };
    },
    setTimeout(fn, ms) { timers.push({ fn, ms, live: true }); return timers.length - 1; },
    clearTimeout(h) { if (timers[h]) timers[h].live = false; },
    supportsColor: (c) => /^#[0-9a-f]{3,8}$/i.test(c),
    updateUserAvatar: (p) => avatars.push({ ...p }),
    readAsDataUrl: async (file) => `data:${file.type};base64,${Buffer.from(file.bytes).toString('base64')}`,
  };
  env.profile = createProfile(env);
  env.status = () => doc.getElementById('profile-save-status').textContent;
  env.fire = () => { for (const t of timers.filter((x) => x.live)) { t.live = false; t.fn(); } };
  return env;
}

const puts = (env) => env.sent.filter((s) => s.method === 'PUT');

test('loading fills the tab and the menu; a profile without icon or colour shows the defaults', async () => {
  const env = fakeEnv({ 'GET /api/profile': { status: 200, body: PROFILE } });
  await env.profile.loadProfile();
  const [get] = env.sent;
  assert.deepEqual(get, {
    url: `${SERVER}/api/profile`, method: 'GET', headers: { Authorization: 'Bearer tok-a', 'Content-Type': 'application/json' }, body: null,
  });
  const doc = env.doc;
  assert.equal(doc.getElementById('setting-nickname').value, 'いちろう');
  assert.deepEqual([...doc.querySelectorAll('.profile-icon-btn')].map((b) => [b.dataset.icon, b.classList.contains('selected')]), [['face', false], ['school', true], ['pets', false]]);
  assert.deepEqual([...doc.querySelectorAll('.profile-color-btn.selected')].map((b) => b.dataset.color), ['#42a5f5']);
  assert.equal(doc.getElementById('profile-preview-name').textContent, 'いちろう');
  assert.equal(env.avatars.at(-1).icon, 'school');

  const bare = fakeEnv({ 'GET /api/profile': { status: 200, body: { profile: { nickname: '' }, icons: ['face'] } } });
  await bare.profile.loadProfile();
  const disc = bare.doc.getElementById('profile-preview-avatar');
  assert.equal(disc.textContent, 'face');
  assert.equal(disc.style.backgroundColor, 'rgb(92, 107, 192)');
  assert.equal(bare.doc.getElementById('profile-preview-name').textContent, '名無し');
  assert.deepEqual(bare.avatars.at(-1), { nickname: '', icon: 'face', color: '#5c6bc0', avatarUrl: null });
});

test('Enter in the nickname field sends one PUT with the trimmed name', async () => {
  const env = fakeEnv({ 'GET /api/profile': { status: 200, body: PROFILE } });
  env.profile.initProfile();
  await env.profile.loadProfile();
  const field = env.doc.getElementById('setting-nickname');
  field.focus();
  field.value = '  じろう ';
  const enter = new env.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
  field.dispatchEvent(enter);
  assert.equal(enter.defaultPrevented, true);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(puts(env).map((p) => p.body), ['{"nickname":"じろう","icon":"school","color":"#42a5f5"}']);
  assert.equal(env.status(), '保存しました');
  assert.equal(env.avatars.at(-1).nickname, 'じろう');
});

test('a picture of 512,000 bytes is sent and one byte more is refused unsent', async () => {
  const env = fakeEnv({ 'POST /api/profile/avatar': { status: 200, body: { avatarUrl: '/avatars/u.png' } } });
  await env.profile.uploadAvatar({ size: 512001, type: 'image/png', bytes: [] });
  assert.equal(env.sent.length, 0);
  assert.equal(env.status(), '画像サイズは500KB以内にしてください');
  await env.profile.uploadAvatar({ size: 512000, type: 'image/png', bytes: [1, 2, 3] });
  assert.deepEqual(env.sent.map((s) => [s.method, s.body]), [['POST', '{"image":"data:image/png;base64,AQID"}']]);
  assert.equal(env.status(), 'アバターを更新しました');
  const img = env.doc.querySelector('#profile-preview-avatar img.profile-avatar-img');
  assert.equal(img.src, `${SERVER}/avatars/u.png`);
  assert.equal(img.referrerPolicy, 'no-referrer');
  assert.equal(env.doc.getElementById('btn-remove-avatar').classList.contains('hidden'), false);
});

test('a reset with a picture sends DELETE, then PUT with the defaults', async () => {
  const env = fakeEnv({ 'GET /api/profile': { status: 200, body: { ...PROFILE, profile: { ...PROFILE.profile, avatarUrl: '/avatars/u.png' } } } });
  await env.profile.loadProfile();
  env.sent.length = 0;
  await env.profile.resetProfile();
  assert.deepEqual(env.sent.map((s) => [s.method, s.url.slice(SERVER.length), s.body]), [
    ['DELETE', '/api/profile/avatar', null],
    ['PUT', '/api/profile', '{"nickname":"","icon":"face","color":"#5c6bc0"}'],
  ]);
  assert.equal(env.avatars.at(-1).avatarUrl, null);
});

test('refusals show their text; an error after a success is not wiped by the success timer', async () => {
  const cases = [
    ['PUT /api/profile', { status: 403, body: { error: 'x' } }, () => 0, 'x'],
    ['PUT /api/profile', { status: 500, body: {} }, () => 0, '保存に失敗しました'],
    ['PUT /api/profile', { status: 502, body: '<html>' }, () => 0, `サーバーの応答を読み取れませんでした（${jsonWords('<html>')}）`],
    ['POST /api/profile/avatar', { status: 200, body: 'ok' }, (p) => p.uploadAvatar({ size: 1, type: 'image/png', bytes: [0] }),
      `サーバーの応答を読み取れませんでした（${jsonWords('ok')}）`],
    ['POST /api/profile/avatar', () => { throw "error sending request for url (x): the reply's header is too large"; },
      (p) => p.uploadAvatar({ size: 1, type: 'image/png', bytes: [0] }), 'サーバーの応答を読み取れませんでした（the reply\'s header is too large）'],
    ['POST /api/profile/avatar', { status: 413, body: { error: '大きすぎます' } }, (p) => p.uploadAvatar({ size: 1, type: 'image/png', bytes: [0] }), '大きすぎます'],
    ['POST /api/profile/avatar', { status: 500, body: {} }, (p) => p.uploadAvatar({ size: 1, type: 'image/png', bytes: [0] }), 'アップロードに失敗しました'],
  ];
  for (const [route, reply, run, want] of cases) {
    let fail = false;
    const env = fakeEnv({ [route]: () => (fail ? (typeof reply === 'function' ? reply() : reply) : { status: 200, body: { avatarUrl: '/a.png' } }) });
    const original = console.error;
    console.error = () => {};
    try {
      await env.profile.saveProfile();
      assert.equal(env.status(), '保存しました');
      fail = true;
      if (route.startsWith('PUT')) await env.profile.saveProfile(); else await run(env.profile);
    } finally {
      console.error = original;
    }
    assert.equal(env.status(), want, route);
    env.fire(); // two seconds on
    assert.equal(env.status(), want, `${want} stays`);
  }
});

test('nothing is sent while signed out', async () => {
  const env = fakeEnv();
  env.store.authToken = null;
  await env.profile.loadProfile();
  await env.profile.saveProfile();
  assert.equal(env.sent.length, 0);
});
