// The fake backend that the end-to-end tests and local trials run against: its replies have the
// shapes the page reads, tokens are checked, and its hooks and socket relay behave.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import * as Y from 'yjs';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { startFakeBackend } from '../fixtures/backend/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

async function withFake(t) {
  const fake = await startFakeBackend();
  t.after(() => fake.close());
  const call = async (method, p, { token = 'tok-admin', body, raw = false } = {}) => {
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(fake.url + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), redirect: 'manual' });
    const text = await res.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: res.status, text, json, headers: res.headers, raw };
  };
  return { fake, call };
}

test('routes that need a token answer 401 with an error to a missing or unknown one', async (t) => {
  const { call } = await withFake(t);
  const routes = [
    ['GET', '/api/profile'], ['PUT', '/api/profile'], ['POST', '/api/profile/avatar'], ['DELETE', '/api/profile/avatar'],
    ['POST', '/api/logs/activity'], ['POST', '/api/logs/ai'], ['POST', '/api/ai/explain'], ['POST', '/api/ai/error-explain'],
    ['GET', '/api/shared/list'], ['GET', '/api/shared/file?path=README.md'], ['PUT', '/api/shared/file'], ['POST', '/api/shared/upload'],
    ['POST', '/api/shared/folder'], ['POST', '/api/shared/newfile'], ['POST', '/api/shared/rename'], ['DELETE', '/api/shared/item?path=x'],
    ['GET', '/api/exercises'], ['POST', '/api/exercises/ex-hello/submit'], ['GET', '/api/ranking'], ['GET', '/api/stats/me?range=7d'],
    ['GET', '/api/stats/work-time-histogram?range=7d'],
  ];
  for (const [method, p] of routes) {
    for (const token of [null, 'tok-nobody']) {
      const r = await call(method, p, { token, body: method === 'GET' || method === 'DELETE' ? undefined : {} });
      assert.equal(r.status, 401, `${method} ${p} with ${token}`);
      assert.equal(typeof r.json.error, 'string');
    }
  }
  // The sync routes and avatar pictures need none.
  assert.equal((await call('GET', '/api/sync/list?user_id=u', { token: null })).status, 200);
});

test('sign-in sends the browser back to the loopback callback with the hook\'s result', async (t) => {
  const { fake, call } = await withFake(t);
  const cb = encodeURIComponent('http://localhost:50000/auth/callback');
  const first = await call('GET', `/api/auth/google?redirect_uri=${cb}`, { token: null });
  assert.equal(first.status, 302);
  const to = new URL(first.headers.get('location'));
  assert.equal(`${to.origin}${to.pathname}`, 'http://localhost:50000/auth/callback');
  assert.deepEqual(Object.fromEntries(to.searchParams), { token: 'tok-admin', email: 'admin@vermole.test', name: '管理者 一郎' });

  fake.signin({ error: 'アカウントが許可されていません' });
  const refused = new URL((await call('GET', `/api/auth/google?redirect_uri=${cb}`, { token: null })).headers.get('location'));
  assert.deepEqual(Object.fromEntries(refused.searchParams), { error: 'アカウントが許可されていません' });

  for (const bad of ['http://127.0.0.1:50000/auth/callback', 'http://localhost:50000/other', 'https://evil.example/auth/callback', '']) {
    assert.equal((await call('GET', `/api/auth/google?redirect_uri=${encodeURIComponent(bad)}`, { token: null })).status, 400, bad);
  }
});

test('profile, avatar and its picture, logs, sync and AI replies have the shapes their callers read', async (t) => {
  const { fake, call } = await withFake(t);
  const profile = await call('GET', '/api/profile');
  assert.equal(profile.status, 200);
  assert.deepEqual(Object.keys(profile.json.profile), ['nickname', 'icon', 'color', 'avatarUrl']);
  assert.ok(profile.json.icons.includes('face') && profile.json.colors.includes('#5c6bc0'));
  assert.equal((await call('PUT', '/api/profile', { body: { nickname: 'あ'.repeat(21), icon: 'face', color: '#fff' } })).status, 400);
  assert.equal((await call('PUT', '/api/profile', { body: { nickname: 'ねこ', icon: 'pets', color: '#81c784' } })).status, 200);
  assert.equal((await call('GET', '/api/profile')).json.profile.nickname, 'ねこ');

  const exact = `data:image/png;base64,${Buffer.alloc(512000, 1).toString('base64')}`;
  const over = `data:image/png;base64,${Buffer.alloc(512001, 1).toString('base64')}`;
  assert.equal((await call('POST', '/api/profile/avatar', { body: { image: over } })).status, 413);
  const up = await call('POST', '/api/profile/avatar', { body: { image: exact } });
  assert.equal(up.status, 200);
  const picture = await fetch(fake.url + up.json.avatarUrl);
  assert.equal(picture.status, 200);
  assert.equal(picture.headers.get('content-type'), 'image/png');
  assert.equal((await picture.arrayBuffer()).byteLength, 512000);
  assert.equal((await call('DELETE', '/api/profile/avatar')).status, 200);
  assert.equal((await call('GET', '/api/profile')).json.profile.avatarUrl, null);
  assert.equal((await fetch(fake.url + up.json.avatarUrl)).status, 404);

  assert.equal((await call('POST', '/api/logs/activity', { body: { sessionId: 's', timestamp: new Date().toISOString(), trigger: 'run', stats: { keystrokes: 5, runCount: 1, workTimeSeconds: 120 } } })).status, 200);
  assert.equal((await call('POST', '/api/logs/ai', { body: { sessionId: 's', type: 'explain', input: { code: 'x' }, output: { response: 'y' } } })).status, 200);
  assert.equal(fake.state.activity.length, 1);
  const stats = await call('GET', '/api/stats/me?range=7d');
  assert.deepEqual(Object.keys(stats.json.totals), ['workTimeMinutes', 'keystrokes', 'runs', 'saves', 'errors', 'aiUsage', 'exerciseSubmits']);
  assert.deepEqual([stats.json.totals.workTimeMinutes, stats.json.totals.keystrokes, stats.json.daily.length], [2, 5, 1]);
  const hist = await call('GET', '/api/stats/work-time-histogram?range=all');
  assert.equal(hist.json.buckets.at(-1).maxMinutes, null);
  assert.equal(hist.json.buckets.reduce((n, b) => n + b.count, 0), hist.json.totalUsers);
  assert.equal((await call('GET', '/api/stats/me?range=1y')).status, 400);

  assert.equal((await call('POST', '/api/sync/upload', { token: null, body: { content: 'a\n"b"', filename: 'x.py', user_id: 'u 1' } })).status, 200);
  assert.deepEqual((await call('GET', `/api/sync/list?user_id=${encodeURIComponent('u 1')}`, { token: null })).json, [{ name: 'x.py', path: 'u 1/x.py', is_dir: false }]);

  for (const action of ['explain', 'check', 'chat', 'error-explain']) {
    const r = await call('POST', `/api/ai/${action}`, { body: { code: 'print(1)', message: null, errorOutput: 'Traceback' } });
    assert.equal(r.status, 200);
    assert.equal(r.json.success, true);
    const messages = JSON.parse(r.json.response);
    assert.deepEqual(messages.map((m) => m.speaker), ['tolvin', 'vermole']);
    assert.ok(messages.every((m) => typeof m.text === 'string' && m.text));
  }
});

test('the shared folder: tree, files, and editing only for canEdit, with the 10 MiB bound', async (t) => {
  const { call } = await withFake(t);
  const list = await call('GET', '/api/shared/list', { token: 'tok-student' });
  assert.equal(list.json.canEdit, false);
  assert.deepEqual(list.json.tree.map((n) => [n.name, n.path, n.is_dir]), [['配布資料', '配布資料', true], ['README.md', 'README.md', false]]);
  assert.equal(list.json.tree[0].children[1].children[0].path, '配布資料/データ/scores.csv');
  const file = await call('GET', `/api/shared/file?path=${encodeURIComponent('配布資料/第1回.py')}`, { token: 'tok-student' });
  assert.equal(Buffer.from(file.json.contentBase64, 'base64').toString(), 'print("第1回")\n');
  assert.equal((await call('GET', '/api/shared/file?path=nope', { token: 'tok-student' })).status, 404);

  const edits = [
    ['PUT', '/api/shared/file', { path: 'README.md', contentBase64: Buffer.from('new').toString('base64') }],
    ['POST', '/api/shared/upload', { dir: '', filename: 'up.txt', contentBase64: '' }],
    ['POST', '/api/shared/folder', { dir: '', name: 'f' }],
    ['POST', '/api/shared/newfile', { dir: '', name: 'n.py' }],
    ['POST', '/api/shared/rename', { path: 'README.md', newName: 'R.md' }],
    ['DELETE', '/api/shared/item?path=README.md', undefined],
  ];
  for (const [method, p, body] of edits) {
    assert.equal((await call(method, p, { token: 'tok-student', body })).status, 403, p);
  }
  for (const [method, p, body] of edits.slice(0, 4)) {
    assert.equal((await call(method, p, { token: 'tok-admin2', body })).status, 200, p);
  }
  const created = await call('POST', '/api/shared/newfile', { body: { dir: 'f', name: 'a.py' } });
  assert.deepEqual(created.json, { path: 'f/a.py' });
  assert.equal((await call('POST', '/api/shared/folder', { body: { dir: '', name: 'f' } })).status, 409);
  assert.equal((await call('POST', '/api/shared/folder', { body: { dir: '', name: '../x' } })).status, 400);
  assert.equal((await call('POST', '/api/shared/rename', { body: { path: 'f', newName: 'g' } })).status, 200);
  const renamed = (await call('GET', '/api/shared/list')).json.tree.find((n) => n.name === 'g');
  assert.equal(renamed.children[0].path, 'g/a.py');
  assert.equal((await call('DELETE', `/api/shared/item?path=${encodeURIComponent('g')}`)).status, 200);
  assert.equal((await call('GET', '/api/shared/list')).json.tree.some((n) => n.name === 'g'), false);

  const limit = 10 * 1024 * 1024;
  assert.equal((await call('POST', '/api/shared/upload', { body: { dir: '', filename: 'big.bin', contentBase64: Buffer.alloc(limit).toString('base64') } })).status, 200);
  assert.equal((await call('POST', '/api/shared/upload', { body: { dir: '', filename: 'big.bin', contentBase64: Buffer.alloc(limit + 1).toString('base64') } })).status, 413);
});

test('exercises and submissions keep the best score; the ranking and the list follow it', async (t) => {
  const { call } = await withFake(t);
  const list = await call('GET', '/api/exercises', { token: 'tok-student' });
  assert.ok(list.json.courses.length >= 1 && list.json.exercises.length >= 1);
  const hello = list.json.exercises.find((e) => e.id === 'ex-hello');
  assert.deepEqual([hello.status, hello.score, hello.bestScore, hello.bestCode], ['not_started', null, null, null]);
  assert.equal('expect' in hello, false);

  const good = await call('POST', '/api/exercises/ex-hello/submit', { token: 'tok-student', body: { code: 'print("Hello, World!")' } });
  assert.deepEqual([good.json.score, good.json.passed, good.json.bestScore], [100, true, 100]);
  assert.deepEqual(Object.keys(good.json).sort(), ['aiRaw', 'bestScore', 'feedback', 'mood', 'passed', 'score']);
  const worse = await call('POST', '/api/exercises/ex-hello/submit', { token: 'tok-student', body: { code: 'print(1)' } });
  assert.deepEqual([worse.json.score, worse.json.passed, worse.json.bestScore], [30, false, 100]);
  const after = (await call('GET', '/api/exercises', { token: 'tok-student' })).json.exercises.find((e) => e.id === 'ex-hello');
  assert.deepEqual([after.status, after.score, after.bestScore, after.bestCode], ['completed', 30, 100, 'print("Hello, World!")']);
  assert.equal((await call('POST', '/api/exercises/nope/submit', { token: 'tok-student', body: { code: 'x' } })).status, 404);

  const ranking = await call('GET', '/api/ranking', { token: 'tok-student' });
  const me = ranking.json.users.filter((u) => u.isMe);
  assert.equal(me.length, 1);
  assert.equal(me[0].totalScore, 100);
  assert.equal(me[0].courseScores['python-basics'], 100);
  assert.ok(ranking.json.courses.every((c) => typeof c.id === 'string' && c.title));
});

test('hooks: requests are recorded, one-shot replies, a hang, a drop mid-body, reset', async (t) => {
  const { fake, call } = await withFake(t);
  await call('POST', '/api/logs/ai?x=1%202', { body: { a: 1 } });
  const [seen] = fake.requests({ path: '/api/logs/ai' });
  assert.deepEqual([seen.method, seen.query, seen.headers.authorization, seen.body], ['POST', 'x=1%202', 'Bearer tok-admin', '{"a":1}']);

  fake.next({ method: 'GET', path: '/api/ranking', status: 503, body: { error: 'busy' } });
  assert.deepEqual([(await call('GET', '/api/ranking')).status, (await call('GET', '/api/ranking')).status], [503, 200]);

  // The same hooks as routes.
  await fetch(`${fake.url}/__fake/next`, { method: 'POST', body: JSON.stringify({ method: 'GET', path: '/api/profile', status: 200, body: 'plain', type: 'text/plain; charset=Shift_JIS' }) });
  const typed = await fetch(`${fake.url}/api/profile`);
  assert.equal(typed.headers.get('content-type'), 'text/plain; charset=Shift_JIS');
  const hooked = await (await fetch(`${fake.url}/__fake/requests`)).json();
  assert.ok(hooked.some((r) => r.path === '/api/profile') && !hooked.some((r) => r.path.startsWith('/__fake')));

  fake.next({ method: 'GET', path: '/api/exercises', drop: true, body: 'x'.repeat(1000) });
  await assert.rejects(async () => { const r = await fetch(`${fake.url}/api/exercises`); await r.text(); });

  fake.next({ method: 'GET', path: '/api/exercises', hang: true });
  const controller = new AbortController();
  const pending = fetch(`${fake.url}/api/exercises`, { signal: controller.signal });
  await new Promise((r) => setTimeout(r, 100));
  controller.abort();
  await assert.rejects(pending);

  await fetch(`${fake.url}/__fake/reset`, { method: 'POST' });
  assert.deepEqual(fake.requests(), []);
});

function openSocket(url, token) {
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/ws/shared?token=${encodeURIComponent(token)}`);
  const inbox = [];
  const waiters = [];
  ws.on('message', (d) => {
    inbox.push(JSON.parse(String(d)));
    waiters.splice(0).forEach((w) => w());
  });
  const next = async () => {
    while (!inbox.length) await new Promise((r) => waiters.push(r));
    return inbox.shift();
  };
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve({ ws, next, inbox }));
    ws.on('unexpected-response', (_req, res) => reject(new Error(`refused ${res.statusCode}`)));
    ws.on('error', reject);
  });
}

test('the co-editing socket: unknown tokens refused, join answers content, edits and cursors relayed, leave unsubscribes', async (t) => {
  const { fake, call } = await withFake(t);
  fake.wsNoSync(); // the whole-text backend; "sync" has its own test below
  await assert.rejects(openSocket(fake.url, 'tok-nobody'), /refused 401/);
  const a = await openSocket(fake.url, 'tok-admin');
  const b = await openSocket(fake.url, 'tok-admin2');
  t.after(() => { a.ws.close(); b.ws.close(); });

  a.ws.send(JSON.stringify({ type: 'join', path: 'README.md' }));
  assert.deepEqual(await a.next(), { type: 'content', path: 'README.md', content: '\ufeff# 共有フォルダ\n' });
  b.ws.send(JSON.stringify({ type: 'join', path: 'README.md' }));
  await b.next();

  a.ws.send(JSON.stringify({ type: 'edit', path: 'README.md', content: 'v2' }));
  assert.deepEqual(await b.next(), { type: 'content', path: 'README.md', content: 'v2' });
  const stored = await call('GET', '/api/shared/file?path=README.md');
  assert.equal(Buffer.from(stored.json.contentBase64, 'base64').toString(), 'v2');
  a.ws.send(JSON.stringify({ type: 'cursor', path: 'README.md', line: 3, column: 7 }));
  assert.deepEqual(await b.next(), { type: 'cursor', path: 'README.md', line: 3, column: 7 });

  b.ws.send(JSON.stringify({ type: 'leave', path: 'README.md' }));
  // A frame sent after the leave reaches a still-joined client only; the hook's frames show the order.
  await new Promise((r) => setTimeout(r, 50));
  a.ws.send(JSON.stringify({ type: 'edit', path: 'README.md', content: 'v3' }));
  fake.wsSend({ frame: { type: 'cursor', path: 'README.md', line: 1, column: 1 } });
  assert.deepEqual(await b.next(), { type: 'cursor', path: 'README.md', line: 1, column: 1 });
  assert.deepEqual(b.inbox, []);
  const frames = fake.ws().filter((c) => c.token === 'tok-admin2')[0].frames.map((f) => f.type);
  assert.deepEqual(frames, ['join', 'leave']);

  // Refused openings and dropped sockets, for the page's reconnecting.
  fake.wsRefuse({ count: 1 });
  await assert.rejects(openSocket(fake.url, 'tok-admin'), /refused 503/);
  const closed = new Promise((r) => a.ws.on('close', r));
  assert.ok(fake.wsDrop({}) >= 1);
  await closed;
});

test('as a script it prints its address and ends on SIGTERM', async () => {
  const child = spawn(process.execPath, [path.join(here, '../fixtures/backend/server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
  });
  assert.match(line, /^listening http:\/\/127\.0\.0\.1:\d+$/);
  const url = line.slice('listening '.length);
  assert.equal((await fetch(`${url}/api/sync/list?user_id=x`)).status, 200);
  const ended = new Promise((r) => child.on('exit', (code) => r(code)));
  child.kill('SIGTERM');
  assert.equal(await ended, 0);
});

test('the ranking and statistics hooks script a crowd and replies by range', async (t) => {
  const { fake, call } = await withFake(t);
  const png = `data:image/png;base64,${Buffer.from('not really a png').toString('base64')}`;
  const { json: { avatarUrl } } = await call('POST', '/api/profile/avatar', { body: { image: png } });
  fake.ranking({ count: 150, myPlace: 120 });
  const { json: ranking } = await call('GET', '/api/ranking');
  assert.equal(ranking.users.length, 150);
  const byScore = [...ranking.users].sort((a, b) => b.totalScore - a.totalScore);
  assert.equal(byScore.findIndex((u) => u.isMe), 119);
  assert.deepEqual([byScore[119].name, byScore[119].avatarUrl], ['いちろう', avatarUrl]);
  assert.equal(ranking.users.filter((u) => u.isMe).length, 1);
  // The picture needs no token.
  assert.equal((await call('GET', avatarUrl, { token: null })).status, 200);

  const week = { totals: { workTimeMinutes: 7 }, daily: [{ date: '2026-01-01', workTime: 420 }] };
  await fetch(`${fake.url}/__fake/stats`, { method: 'POST', body: JSON.stringify({ me: { '7d': week }, histogram: { all: { buckets: [] } } }) });
  assert.deepEqual((await call('GET', '/api/stats/me?range=7d')).json, week);
  assert.deepEqual((await call('GET', '/api/stats/work-time-histogram?range=all')).json, { buckets: [] });
  // A range not scripted is computed as before.
  assert.deepEqual((await call('GET', '/api/stats/me?range=30d')).json.daily, []);
  fake.reset();
  assert.equal((await call('GET', '/api/ranking')).json.users.length, 5);
});

test('the exercise lists can be replaced until a reset, and the seed has both kinds of id', async (t) => {
  const { fake, call } = await withFake(t);
  const seeded = (await call('GET', '/api/exercises')).json;
  assert.equal(seeded.courses.length, 7);
  assert.deepEqual(seeded.exercises.filter((e) => e.id === 1 || e.id === 'ex-hello').map((e) => typeof e.id), ['string', 'number']);
  const lists = { exercises: [{ id: 'x', title: 'X', status: 'in_progress', bestScore: 0 }], courses: [] };
  await fetch(`${fake.url}/__fake/exercises`, { method: 'POST', body: JSON.stringify(lists) });
  assert.deepEqual((await call('GET', '/api/exercises')).json, lists);
  assert.deepEqual((await call('GET', '/api/exercises')).json, lists, 'not a one-shot reply');
  await fetch(`${fake.url}/__fake/exercises`, { method: 'POST', body: JSON.stringify({ courses: [] }) });
  assert.equal((await call('GET', '/api/exercises')).json.exercises.length, seeded.exercises.length, 'a list left out is the seed\'s');
  fake.reset();
  assert.deepEqual((await call('GET', '/api/exercises')).json, seeded);
  // A numeric id is graded at its path.
  const r = await call('POST', '/api/exercises/1/submit', { body: { code: 'print("Hello")' } });
  assert.deepEqual([r.status, r.json.score, r.json.passed], [200, 100, true]);
});

test('the co-editing socket with sync: one document per file, updates relayed unchanged, the stored text kept equal', async (t) => {
  const { fake, call } = await withFake(t);
  const a = await openSocket(fake.url, 'tok-admin');
  const b = await openSocket(fake.url, 'tok-admin2');
  t.after(() => { a.ws.close(); b.ws.close(); });
  const docs = {};
  for (const [name, s] of [['a', a], ['b', b]]) {
    s.ws.send(JSON.stringify({ type: 'join', path: 'README.md' }));
    assert.equal((await s.next()).type, 'content');
    const sync = await s.next();
    assert.equal(sync.type, 'sync');
    docs[name] = new Y.Doc();
    Y.applyUpdate(docs[name], Buffer.from(sync.update, 'base64'));
  }
  assert.equal(docs.a.getText('content').toString(), '\ufeff# 共有フォルダ\n', 'seeded once from the stored text');
  const sv = Y.encodeStateVector(docs.a);
  docs.a.getText('content').insert(0, 'A ');
  const update = Buffer.from(Y.encodeStateAsUpdate(docs.a, sv)).toString('base64');
  a.ws.send(JSON.stringify({ type: 'sync', path: 'README.md', update }));
  assert.deepEqual(await b.next(), { type: 'sync', path: 'README.md', update });
  // The whole text that follows a sync is not taken over the document.
  a.ws.send(JSON.stringify({ type: 'edit', path: 'README.md', content: 'something else' }));
  a.ws.send(JSON.stringify({ type: 'cursor', path: 'README.md', line: 1, column: 1 }));
  assert.equal((await b.next()).type, 'cursor');
  const stored = await call('GET', '/api/shared/file?path=README.md');
  assert.equal(Buffer.from(stored.json.contentBase64, 'base64').toString(), 'A \ufeff# 共有フォルダ\n');
});
