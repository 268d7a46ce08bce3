// The rules of the courses that need no page: merging the server's progress with the one kept in
// local storage, statistics and completion, chapter-state keys, labels and colours, the texts of
// a refused grading, and which editor keys belong to an exercise.
//
// Exercise ids are compared exactly (1 and "1" are different exercises); the local progress is
// keyed by String(id). A score of 0 is a score: every "else" below is a test for null or
// undefined, never for a falsy value.

/** An exercise counts as completed from this best score on. */
export const COMPLETION_SCORE = 80;
/** Points every counted exercise is worth. */
export const EXERCISE_POINTS = 100;

export const PROGRESS_KEY = 'vermole_exercise_progress';
export const ACCORDION_KEY = 'vermole_chapter_accordion';

export const COURSE_COLORS = ['#42a5f5', '#81c784', '#e57373', '#ce93d8', '#f06292', '#4dd0e1'];

const COURSE_ICONS = {
  rocket: '/icons/course-python.svg',
  book: '/icons/course-python.svg',
  lightbulb: '/icons/course-ml.svg',
  star: '/icons/course-data.svg',
};

const DIFFICULTY_LABELS = { easy: '初級', medium: '中級', hard: '上級' };

const STATUS_LOOK = {
  completed: { className: 'completed', label: '完了', icon: 'check_circle' },
  in_progress: { className: 'in-progress', label: '進行中', icon: 'radio_button_checked' },
  not_started: { className: 'not-started', label: '未着手', icon: 'radio_button_unchecked' },
};

const has = (v) => v !== null && v !== undefined;
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The key of an exercise in the local progress. */
export const progressKey = (id) => String(id);

/** The card colour of the course at `index` (from 0); the palette starts again after six. */
export function courseColor(index) {
  return COURSE_COLORS[((index % COURSE_COLORS.length) + COURSE_COLORS.length) % COURSE_COLORS.length];
}

export function courseIconPath(icon) {
  return Object.hasOwn(COURSE_ICONS, icon) ? COURSE_ICONS[icon] : '/icons/course-python.svg';
}

/** "easy", "medium" or "hard"; anything else counts as easy. */
export function difficultyOf(exercise) {
  const d = exercise?.difficulty;
  return d === 'medium' || d === 'hard' ? d : 'easy';
}

export const difficultyLabel = (exercise) => DIFFICULTY_LABELS[difficultyOf(exercise)];

/** Class, label and icon of a status; an unknown status looks like "not_started". */
export function statusLook(status) {
  return Object.hasOwn(STATUS_LOOK, status) ? STATUS_LOOK[status] : STATUS_LOOK.not_started;
}

/** The status a best score gives. */
export const statusForScore = (score) => (score >= COMPLETION_SCORE ? 'completed' : 'in_progress');

/** Where statistics and the progress refresh take the status from: the server first. */
export function statusForStats(exercise, local) {
  return exercise?.status ?? local?.status ?? 'not_started';
}

/** Where an item and the opening detail take the status from: the local record first. */
export function statusForItem(exercise, local) {
  return local?.status ?? exercise?.status ?? 'not_started';
}

// ---- Local storage

/** The local progress from its stored text; anything unreadable is an empty object. */
export function parseStoredObject(text) {
  if (typeof text !== 'string') return {};
  try {
    const value = JSON.parse(text);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

/** The key of a chapter's stored state: the course id (its title when the id is empty), "_" and the index. */
export function accordionKey(course, index) {
  const id = course?.id;
  const name = has(id) && id !== '' ? id : course?.title ?? '';
  return `${name}_${index}`;
}

/** Only a stored true expands a chapter. */
export const isChapterExpanded = (state, course, index) => state?.[accordionKey(course, index)] === true;

// ---- Merging and bringing up

/**
 * One server record merged with the local record of its id. Answers the merged record and
 * whether the local record is to be removed (the server has reset the exercise).
 */
export function mergeExercise(server, local) {
  const l = isRecord(local) ? local : {};
  const serverStatus = server.status;
  const started = has(serverStatus) && serverStatus !== 'not_started';
  // An exercise the server has not started (or has reset) keeps none of the local scores: they
  // belong to the attempt the server threw away.
  const fallback = started ? l : {};
  const bestScore = server.bestScore ?? fallback.bestScore ?? null;
  const merged = {
    ...server,
    // The best score decides, also when no local record would bring it up later.
    status: has(bestScore) ? statusForScore(bestScore) : started ? serverStatus : 'not_started',
    score: server.score ?? fallback.score ?? null,
    bestScore,
    bestCode: server.bestCode ?? null,
  };
  const removeLocal = !started && has(l.status) && l.status !== 'not_started';
  return { exercise: merged, removeLocal, dropLocalScores: !started && !removeLocal && isRecord(local) };
}

/** The merged list and the local progress without the records the merge removed. */
export function mergeExercises(list, progress) {
  const kept = { ...(isRecord(progress) ? progress : {}) };
  const exercises = [];
  for (const server of list) {
    if (!isRecord(server)) continue;
    const key = progressKey(server.id);
    const { exercise, removeLocal, dropLocalScores } = mergeExercise(server, Object.hasOwn(kept, key) ? kept[key] : null);
    if (removeLocal) delete kept[key];
    else if (dropLocalScores) kept[key] = { ...kept[key], bestScore: null, score: null };
    exercises.push(exercise);
  }
  return { exercises, progress: kept };
}

/**
 * Brings the local progress up to the list before the course list is shown: the server's scores
 * go into the local records, and a best score decides the status of both. Changes the exercises
 * in place (they stay the objects of the list) and answers the new local progress.
 */
export function bringUpProgress(exercises, progress) {
  const out = { ...(isRecord(progress) ? progress : {}) };
  for (const exercise of exercises) {
    const key = progressKey(exercise.id);
    if (!Object.hasOwn(out, key) || !isRecord(out[key])) continue;
    const record = { ...out[key] };
    if (has(exercise.bestScore)) record.bestScore = exercise.bestScore;
    if (has(exercise.score)) record.score = exercise.score;
    const best = exercise.bestScore ?? record.bestScore;
    if (has(best)) {
      const status = statusForScore(best);
      exercise.status = status;
      record.status = status;
    } else if (has(record.status)) {
      exercise.status = record.status;
    }
    out[key] = record;
  }
  return out;
}

/** The local record after an edit or a graded submission. */
export function progressRecord(previous, exercise, { status, code, now }) {
  const prev = isRecord(previous) ? previous : {};
  return {
    status: status ?? prev.status ?? 'in_progress',
    code: has(code) ? code : prev.code,
    bestScore: exercise?.bestScore ?? prev.bestScore ?? null,
    score: exercise?.score ?? prev.score ?? null,
    updatedAt: now,
  };
}

// ---- Looking things up

/** The exercises by id; a Map keeps 1 and "1" apart. The first of two equal ids wins. */
export function indexExercises(exercises) {
  const byId = new Map();
  for (const e of exercises) if (!byId.has(e.id)) byId.set(e.id, e);
  return byId;
}

const listOf = (v) => (Array.isArray(v) ? v : []);

export const chaptersOf = (course) => listOf(course?.chapters);
export const sectionsOf = (chapter) => listOf(chapter?.sections);
export const sectionIds = (section) => listOf(section?.exercises);

/** Every exercise id a chapter lists, in order. */
export function chapterIds(chapter) {
  return sectionsOf(chapter).flatMap(sectionIds);
}

const isUnpublished = (exercise) => Boolean(exercise) && exercise.published === false;

/** A chapter that lists exercises none of which is a known published one is in preparation. */
export function isChapterPreparing(chapter, byId) {
  const ids = chapterIds(chapter);
  if (ids.length === 0) return false;
  return !ids.some((id) => {
    const exercise = byId.get(id);
    return exercise !== undefined && exercise.published !== false;
  });
}

// ---- Statistics

function countIds(ids, byId, progress) {
  let counted = 0;
  let completed = 0;
  let score = 0;
  for (const id of ids) {
    const exercise = byId.get(id);
    if (isUnpublished(exercise)) continue;
    const local = progress?.[progressKey(id)];
    counted += 1;
    const points = exercise?.bestScore ?? exercise?.score ?? local?.bestScore ?? local?.score;
    if (typeof points === 'number' && Number.isFinite(points)) score += points;
    if (statusForStats(exercise, local) === 'completed') completed += 1;
  }
  return { counted, completed, score, max: counted * EXERCISE_POINTS };
}

const percentOf = (completed, counted) => (counted > 0 ? Math.round((completed / counted) * 100) : 0);

/** A course's counted exercises, completed ones, score, maximum and percentage. */
export function courseStats(course, byId, progress) {
  const stats = countIds(chaptersOf(course).flatMap(chapterIds), byId, progress);
  return { ...stats, percent: percentOf(stats.completed, stats.counted) };
}

/** A chapter's counted and completed exercises; all done only when it has some. */
export function chapterStats(chapter, byId, progress) {
  const { counted, completed } = countIds(chapterIds(chapter), byId, progress);
  return { counted, completed, allDone: counted > 0 && completed === counted };
}

/** The sum of the courses' scores and maxima (an exercise in two courses counts in both). */
export function totalStats(courses, byId, progress) {
  let score = 0;
  let max = 0;
  for (const course of courses) {
    const s = courseStats(course, byId, progress);
    score += s.score;
    max += s.max;
  }
  return { score, max };
}

// ---- Submission

/** The path a submission is posted to; the id is one path segment whatever it holds. */
export const submitPath = (id) => `/api/exercises/${encodeURIComponent(String(id))}/submit`;

/** A graded reply, or null when it lacks a numeric score or a boolean pass mark. */
export function gradedReply(value) {
  if (!isRecord(value)) return null;
  if (typeof value.score !== 'number' || !Number.isFinite(value.score)) return null;
  if (typeof value.passed !== 'boolean') return null;
  const best = value.bestScore;
  return {
    score: value.score,
    passed: value.passed,
    feedback: typeof value.feedback === 'string' ? value.feedback : '',
    bestScore: typeof best === 'number' && Number.isFinite(best) ? best : null,
    mood: typeof value.mood === 'string' ? value.mood : undefined,
    aiRaw: typeof value.aiRaw === 'string' ? value.aiRaw : '',
  };
}

/** The status a graded submission gives: its best score decides, else its score. */
export const gradedStatus = (reply) => statusForScore(reply.bestScore ?? reply.score);

/**
 * Puts a graded submission into the exercise record: its status and score, and, when the reply
 * names a best score, that best and (when this score reached it) the submitted code.
 */
export function applyGrade(exercise, reply, code) {
  exercise.status = gradedStatus(reply);
  if (has(reply.bestScore)) {
    exercise.bestScore = reply.bestScore;
    if (reply.score >= reply.bestScore) exercise.bestCode = code;
  }
  exercise.score = reply.score;
  return exercise.status;
}

/** What the AI log keeps of a graded submission's answer. */
export const gradedResponse = (reply) => (reply.aiRaw !== '' ? reply.aiRaw : reply.feedback);

/** Seconds to wait: the ceiling of a finite number, at least 1; otherwise null. */
export function retrySeconds(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.max(1, Math.ceil(value));
}

/** Title, icon and message of a refused grading, from the 409 reply's body (any value). */
export function refusalView(body) {
  const b = isRecord(body) ? body : {};
  if (b.reason === 'run') {
    return { title: 'コードを実行しよう', icon: 'play_circle', message: '採点の前に、▶ ボタンで一度コードを動かしてください。' };
  }
  if (b.reason === 'interval') {
    const n = retrySeconds(b.retryAfterSec);
    return {
      title: 'もう少し待とう',
      icon: 'hourglass_top',
      message: n === null ? '前回の採点から少し時間を置いてください。' : `前回の採点から1分以上あけてください（あと ${n} 秒）。`,
    };
  }
  const error = typeof b.error === 'string' && b.error !== '' ? b.error : null;
  return {
    title: '採点できませんでした',
    icon: 'info',
    message: error ?? '採点できませんでした。少し時間を置いてから、もう一度試してみてください。',
  };
}

// ---- Exercise files

// Which editor tabs belong to an exercise is the editor's rule; the courses use it as it is.
export { isExerciseKey } from '../editor/save-rules.js';

/** A score or a sum of scores as shown: at most two decimals, so sums of fractions stay tidy. */
export function formatPoints(value) {
  return String(Math.round(value * 100) / 100);
}
