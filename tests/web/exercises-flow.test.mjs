// The exercises panel over the real markup, with http_request and the other areas stubbed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { createExercises } from '../../web/js/courses/exercises-flow.js';
import { jsonWords } from './fixtures/json-words.mjs';

const html = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/index.html'), 'utf8');
const SERVER = 'http://127.0.0.1:4000';
const NOW = '2026-12-16T05:00:00.000Z';

const EXERCISES = [
  { id: 1, title: 'ひとつめ', status: 'not_started', score: null, bestScore: null, published: true, difficulty: 'easy' },
  { id: '1', title: '<img src=x onerror="window.__pwned=1">', status: 'completed', score: 90, bestScore: 90, bestCode: 'print(1)', published: true, difficulty: 'hard', previewLocked: true },
  { id: 2, title: '準備中の問題', status: 'not_started', published: false },
  { id: 3, title: 'みっつめ', status: 'in_progress', score: 0, bestScore: 0, published: true, difficulty: 'medium' },
];
const COURSES = [
  {
    id: 'py', title: 'Python入門', description: 'はじめて', icon: 'rocket',
    chapters: [
      { title: '第1章', description: '出力', sections: [{ title: '1-1', exercises: [1, '1', 99] }, { title: '1-2', exercises: [2, 3] }] },
      { title: '第2章', sections: [{ title: '2-1', exercises: [2] }] },
      { title: '第3章', sections: [] },
    ],
  },
  { id: '', title: '無名', icon: 'star', chapters: [] },
];

const deferred = () => {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
};

/**
 * `reply(args)` answers one http_request: { status, body } (an object body is sent as JSON), a
 * promise of one, or a thrown or rejected error.
 */
function fakeEnv({ reply = () => ({ status: 200, body: { exercises: EXERCISES, courses: COURSES } }), stored = {}, code = 'print("hi")\n', pythonTab = true } = {}) {
  const dom = new JSDOM(html);
  const doc = dom.window.document;
  const sent = [];
  const calls = [];
  const storage = new Map(Object.entries(stored));
  const store = {
    authToken: 'tok-a',
    authUser: { email: 'a@vermole.test', name: 'A' },
    exercises: [],
    currentExercise: null,
    setExercises(v) { this.exercises = v; },
    setCurrentExercise(v) { this.currentExercise = v; },
  };
  const editor = { value: code, getValue() { return this.value; } };
  const env = {
    doc,
    serverUrl: SERVER,
    store,
    now: () => NOW,
    storage: { getItem: (k) => (storage.has(k) ? storage.get(k) : null), setItem: (k, v) => storage.set(k, String(v)) },
    async invoke(cmd, args) {
      assert.equal(cmd, 'http_request');
      sent.push(args);
      const r = await reply(args);
      return { status: r.status, body: typeof r.body === 'string' ? r.body : JSON.stringify(r.body) };
    },
    hooks: {
      handleTokenExpired: async () => { calls.push(['handleTokenExpired']); },
      signInWithGoogle: () => calls.push(['signInWithGoogle']),
      // The text of the Python tab the learner sees, or null when the active tab is none.
      submittableCode: () => (pythonTab ? editor.getValue() : null),
      countSubmission: () => calls.push(['countSubmission']),
      ensureAiSidebarOpen: () => calls.push(['ensureAiSidebarOpen']),
      clearChatForExercise: () => calls.push(['clearChatForExercise']),
      addScoreMessage: async (...args) => { calls.push(['addScoreMessage', ...args]); },
      logAiInteraction: async (...args) => { calls.push(['logAiInteraction', ...args]); },
      renderExerciseDetail: (exercise) => calls.push(['renderExerciseDetail', exercise]),
    },
  };
  const panel = createExercises(env);
  panel.bindControls();
  const $ = (id) => doc.getElementById(id);
  const shownViews = () => ['exercises-login-required', 'exercises-loading', 'exercises-error', 'total-score-bar', 'courses-list', 'course-view', 'exercise-detail']
    .filter((id) => !$(id).classList.contains('hidden'));
  const progress = () => JSON.parse(storage.get('vermole_exercise_progress') ?? '{}');
  return { dom, doc, env, panel, store, sent, calls, storage, editor, $, shownViews, progress };
}

const flush = () => new Promise((r) => setImmediate(r));

const NOT_GRADED = '採点結果に score と passed がありません';

async function openFirstCourse(t) {
  await t.panel.fetchExercises();
  t.doc.querySelector('.course-card').click();
}

// Opens exercise `n` of the first course's rendered items (0-based, in order).
async function openItem(t, n) {
  await openFirstCourse(t);
  t.doc.querySelectorAll('.exercise-item:not(.exercise-preparing)')[n].click();
}

test('a load shows the course list with its total; server texts stay text', async () => {
  const t = fakeEnv();
  await t.panel.fetchExercises();
  assert.deepEqual(t.sent, [{
    url: `${SERVER}/api/exercises`, method: 'GET', headers: { Authorization: 'Bearer tok-a', 'Content-Type': 'application/json' }, body: null,
  }]);
  assert.deepEqual(t.shownViews(), ['total-score-bar', 'courses-list']);
  // Counted: 1, "1", 99, 3 (2 is unpublished); "1" completed with 90, 3 has 0.
  assert.equal(t.$('total-score-display').textContent, '90 / 400 点');
  const cards = [...t.doc.querySelectorAll('.course-card')];
  assert.deepEqual(cards.map((c) => [
    c.querySelector('.course-name').textContent, c.querySelector('.chapter-count').textContent, c.querySelector('.progress-badge').textContent,
    c.querySelector('.course-score').textContent, c.querySelector('.progress-percent').textContent, c.querySelector('.course-icon-svg').getAttribute('src'),
  ]), [
    ['Python入門', '3章', '1/4 完了', '90 / 400 点', '25%', '/icons/course-python.svg'],
    ['無名', '0章', '0/0 完了', '0 / 0 点', '0%', '/icons/course-data.svg'],
  ]);
  assert.equal(t.$('btn-refresh-exercises').disabled, false);

  t.doc.querySelector('.course-card').click();
  assert.deepEqual(t.shownViews(), ['course-view']);
  const titles = [...t.doc.querySelectorAll('.exercise-item .exercise-title')].map((n) => n.textContent);
  assert.deepEqual(titles, ['ひとつめ', EXERCISES[1].title, '準備中の問題', 'みっつめ'], 'id 99 shows no item');
  assert.equal(t.doc.querySelectorAll('#chapter-list img').length, 0);
  assert.equal(t.dom.window.__pwned, undefined);
});

test('bad replies: expired sign-in, a failure status, no connection and a body that is not the list', async () => {
  const cases = [
    [{ status: 401, body: {} }, null],
    [{ status: 403, body: {} }, null],
    [{ status: 500, body: { error: 'x' } }, '演習の取得に失敗しました (500)'],
    [Promise.reject(new Error('connection refused')), 'サーバーに接続できません'],
    [Promise.reject(`error sending request for url (${SERVER}/api/exercises): the reply's header is too large (over 100 KiB)`),
      'サーバーの応答を読み取れませんでした（the reply\'s header is too large (over 100 KiB)）'],
    [{ status: 200, body: '<html>' }, `サーバーの応答を読み取れませんでした（${jsonWords('<html>')}）`],
    [{ status: 200, body: 'null' }, 'サーバーの応答を読み取れませんでした（JSON オブジェクトではありません: null）'],
  ];
  for (const [answer, error] of cases) {
    const t = fakeEnv({ reply: () => answer });
    answer.catch?.(() => {});
    await t.panel.fetchExercises();
    if (error === null) {
      assert.deepEqual(t.calls, [['handleTokenExpired']]);
    } else {
      assert.deepEqual(t.shownViews(), ['exercises-error'], error);
      assert.equal(t.$('exercises-error-text').textContent, error);
      assert.deepEqual(t.calls, []);
    }
    assert.equal(t.$('btn-refresh-exercises').disabled, false);
  }
  // Lists left out of a 200 are empty.
  const empty = fakeEnv({ reply: () => ({ status: 200, body: {} }) });
  empty.$('total-score-display').textContent = '5 / 100 点';
  await empty.panel.fetchExercises();
  assert.deepEqual(empty.shownViews(), ['total-score-bar', 'courses-list']);
  assert.equal(empty.$('courses-list').textContent, 'コースがありません');
  assert.equal(empty.$('total-score-display').textContent, '5 / 100 点', 'the total is left as it was');
});

test('signed out: the sign-in view and no request; the link signs in', async () => {
  const t = fakeEnv();
  t.store.authUser = { email: null, name: null };
  t.panel.updateExercisesUI();
  assert.deepEqual(t.shownViews(), ['exercises-login-required']);
  const click = new t.dom.window.MouseEvent('click', { bubbles: true, cancelable: true });
  t.$('btn-exercises-login').dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  assert.deepEqual(t.calls, [['signInWithGoogle']]);
  assert.deepEqual(t.sent, []);
});

test('a slow list shows the loading view with refresh disabled; overlapping loads keep the newer list', async () => {
  const pending = [];
  const t = fakeEnv({ reply: () => { const d = deferred(); pending.push(d); return d.promise; } });
  const older = t.panel.fetchExercises();
  const newer = t.panel.fetchExercises();
  await flush();
  assert.deepEqual(t.shownViews(), ['exercises-loading']);
  assert.equal(t.$('btn-refresh-exercises').disabled, true);

  const newList = { exercises: [{ ...EXERCISES[0], title: '新しい' }], courses: [{ id: 'new', title: '新コース', chapters: [] }] };
  const oldList = { exercises: EXERCISES, courses: COURSES };
  // The older reply comes first and is dropped whole: no render, the button stays disabled.
  pending[0].resolve({ status: 200, body: oldList });
  await older;
  assert.deepEqual(t.shownViews(), ['exercises-loading']);
  assert.equal(t.$('btn-refresh-exercises').disabled, true);
  pending[1].resolve({ status: 200, body: newList });
  await newer;
  assert.deepEqual([...t.doc.querySelectorAll('.course-name')].map((n) => n.textContent), ['新コース']);
  assert.equal(t.store.exercises[0].title, '新しい');
  assert.equal(t.$('btn-refresh-exercises').disabled, false);

  // The other order: the newer answers first, and the late older one, a failure, changes nothing.
  const again = [];
  const u = fakeEnv({ reply: () => { const d = deferred(); again.push(d); return d.promise; } });
  const a = u.panel.fetchExercises();
  const b = u.panel.fetchExercises();
  await flush();
  again[1].resolve({ status: 200, body: newList });
  await b;
  again[0].resolve({ status: 401, body: {} });
  await a;
  assert.deepEqual([...u.doc.querySelectorAll('.course-name')].map((n) => n.textContent), ['新コース']);
  assert.deepEqual(u.calls, [], 'no expiry from the older reply');
  assert.equal(u.$('btn-refresh-exercises').disabled, false);
});

test('refreshing keeps the open exercise with its course; an exercise gone from the reply leaves its course open', async () => {
  let list = { exercises: EXERCISES, courses: COURSES };
  const t = fakeEnv({ reply: () => ({ status: 200, body: list }) });
  await openItem(t, 2);
  assert.equal(t.store.currentExercise, t.store.exercises[3]);
  const { course, chapterTitle, sectionTitle } = t.panel.exerciseTrail();
  assert.deepEqual([course.id, chapterTitle, sectionTitle], ['py', '第1章', '1-2']);

  t.$('btn-refresh-exercises').click();
  await flush();
  await flush();
  assert.deepEqual(t.shownViews(), ['exercise-detail']);
  assert.equal(t.store.currentExercise, t.store.exercises[3], 'the exercise of the new list');
  assert.equal(t.panel.exerciseTrail().course.id, 'py');
  assert.equal(t.panel.exerciseTrail().sectionTitle, '1-2');

  list = { exercises: EXERCISES.slice(0, 3), courses: COURSES };
  await t.panel.fetchExercises({ preserveView: true });
  assert.deepEqual(t.shownViews(), ['course-view']);
  assert.equal(t.$('course-title').textContent, 'Python入門');
  assert.equal(t.store.currentExercise, null);

  // Without the course either, the course list.
  list = { exercises: EXERCISES, courses: [] };
  await t.panel.fetchExercises({ preserveView: true });
  assert.deepEqual(t.shownViews(), ['total-score-bar', 'courses-list']);

  // An exercise whose course has gone stays open; leaving it then leads to the course list.
  list = { exercises: EXERCISES, courses: COURSES };
  await openItem(t, 0);
  list = { exercises: EXERCISES, courses: [] };
  await t.panel.fetchExercises({ preserveView: true });
  assert.deepEqual(t.shownViews(), ['exercise-detail']);
  assert.equal(t.store.currentExercise.id, 1);
  t.panel.backToCourse();
  assert.deepEqual(t.shownViews(), ['total-score-bar', 'courses-list']);
  assert.equal(t.store.currentExercise, null);
});

test('chapters: stored states, preparation, 0/0 and the toggle stored under the course key', async () => {
  const t = fakeEnv({ stored: { vermole_chapter_accordion: JSON.stringify({ py_0: true, py_2: true }) } });
  await openFirstCourse(t);
  const chapters = [...t.doc.querySelectorAll('#chapter-list > .chapter')];
  assert.deepEqual(chapters.map((c) => [c.className, c.querySelector('.chapter-toggle').textContent, c.querySelector('.chapter-progress-badge').textContent]), [
    ['chapter', '▼', '1/4'],
    ['chapter chapter-preparing', '▶', '準備中'],
    ['chapter', '▼', '0/0'],
  ]);
  assert.equal(chapters[2].querySelector('.chapter-progress-badge').classList.contains('all-done'), false);
  assert.equal(chapters[1].querySelector('.chapter-content'), null);
  chapters[1].querySelector('.chapter-header').click();
  assert.equal(chapters[1].className, 'chapter chapter-preparing', 'no click on a chapter in preparation');

  chapters[0].querySelector('.chapter-header').click();
  assert.equal(chapters[0].className, 'chapter collapsed');
  assert.equal(chapters[0].querySelector('.chapter-toggle').textContent, '▶');
  assert.deepEqual(JSON.parse(t.storage.get('vermole_chapter_accordion')), { py_0: false, py_2: true });
  assert.equal(t.$('course-progress-text').textContent, '1/4 完了');

  // The course without an id keys its chapters by title.
  const u = fakeEnv({ reply: () => ({ status: 200, body: { exercises: EXERCISES, courses: [{ id: '', title: '無名', chapters: [{ title: 'a', sections: [{ exercises: [1] }] }] }] } }) });
  await openFirstCourse(u);
  u.doc.querySelector('.chapter-header').click();
  assert.deepEqual(JSON.parse(u.storage.get('vermole_chapter_accordion')), { 無名_0: true });
});

test('edits mark only their own exercise: 1 and "1" are two exercises', async () => {
  const t = fakeEnv();
  await openItem(t, 0);
  assert.equal(t.store.currentExercise.id, 1);
  assert.equal(t.calls.at(-1)[1], t.store.exercises[0]);
  t.panel.updateExerciseProgress(1, 'in_progress', 'x = 1');
  assert.deepEqual(t.progress()['1'], { status: 'in_progress', code: 'x = 1', bestScore: null, score: null, updatedAt: NOW });
  const icons = [...t.doc.querySelectorAll('.exercise-item:not(.exercise-preparing) .exercise-status-icon')].map((i) => i.className.split(' ').at(-1));
  assert.deepEqual(icons, ['in-progress', 'completed', 'in-progress']);
  // "1" shares the local key, but its scores are its own.
  t.panel.updateExerciseProgress('1', 'in_progress', 'y = 1');
  assert.deepEqual(t.progress()['1'], { status: 'in_progress', code: 'y = 1', bestScore: 90, score: 90, updatedAt: NOW });
});

// ---- Submission

const graded = (body, status = 200) => (args) => (args.method === 'GET'
  ? { status: 200, body: { exercises: EXERCISES, courses: COURSES } }
  : { status, body });

const resultShown = (t) => ({
  classes: t.$('exercise-result').className,
  header: t.$('exercise-result-content').querySelector('.result-header')?.textContent ?? null,
  message: t.$('exercise-result-content').querySelector('.result-feedback-box')?.textContent ?? null,
});

const posts = (t) => t.sent.filter((s) => s.method === 'POST');

test('a graded submission opens the chat, logs the answer and records the grade everywhere', async () => {
  const t = fakeEnv({ reply: graded({ score: 70, passed: false, feedback: '<b>もう少し</b>', bestScore: 90, mood: 'worry', aiRaw: 'raw' }) });
  await openItem(t, 0);
  const badges = t.$('exercise-detail-badges');
  const status = t.doc.createElement('span');
  status.className = 'detail-status-badge not-started';
  badges.append(status);
  t.calls.length = 0;

  const submitting = t.panel.submitExercise();
  assert.equal(t.$('btn-submit-exercise').disabled, true);
  assert.equal(t.$('btn-submit-exercise').textContent, 'hourglass_top 採点中...');
  await submitting;

  assert.deepEqual(posts(t), [{
    url: `${SERVER}/api/exercises/1/submit`, method: 'POST',
    headers: { Authorization: 'Bearer tok-a', 'Content-Type': 'application/json' }, body: '{"code":"print(\\"hi\\")\\n"}',
  }]);
  assert.deepEqual(t.calls, [
    ['countSubmission'], ['ensureAiSidebarOpen'], ['clearChatForExercise'],
    ['addScoreMessage', 70, false, '<b>もう少し</b>', 90, 'worry'],
    ['logAiInteraction', 'exercise_submit', { code: 'print("hi")\n', exerciseId: 1, score: 70 }, { response: 'raw' }],
  ]);
  const ex = t.store.exercises[0];
  assert.deepEqual([ex.status, ex.score, ex.bestScore, ex.bestCode], ['completed', 70, 90, null]);
  assert.deepEqual(t.progress()['1'], { status: 'completed', code: 'print("hi")\n', bestScore: 90, score: 70, updatedAt: NOW });
  assert.equal(badges.querySelector('.detail-best-score').textContent, '最高：90点');
  assert.equal(status.className, 'detail-status-badge completed');
  assert.equal(status.textContent, '完了');
  const item = t.doc.querySelector('.exercise-item');
  assert.equal(item.querySelector('.exercise-best-score').textContent, '90点');
  assert.equal(item.querySelector('.exercise-status-icon').textContent, 'check_circle');
  assert.equal(t.$('btn-show-best-code').classList.contains('hidden'), true, 'no best code: this score did not reach the best');
  assert.equal(resultShown(t).classes, 'exercise-result hidden');
  assert.equal(t.$('btn-submit-exercise').disabled, false);
  assert.equal(t.$('btn-submit-exercise').textContent, 'play_arrow 提出して採点');
  assert.equal(t.$('course-progress-text').textContent, '2/4 完了');
});

test('graded replies: a best of 0 is a score, a missing best keeps the old one, and the best code shows when reached', async () => {
  const cases = [
    [{ score: 0, passed: false, feedback: 'f', bestScore: 0 }, { status: 'in_progress', bestScore: 0, badge: '最高：0点', bestCodeShown: true }],
    [{ score: 85, passed: true, feedback: 'f', bestScore: null }, { status: 'completed', bestScore: 0, badge: null, bestCodeShown: false }],
    [{ score: 60, passed: false, feedback: 'f', bestScore: 85 }, { status: 'completed', bestScore: 85, badge: '最高：85点', bestCodeShown: false }],
  ];
  for (const [reply, want] of cases) {
    const t = fakeEnv({ reply: graded(reply) });
    await openItem(t, 2); // exercise 3: best 0 so far, no best code
    await t.panel.submitExercise();
    const ex = t.store.exercises[3];
    assert.deepEqual([ex.status, ex.bestScore], [want.status, want.bestScore], JSON.stringify(reply));
    assert.equal(t.$('exercise-detail-badges').querySelector('.detail-best-score')?.textContent ?? null, want.badge);
    assert.equal(!t.$('btn-show-best-code').classList.contains('hidden'), want.bestCodeShown);
    assert.equal(t.progress()['3'].status, want.status);
  }
});

test('failed submissions show an error in the result area and give the button back', async () => {
  const cases = [
    ['blank code', { code: ' \n\t' }, null, 'エディタにコードがありません。ファイルを開いてコードを書いてから提出してください。'],
    ['no Python tab shown', { pythonTab: false }, null, 'Pythonファイルのタブを表示してから提出してください。'],
    ['a rejected request', {}, () => Promise.reject(new Error('down')), '採点に失敗しました'],
    ['a failure status', {}, { status: 500, body: 'oops' }, '採点に失敗しました (500)'],
    ['an oversized reply header', {}, () => Promise.reject(`error sending request for url (${SERVER}/x): the reply's header is too large`),
      'サーバーの応答を読み取れませんでした（the reply\'s header is too large）'],
    ['a 200 that is not JSON', {}, { status: 200, body: 'ok' }, `サーバーの応答を読み取れませんでした（${jsonWords('ok')}）`],
    ['a 200 without a score', {}, { status: 200, body: { passed: true, feedback: 'よし' } }, `サーバーの応答を読み取れませんでした（${NOT_GRADED}）`],
    ['a 200 without a pass mark', {}, { status: 200, body: { score: 90, feedback: 'よし' } }, `サーバーの応答を読み取れませんでした（${NOT_GRADED}）`],
  ];
  for (const [what, options, answer, message] of cases) {
    const t = fakeEnv({
      ...options,
      reply: (args) => (args.method === 'GET' ? { status: 200, body: { exercises: EXERCISES, courses: COURSES } } : typeof answer === 'function' ? answer() : answer),
    });
    await openItem(t, 0);
    t.calls.length = 0;
    await t.panel.submitExercise();
    assert.deepEqual(resultShown(t), { classes: 'exercise-result failed', header: 'errorエラー', message }, what);
    assert.deepEqual(t.calls, [['countSubmission']], `${what}: counted, nothing else`);
    if (answer === null) assert.deepEqual(posts(t), [], `${what}: nothing sent`);
    assert.equal(t.$('btn-submit-exercise').disabled, false);
    assert.equal(t.store.exercises[0].status, 'not_started', `${what}: no grade recorded`);
  }
});

test('refusals show as hints; 401 and 403 end the sign-in without a message', async () => {
  const cases = [
    [{ reason: 'interval', retryAfterSec: 42.3 }, 'hourglass_topもう少し待とう', '前回の採点から1分以上あけてください（あと 43 秒）。'],
    [{ reason: 'interval', retryAfterSec: 0.1 }, 'hourglass_topもう少し待とう', '前回の採点から1分以上あけてください（あと 1 秒）。'],
    [{ reason: 'interval' }, 'hourglass_topもう少し待とう', '前回の採点から少し時間を置いてください。'],
    [{ reason: 'run' }, 'play_circleコードを実行しよう', '採点の前に、▶ ボタンで一度コードを動かしてください。'],
    [{ reason: 'limit', error: '<i>今日はここまで</i>' }, 'info採点できませんでした', '<i>今日はここまで</i>'],
    ['not json', 'info採点できませんでした', '採点できませんでした。少し時間を置いてから、もう一度試してみてください。'],
  ];
  for (const [body, header, message] of cases) {
    const t = fakeEnv({ reply: graded(body, 409) });
    await openItem(t, 0);
    await t.panel.submitExercise();
    assert.deepEqual(resultShown(t), { classes: 'exercise-result hint', header, message }, JSON.stringify(body));
    assert.equal(t.$('exercise-result-content').querySelectorAll('i').length, 0);
  }
  for (const status of [401, 403]) {
    const t = fakeEnv({ reply: graded({}, status) });
    await openItem(t, 0);
    t.calls.length = 0;
    await t.panel.submitExercise();
    assert.deepEqual(t.calls, [['countSubmission'], ['handleTokenExpired']]);
    assert.equal(resultShown(t).classes, 'exercise-result hidden');
    assert.equal(t.$('btn-submit-exercise').disabled, false);
  }
});

test('an id holding "/" is posted as one path segment; without an open exercise nothing happens', async () => {
  const list = { exercises: [{ id: 'a/b', title: 'x', published: true }], courses: [{ id: 'c', title: 'c', chapters: [{ sections: [{ exercises: ['a/b'] }] }] }] };
  const t = fakeEnv({ reply: (args) => (args.method === 'GET' ? { status: 200, body: list } : { status: 200, body: { score: 100, passed: true, feedback: 'ok', bestScore: 100 } }) });
  await t.panel.submitExercise();
  assert.deepEqual(t.calls, []);
  await openItem(t, 0);
  await t.panel.submitExercise();
  assert.equal(posts(t)[0].url, `${SERVER}/api/exercises/a%2Fb/submit`);
  assert.deepEqual(Object.keys(t.progress()), ['a/b']);
});

test('a fault of the page after a graded reply is logged: the grade is recorded and no error is shown', async () => {
  const t = fakeEnv({ reply: graded({ score: 95, passed: true, feedback: 'よし', bestScore: 95 }) });
  await openItem(t, 0);
  t.env.hooks.addScoreMessage = async () => { throw new Error('the chat broke'); };
  t.env.hooks.logAiInteraction = () => { throw new Error('the log broke'); };
  const logged = [];
  const { error, warn } = console;
  console.error = (...args) => logged.push(args);
  console.warn = (...args) => logged.push(args);
  try {
    await t.panel.submitExercise();
  } finally {
    Object.assign(console, { error, warn });
  }
  assert.equal(logged.length, 2);
  assert.equal(resultShown(t).classes, 'exercise-result hidden');
  assert.deepEqual([t.store.exercises[0].status, t.store.exercises[0].bestScore, t.store.exercises[0].bestCode], ['completed', 95, 'print("hi")\n']);
  assert.equal(t.$('btn-show-best-code').classList.contains('hidden'), false);
  assert.equal(t.progress()['1'].status, 'completed');
});
