// Courses and exercises through the real executable and the fake backend, as a learner meets
// them: the sign-in view, the course list with its total, chapters that stay as they were left
// across a restart, an exercise marked in progress by editing its own file only, a graded
// submission with its score card, and a refusal to grade yet.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { inPage, keptFolder, waitFor, withApp } from './harness.mjs';

const hidden = (app, id) => app.script(`return document.getElementById(arguments[0]).classList.contains('hidden')`, id);
const text = (app, css) => app.script(`return document.querySelector(arguments[0])?.textContent ?? null`, css);

const localProgress = (app) => app.script(`return JSON.parse(localStorage.getItem('vermole_exercise_progress') || '{}')`);

async function openPanel(app) {
  await app.find('.activity-btn[data-panel="exercises"]').click();
  await waitFor(async () => !(await hidden(app, 'panel-exercises')), { what: 'the exercises panel' });
}

async function openPracticeCourse(app) {
  await waitFor(async () => (await app.script(`return document.querySelectorAll('.course-card').length`)) === 7, { what: 'seven course cards' });
  const card = await app.find('.course-card:nth-child(3)');
  await card.click();
  await waitFor(async () => (await text(app, '#course-title')) === '練習問題', { what: 'the course view' });
}

/** Each chapter: its classes, arrow and badge. */
const chapters = (app) => app.script(`return [...document.querySelectorAll('#chapter-list > .chapter')].map((c) => [
  c.className, c.querySelector('.chapter-toggle').textContent, c.querySelector('.chapter-progress-badge').textContent]);`);

async function typeInEditor(app, keys) {
  await app.script(`document.querySelector('#editor-container .monaco-editor textarea').focus();`);
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
  await app.sendKeys(Key.DELETE, keys);
}

test('signed out, the panel asks for a sign-in and its link starts one', async (t) => {
  await withApp(t, { backend: true }, async (app) => {
    await openPanel(app);
    assert.equal(await hidden(app, 'exercises-login-required'), false);
    for (const id of ['exercises-loading', 'exercises-error', 'courses-list', 'course-view', 'exercise-detail']) {
      assert.equal(await hidden(app, id), true, id);
    }
    assert.equal(await text(app, '#exercises-login-required p'), '演習を利用するにはログインが必要です');
    await app.find('#btn-exercises-login').click();
    await waitFor(async () => !(await hidden(app, 'consent-modal')), { what: 'the consent dialog' });
    assert.deepEqual(app.backend.requests({ path: '/api/exercises' }), []);
  });
});

test('a learner lists courses, keeps chapter states across a restart, and submits an exercise for grading', async (t) => {
  const home = keptFolder(t, 'vermole-exercises-home-');
  const files = { 'work/exercise_1.py': '', 'work/exercise_12.py': '' };

  await withApp(t, { backend: true, signedIn: true, home, files }, async (app) => {
    await openPanel(app);
    await waitFor(async () => !(await hidden(app, 'courses-list')), { what: 'the course list' });
    // Counted: three in Python入門 (its draft is unpublished), one in データ分析入門, and 1, 12 and
    // the listed 99 without an exercise in 練習問題.
    assert.equal(await text(app, '#total-score-display'), '0 / 700 点');
    await openPracticeCourse(app);
    assert.deepEqual(await chapters(app), [
      ['chapter collapsed', '▶', '0/3'],
      ['chapter chapter-preparing', '▶', '準備中'],
      ['chapter collapsed', '▶', '0/0'],
    ]);
    await app.find('#chapter-list > .chapter:first-child .chapter-header').click();
    assert.equal((await chapters(app))[0][1], '▼');
  });

  await withApp(t, { backend: true, signedIn: true, home, files }, async (app) => {
    await openPanel(app);
    await openPracticeCourse(app);
    assert.deepEqual((await chapters(app))[0], ['chapter', '▼', '0/3'], 'the chapter is still expanded');

    const items = await app.script(`return [...document.querySelectorAll('#chapter-list .exercise-item')].map((i) => i.querySelector('.exercise-title').textContent)`);
    assert.deepEqual(items, ['あいさつを表示', '十二番の問題'], 'no item for 99');
    await app.find('#chapter-list .exercise-item').click();
    await waitFor(async () => !(await hidden(app, 'exercise-detail')), { what: 'the exercise detail' });
    assert.equal(await text(app, '#exercise-detail-title'), 'あいさつを表示');
    assert.equal(await hidden(app, 'exercise-result'), true);
    assert.equal(await inPage(app, 'async (_x, store) => store.currentExercise === store.exercises.find((e) => e.id === 1)'), true);

    // Editing exercise 12's file leaves exercise 1 alone; editing its own file marks it.
    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', app.path('work/exercise_12.py'));
    await typeInEditor(app, 'print(12)');
    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', app.path('work/exercise_1.py'));
    await typeInEditor(app, 'print("Hello")');
    await waitFor(async () => (await localProgress(app))['1']?.status === 'in_progress', { what: 'exercise 1 in progress' });
    assert.equal((await localProgress(app))['1'].code, 'print("Hello")');
    assert.equal((await localProgress(app))['12'], undefined);
    assert.equal(await app.script(`return document.querySelector('#chapter-list .exercise-item .exercise-status-icon').textContent`), 'radio_button_checked');

    // The sidebar is closed before grading, so its opening shows.
    await app.find('#btn-toggle-ai').click();
    await waitFor(() => app.script(`return document.getElementById('ai-sidebar').classList.contains('collapsed')`), { what: 'the AI sidebar closed' });
    await app.script(`const m = document.getElementById('ai-chat-messages'); const p = document.createElement('div'); p.className = 'chat-message stale-marker'; m.append(p);`);

    await app.find('#btn-submit-exercise').click();
    await waitFor(() => app.script(`const b = document.getElementById('btn-submit-exercise');
      return !b.disabled && b.textContent === 'play_arrow 提出して採点';`), { what: 'the grading to end' });
    const [submitted] = app.backend.requests({ method: 'POST', path: '/api/exercises/1/submit' });
    assert.equal(submitted.body, JSON.stringify({ code: 'print("Hello")' }));
    assert.equal(submitted.headers.authorization, 'Bearer tok-admin');

    // The chat: opened, cleared, the score card and the typed feedback.
    const chat = await app.script(`return {
      collapsed: document.getElementById('ai-sidebar').classList.contains('collapsed'),
      stale: document.querySelectorAll('#ai-chat-messages .stale-marker').length,
      card: document.querySelector('#ai-chat-messages .chat-score-card')?.className ?? null,
      score: document.querySelector('#ai-chat-messages .score-value')?.textContent ?? null,
      best: document.querySelector('#ai-chat-messages .score-best')?.textContent ?? null,
      feedback: [...document.querySelectorAll('#ai-chat-messages .chat-message.vermole .chat-text')].map((n) => n.textContent).at(-1) ?? null,
    };`);
    assert.deepEqual(chat, {
      collapsed: false, stale: 0, card: 'chat-score-card passed', score: '100', best: '最高：100点', feedback: 'よくできました！期待どおりの出力です。',
    });

    // The list, the detail and the local progress follow the grade.
    const item = await app.script(`const i = document.querySelector('#chapter-list .exercise-item');
      return [i.className, i.querySelector('.exercise-status-icon').textContent, i.querySelector('.exercise-best-score')?.textContent];`);
    assert.deepEqual(item, ['exercise-item done', 'check_circle', '100点']);
    assert.equal(await text(app, '#exercise-detail-badges .detail-best-score'), '最高：100点');
    assert.equal(await hidden(app, 'btn-show-best-code'), false);
    assert.equal(await text(app, '#course-progress-text'), '1/3 完了');
    assert.equal((await localProgress(app))['1'].status, 'completed');

    // The AI log holds the graded exchange.
    const logged = await waitFor(() => app.backend.requests({ method: 'POST', path: '/api/logs/ai' })
      .map((r) => JSON.parse(r.body)).find((e) => e.type === 'exercise_submit'), { what: 'the AI log entry' });
    assert.deepEqual(logged.input, { code: 'print("Hello")', exerciseId: 1, score: 100 });
    assert.equal(logged.output.response, JSON.stringify({ score: 100, feedback: 'よくできました！期待どおりの出力です。' }));

    // Too soon for another grading: the refusal says how long to wait.
    app.backend.next({ method: 'POST', path: '/api/exercises/1/submit', status: 409, body: { reason: 'interval', retryAfterSec: 42.3 } });
    await app.find('#btn-submit-exercise').click();
    await waitFor(async () => !(await hidden(app, 'exercise-result')), { what: 'the refusal' });
    assert.deepEqual(await app.script(`const r = document.getElementById('exercise-result');
      return [r.className, r.querySelector('.result-header').textContent, r.querySelector('.result-feedback-box').textContent];`),
    ['exercise-result hint', 'hourglass_topもう少し待とう', '前回の採点から1分以上あけてください（あと 43 秒）。']);
    await waitFor(() => app.script(`return !document.getElementById('btn-submit-exercise').disabled`), { what: 'the button back' });
  });
});

test('status and points follow the best score the server reports, and only the Python tab shown is submitted', async (t) => {
  const exercise = (id, more) => ({
    id, title: `問題 ${id}`, description: '説明', expectedOutput: '', hints: [], templateCode: '', language: 'python',
    difficulty: 'easy', published: true, score: null, bestCode: null, ...more,
  });
  await withApp(t, { backend: true, signedIn: true, files: { 'work/main.py': 'print("seen")\n' } }, async (app) => {
    const fake = app.backend;
    await openPanel(app);
    await waitFor(async () => fake.requests({ path: '/api/exercises' }).length >= 2 && !(await hidden(app, 'courses-list')), { what: 'the course list' });
    // Passed on the server without a local record; reset on the server with old local points.
    fake.exercises({
      exercises: [exercise('passed', { status: 'in_progress', bestScore: 85, score: 85 }), exercise('reset', { status: 'not_started', bestScore: null })],
      courses: [{ id: 'c', title: 'コース', icon: 'star', chapters: [{ title: '章', sections: [{ title: '節', exercises: ['passed', 'reset'] }] }] }],
    });
    await app.script(`localStorage.setItem('vermole_exercise_progress', JSON.stringify({
      reset: { status: 'completed', code: 'old', bestScore: 90, score: 90, updatedAt: '2026-01-01T00:00:00.000Z' } }))`);
    await app.find('#btn-refresh-exercises').click();
    await waitFor(async () => (await app.script(`return document.querySelectorAll('.course-card').length`)) === 1, { what: 'the new list' });
    assert.equal(await text(app, '#total-score-display'), '85 / 200 点');
    await app.find('.course-card').click();
    await waitFor(async () => (await text(app, '#course-title')) === 'コース', { what: 'the course view' });
    assert.equal(await text(app, '#course-progress-text'), '1/2 完了');
    assert.deepEqual(await app.script(`return [...document.querySelectorAll('#chapter-list .exercise-item')].map((i) => [
      i.className, i.querySelector('.exercise-status-icon').textContent])`),
    [['exercise-item done', 'check_circle'], ['exercise-item', 'radio_button_unchecked']]);
    assert.equal((await localProgress(app)).reset?.bestScore ?? null, null, 'the reset takes the old points with it');

    // With a browser tab in front, the editor's last text is not what the learner sees.
    await app.find('#chapter-list > .chapter .chapter-header').click();
    await app.find('#chapter-list .exercise-item').click();
    await waitFor(async () => !(await hidden(app, 'exercise-detail')), { what: 'the exercise detail' });
    await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', app.path('work/main.py'));
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/browser/browser.js').then((m) => m.openBrowser(arguments[0], 1)).then(() => done(), (e) => done(String(e)));`, `${fake.url}/`);
    await waitFor(() => app.script(`return document.querySelector('.tabs-container[data-pane="1"] .tab.active')?.dataset.path?.startsWith('browser:')`), { what: 'the browser tab in front' });
    await app.find('#btn-submit-exercise').click();
    await waitFor(async () => (await text(app, '#exercise-result .result-feedback-box')) === 'Pythonファイルのタブを表示してから提出してください。', { what: 'the refusal' });
    assert.deepEqual(fake.requests({ method: 'POST', path: '/api/exercises/passed/submit' }), []);

    // Back on the Python tab, its text goes.
    await inPage(app, 'async (explorer, store, p) => { (await import("/js/editor/editor.js")).switchToFile(p, 1); }', app.path('work/main.py'));
    fake.next({ method: 'POST', path: '/api/exercises/passed/submit', body: { score: 90, passed: true, bestScore: 90, feedback: 'よし', mood: 'happy' } });
    await app.find('#btn-submit-exercise').click();
    const [sent] = await waitFor(() => { const r = fake.requests({ method: 'POST', path: '/api/exercises/passed/submit' }); return r.length > 0 && r; }, { what: 'the submission' });
    assert.equal(sent.body, JSON.stringify({ code: 'print("seen")\n' }));
    await waitFor(() => app.script(`return !document.getElementById('btn-submit-exercise').disabled`), { what: 'the button back' });
  });
});
