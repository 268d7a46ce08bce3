// The courses' rules without a page: merge, bring-up, statistics, keys, colours, refusals and
// which files belong to an exercise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  accordionKey, applyGrade, bringUpProgress, chapterStats, courseColor, courseStats, gradedReply, gradedResponse,
  indexExercises, isChapterExpanded, isChapterPreparing, isExerciseKey, mergeExercises, parseStoredObject,
  refusalView, submitPath, totalStats,
} from '../../web/js/courses/exercise-rules.js';

const ex = (id, more = {}) => ({ id, title: `t${id}`, published: true, status: 'not_started', score: null, bestScore: null, ...more });

test('merging: the server reset wins over local work and its scores, started ones fall back to the local scores, best code is the server\'s', () => {
  const server = [
    ex(1, { status: 'not_started' }),
    ex('1', { status: 'in_progress', score: 0 }),
    ex(2, { status: undefined, bestCode: undefined }),
    ex(3, { status: 'completed', bestScore: null, score: null }),
  ];
  const local = {
    1: { status: 'in_progress', code: 'x', score: 40 },
    2: { status: 'not_started', bestScore: 55 },
    3: { status: 'in_progress', bestScore: 90, score: 90, code: 'y' },
    other: { status: 'in_progress' },
  };
  const { exercises, progress } = mergeExercises(server, local);
  // Exercise 1 was reset on the server: its local record goes; "1" is another exercise and shares
  // the same local key, which is gone with it.
  assert.deepEqual(Object.keys(progress).sort(), ['2', '3', 'other']);
  assert.deepEqual(exercises.map((e) => [e.id, e.status, e.score, e.bestScore, e.bestCode]), [
    [1, 'not_started', null, null, null],
    ['1', 'in_progress', 0, null, null],
    [2, 'not_started', null, null, null],
    [3, 'completed', 90, 90, null],
  ]);
  assert.deepEqual(progress[2], { status: 'not_started', bestScore: null, score: null }, 'a record the server never started loses its scores');
  assert.equal(local[1].code, 'x', 'the stored object itself is left alone');
});

test('status and points follow the best score the server reports, with or without a local record', () => {
  // [what, server record, local record, status, best score, points, local record afterwards]
  const cases = [
    ['passed, no local record', { status: 'in_progress', bestScore: 85, score: 60 }, undefined, 'completed', 85, 85, undefined],
    ['not yet passed, no local record', { status: 'in_progress', bestScore: 79.5 }, undefined, 'in_progress', 79.5, 79.5, undefined],
    ['a completed mark below 80', { status: 'completed', bestScore: 50 }, undefined, 'in_progress', 50, 50, undefined],
    ['reset, local work removed', { status: 'not_started' }, { status: 'completed', bestScore: 90, score: 90, code: 'c' },
      'not_started', null, 0, undefined],
    ['reset, a local record without status keeps its code only', { status: 'not_started' }, { bestScore: 90, score: 70, code: 'c' },
      'not_started', null, 0, { bestScore: null, score: null, code: 'c' }],
    ['started, the server names no best: the local one stands', { status: 'in_progress' }, { status: 'in_progress', bestScore: 85 },
      'completed', 85, 85, { status: 'completed', bestScore: 85 }],
  ];
  for (const [what, server, local, status, best, points, after] of cases) {
    const stored = local === undefined ? {} : { 7: local };
    const merged = mergeExercises([ex(7, server)], stored);
    const progress = bringUpProgress(merged.exercises, merged.progress);
    const [exercise] = merged.exercises;
    assert.equal(exercise.status, status, what);
    assert.equal(exercise.bestScore, best, what);
    const stats = courseStats({ chapters: [{ sections: [{ exercises: [7] }] }] }, indexExercises(merged.exercises), progress);
    assert.equal(stats.score, points, what);
    assert.equal(stats.completed, status === 'completed' ? 1 : 0, what);
    assert.deepEqual(progress[7], after, what);
  }
});

test('bringing the local progress up: a best score of 80 completes, 79.5 does not, and 0 is a score', () => {
  const exercises = [
    ex('a', { status: 'in_progress', bestScore: 80, score: 80 }),
    ex('b', { status: 'in_progress', bestScore: 79.5, score: 79.5 }),
    ex('c', { status: 'completed', bestScore: 0, score: 0 }),
    ex('d', { status: 'not_started' }),
    ex('e', { status: 'not_started', bestScore: 100 }),
  ];
  const progress = bringUpProgress(exercises, {
    a: { status: 'in_progress', code: 'keep me' },
    b: { status: 'completed', bestScore: 95 },
    c: { status: 'completed', bestScore: 90 },
    d: { status: 'in_progress' },
  });
  assert.deepEqual(exercises.map((e) => e.status), ['completed', 'in_progress', 'in_progress', 'in_progress', 'not_started']);
  assert.deepEqual(progress, {
    a: { status: 'completed', code: 'keep me', bestScore: 80, score: 80 },
    b: { status: 'in_progress', bestScore: 79.5, score: 79.5 },
    c: { status: 'in_progress', bestScore: 0, score: 0 },
    d: { status: 'in_progress' },
  });
});

test('statistics count listed ids without an exercise, skip unpublished ones and count a best of 0 as 0', () => {
  const exercises = [
    ex(1, { status: 'completed', bestScore: 90, score: 70 }),
    ex(2, { status: 'in_progress', bestScore: 0, score: 0 }),
    ex(3, { published: false, bestScore: 100 }),
    ex(4, { status: 'in_progress', score: 30 }),
  ];
  const byId = indexExercises(exercises);
  const local = { 2: { bestScore: 60 }, 99: { status: 'completed', bestScore: 50 } };
  const course = {
    id: 'c',
    chapters: [
      { sections: [{ exercises: [1, 2] }, { exercises: [3, 99] }] },
      { sections: [{ exercises: [4, '1'] }] },
      { sections: [] },
    ],
  };
  // 1: 90, 2: 0 (not the local 60), 3 skipped, 99 from the local record, 4: its score, "1" unknown.
  assert.deepEqual(courseStats(course, byId, local), { counted: 5, completed: 2, score: 170, max: 500, percent: 40 });
  assert.deepEqual(totalStats([course, course], byId, local), { score: 340, max: 1000 });
  assert.deepEqual(courseStats({ chapters: [] }, byId, {}), { counted: 0, completed: 0, score: 0, max: 0, percent: 0 });
  assert.deepEqual(chapterStats(course.chapters[2], byId, local), { counted: 0, completed: 0, allDone: false });
  assert.deepEqual(chapterStats({ sections: [{ exercises: [3] }] }, byId, local), { counted: 0, completed: 0, allDone: false });
  assert.deepEqual(chapterStats({ sections: [{ exercises: [1] }] }, byId, local), { counted: 1, completed: 1, allDone: true });
});

test('a chapter is in preparation only when it lists exercises and none is a known published one', () => {
  const byId = indexExercises([ex(1), ex(2, { published: false }), ex(3, { published: undefined })]);
  const cases = [
    [[2], true],
    [[2, 99], true],
    [[2, 1], false],
    [[3], false],
    [[], false],
  ];
  for (const [ids, preparing] of cases) {
    assert.equal(isChapterPreparing({ sections: [{ exercises: ids }] }, byId), preparing, JSON.stringify(ids));
  }
});

test('chapter-state keys fall back to the course title, and only a stored true expands', () => {
  assert.equal(accordionKey({ id: 'py', title: 'Python' }, 2), 'py_2');
  assert.equal(accordionKey({ id: '', title: 'Python' }, 0), 'Python_0');
  assert.equal(accordionKey({ title: 'Python' }, 1), 'Python_1');
  assert.equal(accordionKey({ id: 0, title: 'Python' }, 1), '0_1');
  const state = { Python_0: true, Python_1: 'true' };
  assert.equal(isChapterExpanded(state, { id: '', title: 'Python' }, 0), true);
  assert.equal(isChapterExpanded(state, { id: '', title: 'Python' }, 1), false);
  assert.deepEqual([parseStoredObject('[1]'), parseStoredObject('{'), parseStoredObject(null)], [{}, {}, {}]);
});

test('course colours go by position and the seventh card starts again', () => {
  assert.deepEqual([0, 5, 6, 7].map(courseColor), ['#42a5f5', '#4dd0e1', '#42a5f5', '#81c784']);
});

test('which editor keys belong to an exercise', () => {
  const cases = [
    ['/w/exercise_12.py', 1, false],
    ['/w/exercise_1.py', 1, true],
    ['/w/exercise_12.py', 12, true],
    ['/w/exercise_1.5.py', '1.5', true],
    ['/w/exercise_1x5.py', '1.5', false],
    ['/w/exercise_a+.py', 'a+', true],
    ['/w/exercise_aa.py', 'a+', false],
    ['/w/exercise_a+b.py', 'a+', false],
  ];
  for (const [key, id, belongs] of cases) assert.equal(isExerciseKey(key, id), belongs, `${key} for ${id}`);
});

test('a refused grading: seconds rounded up to at least 1, the run reason, other reasons and a body that is no record', () => {
  const cases = [
    [{ reason: 'interval', retryAfterSec: 42.3 }, 'もう少し待とう', 'hourglass_top', '前回の採点から1分以上あけてください（あと 43 秒）。'],
    [{ reason: 'interval', retryAfterSec: 0.1 }, 'もう少し待とう', 'hourglass_top', '前回の採点から1分以上あけてください（あと 1 秒）。'],
    [{ reason: 'interval', retryAfterSec: -5 }, 'もう少し待とう', 'hourglass_top', '前回の採点から1分以上あけてください（あと 1 秒）。'],
    [{ reason: 'interval', retryAfterSec: '42' }, 'もう少し待とう', 'hourglass_top', '前回の採点から少し時間を置いてください。'],
    [{ reason: 'interval' }, 'もう少し待とう', 'hourglass_top', '前回の採点から少し時間を置いてください。'],
    [{ reason: 'run' }, 'コードを実行しよう', 'play_circle', '採点の前に、▶ ボタンで一度コードを動かしてください。'],
    [{ reason: 'quota', error: '本日の採点回数を超えました' }, '採点できませんでした', 'info', '本日の採点回数を超えました'],
    [{ reason: 'quota', error: '' }, '採点できませんでした', 'info', '採点できませんでした。少し時間を置いてから、もう一度試してみてください。'],
    [{}, '採点できませんでした', 'info', '採点できませんでした。少し時間を置いてから、もう一度試してみてください。'],
    [null, '採点できませんでした', 'info', '採点できませんでした。少し時間を置いてから、もう一度試してみてください。'],
  ];
  for (const [body, title, icon, message] of cases) assert.deepEqual(refusalView(body), { title, icon, message }, JSON.stringify(body));
});

test('a graded reply needs a numeric score and a boolean pass mark', () => {
  assert.equal(gradedReply({ passed: true, feedback: 'x' }), null);
  assert.equal(gradedReply({ score: '90', passed: true }), null);
  assert.equal(gradedReply({ score: 90, passed: 'yes' }), null);
  assert.equal(gradedReply([90]), null);
  const r = gradedReply({ score: 0, passed: false, feedback: 'f', bestScore: 0, aiRaw: '' });
  assert.deepEqual(r, { score: 0, passed: false, feedback: 'f', bestScore: 0, mood: undefined, aiRaw: '' });
  assert.equal(gradedResponse(r), 'f', 'an empty raw answer gives way to the feedback');
  assert.equal(gradedResponse({ ...r, aiRaw: '{"score":0}' }), '{"score":0}');
});

test('a grade goes into the record: the best score decides, else the score; best code only when the best was reached', () => {
  const cases = [
    [{ score: 70, bestScore: 90 }, { status: 'completed', score: 70, bestScore: 90, bestCode: 'old' }],
    [{ score: 85, bestScore: null }, { status: 'completed', score: 85, bestScore: 60, bestCode: 'old' }],
    [{ score: 90, bestScore: 90 }, { status: 'completed', score: 90, bestScore: 90, bestCode: 'new' }],
    [{ score: 0, bestScore: 0 }, { status: 'in_progress', score: 0, bestScore: 0, bestCode: 'new' }],
    [{ score: 79.5, bestScore: null }, { status: 'in_progress', score: 79.5, bestScore: 60, bestCode: 'old' }],
  ];
  for (const [reply, expected] of cases) {
    const record = { id: 1, status: 'in_progress', score: 60, bestScore: 60, bestCode: 'old' };
    const status = applyGrade(record, { passed: false, ...reply }, 'new');
    assert.equal(status, expected.status);
    assert.deepEqual({ status: record.status, score: record.score, bestScore: record.bestScore, bestCode: record.bestCode }, expected, JSON.stringify(reply));
  }
});

test('the submit path holds the id as one segment', () => {
  assert.equal(submitPath(1), '/api/exercises/1/submit');
  assert.equal(submitPath('a/b?c#d'), '/api/exercises/a%2Fb%3Fc%23d/submit');
});
