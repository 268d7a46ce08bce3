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

test('a reply that cannot be read reaches the learner as one Japanese sentence with the detail, in every area', async (t) => {
  const UNREADABLE = 'サーバーの応答を読み取れませんでした（';
  const textOf = (app, css) => app.script('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const click = (app, css) => app.script('document.querySelector(arguments[0]).click()', css);
  const told = (app, css, what) => waitFor(async () => {
    const text = (await textOf(app, css)) ?? '';
    return text.startsWith(UNREADABLE) && text.endsWith('）') && text;
  }, { what });
  await withApp(t, { backend: true, signedIn: true, files: { 'work/main.py': 'print(1)\n' } }, async (app) => {
    const fake = app.backend;
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((m) => m.openFile(arguments[0])).then(() => done(), (e) => done(String(e)));`, app.path('work/main.py'));

    // The AI: the command's decoding failure, in the second persona's words.
    fake.next({ method: 'POST', path: '/api/ai/explain', body: 'oops' });
    await waitFor(() => app.script("return !document.getElementById('btn-code-explain').disabled"), { what: 'the explain button' });
    await click(app, '#btn-code-explain');
    const ai = await waitFor(async () => {
      const text = await app.script("return [...document.querySelectorAll('#ai-chat-messages .chat-message.tolvin .chat-text')].at(-1)?.textContent ?? ''");
      return text.startsWith(`エラーが発生したよ: ${UNREADABLE}`) && text.endsWith('）') && text;
    }, { what: 'the AI failure' });
    assert.doesNotMatch(ai, /error decoding response body/);

    // The ranking, the statistics and the shared folder.
    fake.next({ path: '/api/ranking', body: '<html>' });
    await click(app, '#btn-open-ranking');
    await told(app, '#ranking-list', 'the ranking failure');
    await click(app, '#btn-close-ranking');
    fake.next({ path: '/api/stats/me', body: 'oops' });
    await click(app, '#btn-open-stats');
    await told(app, '#stats-summary', 'the statistics failure');
    await click(app, '#btn-close-stats');
    fake.next({ path: '/api/shared/list', body: '<html>' });
    await click(app, '.activity-btn[data-panel="shared"]');
    await told(app, '#shared-tree', 'the shared folder failure');

    // The exercises: a reply header too large for the client is no "Out of memory".
    await click(app, '.activity-btn[data-panel="exercises"]');
    await waitFor(async () => fake.requests({ path: '/api/exercises' }).length >= 2
      && (await app.script("return !document.getElementById('courses-list').classList.contains('hidden')")), { what: 'the course list' });
    fake.next({ path: '/api/exercises', headers: { 'X-Big': 'a'.repeat(200 * 1024) }, body: { exercises: [], courses: [] } });
    await click(app, '#btn-refresh-exercises');
    await waitFor(async () => (await textOf(app, '#exercises-error-text')) === `${UNREADABLE}the reply's header is too large）`,
      { what: 'the exercises failure' });

    // A graded submission whose reply is no JSON.
    await click(app, '#btn-refresh-exercises');
    await waitFor(() => app.script("return document.querySelectorAll('.course-card').length === 7"), { what: 'the course cards' });
    await click(app, '.course-card:nth-child(3)');
    await waitFor(() => app.script("return !!document.querySelector('#chapter-list .exercise-item:not(.exercise-preparing)')"), { what: 'the course view' });
    await click(app, '#chapter-list .exercise-item:not(.exercise-preparing)');
    await waitFor(() => app.script("return !document.getElementById('exercise-detail').classList.contains('hidden')"), { what: 'the detail' });
    fake.next({ method: 'POST', path: '/api/exercises/1/submit', body: 'ok' });
    await click(app, '#btn-submit-exercise');
    await told(app, '#exercise-result .result-feedback-box', 'the grading failure');

    // The profile: a failure reply that is no JSON was read as no connection at all.
    fake.next({ method: 'PUT', path: '/api/profile', status: 502, body: '<html>' });
    await app.find('#btn-user-menu-activity').click();
    await (await app.waitForElement('#btn-edit-profile')).click();
    await (await app.waitForElement('.profile-icon-btn[data-icon="rocket_launch"]')).click();
    await told(app, '#profile-save-status', 'the profile failure');
  });
});
