// The backend request command from the page, against the fake backend on the loopback, and
// the backend address the page is given.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const serverUrl = (app) => app.asyncScript(`const done = arguments[arguments.length - 1];
  import('/js/store.js').then((m) => done(m.AI_SERVER_URL), (e) => done('import failed: ' + e));`);

test('http_request from the page reaches the fake backend: status, body and the sent token; failures reject with their text', async (t) => {
  // The bridge and the page's settings are there once the page has loaded; the rest of the
  // start-up is not needed here.
  await withApp(t, { backend: true, waitForStartup: false }, async (app) => {
    // The page's backend address is the fake's, from the environment.
    assert.equal(await serverUrl(app), app.backend.url);

    const headers = { Authorization: 'Bearer tok-student', 'Content-Type': 'application/json' };
    const profile = await app.invoke('http_request', { url: `${app.backend.url}/api/profile`, method: 'get', headers, body: null });
    assert.equal(profile.ok, true, JSON.stringify(profile));
    assert.equal(profile.value.status, 200);
    assert.equal(JSON.parse(profile.value.body).profile.nickname, 'はなこ');
    const [seen] = app.backend.requests({ path: '/api/profile' });
    assert.deepEqual([seen.method, seen.headers.authorization, seen.headers['user-agent'], seen.body], ['GET', 'Bearer tok-student', undefined, '']);

    // A refusal is a result; the page reads its status and body.
    const put = await app.invoke('http_request', {
      url: `${app.backend.url}/api/profile`, method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ nickname: 'x', icon: 'face', color: '#fff' }),
    });
    assert.deepEqual([put.ok, put.value.status, JSON.parse(put.value.body).error], [true, 401, '認証が必要です。ログインしてください。']);

    // A reply that breaks off, and a method the command does not send, reject with one text.
    app.backend.next({ method: 'GET', path: '/api/exercises', drop: true, body: 'x'.repeat(4000) });
    const dropped = await app.invoke('http_request', { url: `${app.backend.url}/api/exercises`, method: 'GET', headers, body: null });
    assert.equal(dropped.ok, false);
    assert.match(dropped.error, new RegExp(`^request or response body error for url \\(${app.backend.url}/api/exercises\\): `));
    const before = app.backend.requests().length;
    const patch = await app.invoke('http_request', { url: `${app.backend.url}/api/profile`, method: 'PATCH', headers, body: null });
    assert.deepEqual(patch, { ok: false, error: 'Unsupported method: PATCH', type: 'string' });
    assert.equal(app.backend.requests().length, before);
  });
});

test('a backend address that would send the token in clear off the machine is refused at start', async (t) => {
  await withApp(t, { env: { VERMOLE_SERVER_URL: 'http://example.com' }, waitForStartup: false }, async (app) => {
    const url = await serverUrl(app);
    assert.notEqual(url, 'http://example.com');
    assert.match(url, /^https:\/\//);
    const said = await waitFor(() => fs.readFileSync(app.log, 'utf8').includes('VERMOLE_SERVER_URL ignored'), { what: 'the refusal on standard error' });
    assert.ok(said);
  });
});
