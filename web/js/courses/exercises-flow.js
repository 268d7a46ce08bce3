// The exercises panel: sign-in, loading, error, course list and course views, opening an
// exercise, local progress and submission, over the parts it is handed (`env`), so node's tests
// can run it over fakes:
//   env.invoke(command, args), env.doc, env.serverUrl, env.now() (ISO time text),
//   env.storage { getItem, setItem } (the page's local storage),
//   env.store { authToken, authUser, exercises, currentExercise, setExercises, setCurrentExercise },
//   env.hooks { handleTokenExpired(), signInWithGoogle(), submittableCode(), countSubmission(),
//     ensureAiSidebarOpen(), clearChatForExercise(), addScoreMessage(score, passed, feedback, best, mood),
//     logAiInteraction(type, input, output), renderExerciseDetail(exercise) }.
// Records are kept in closures and compared by their ids exactly; nothing is looked up again from
// a data attribute, whose text would make exercise 1 and exercise "1" one.
import { isSignedIn } from '../account/auth-rules.js';
import { UnreadableReply, readReplyObject, unreadableFailure } from '../backend-reply.js';
import {
  ACCORDION_KEY, PROGRESS_KEY, accordionKey, applyGrade, bringUpProgress, chapterStats, chaptersOf,
  courseColor, courseIconPath, courseStats, difficultyLabel, difficultyOf, formatPoints, gradedReply, gradedResponse,
  indexExercises, isChapterExpanded, isChapterPreparing, mergeExercises, parseStoredObject, progressKey, progressRecord,
  refusalView, sectionIds, sectionsOf, statusForItem, statusForStats, statusLook, submitPath,
} from './exercise-rules.js';

const VIEWS = {
  login: ['exercises-login-required'],
  loading: ['exercises-loading'],
  error: ['exercises-error'],
  courses: ['total-score-bar', 'courses-list'],
  course: ['course-view'],
  detail: ['exercise-detail'],
};
const VIEW_IDS = Object.values(VIEWS).flat();

const BLANK_CODE = 'エディタにコードがありません。ファイルを開いてコードを書いてから提出してください。';
const GRADING_FAILED = '採点に失敗しました';
const NOT_GRADED = '採点結果に score と passed がありません';
const NO_PYTHON_TAB = 'Pythonファイルのタブを表示してから提出してください。';
const LOCK_TOOLTIP = '管理者プレビュー: 授業時間前のため生徒には非表示';

const has = (v) => v !== null && v !== undefined;

export function createExercises(env) {
  // The document is looked up at each use: the page's modules may be loaded where none is yet.
  const { store } = env;
  const el = (id) => env.doc.getElementById(id);

  let courses = [];
  let openCourse = null;
  let trail = { chapterTitle: null, sectionTitle: null };
  // Each load takes the next number; a reply to any but the latest is dropped whole.
  let loadSeq = 0;
  // The rendered course's items by exercise id (one id may be listed twice) and its chapters.
  let itemViews = new Map();
  let chapterViews = [];
  let submitting = false;

  function hook(name, ...args) {
    const fn = env.hooks?.[name];
    return typeof fn === 'function' ? fn(...args) : undefined;
  }

  // ---- Building blocks

  function make(tag, className, text) {
    const node = env.doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function glyph(name, size, extra) {
    const g = make('span', extra ? `material-symbols-outlined ${extra}` : 'material-symbols-outlined', name);
    if (size) g.style.fontSize = size;
    return g;
  }

  function showView(name) {
    const shown = VIEWS[name];
    for (const id of VIEW_IDS) el(id)?.classList.toggle('hidden', !shown.includes(id));
  }

  function setRefreshEnabled(on) {
    const b = el('btn-refresh-exercises');
    if (b) b.disabled = !on;
  }

  // ---- Local storage

  function readStored(key) {
    try {
      return parseStoredObject(env.storage.getItem(key));
    } catch {
      return {};
    }
  }

  function writeStored(key, value) {
    try {
      env.storage.setItem(key, JSON.stringify(value));
    } catch (e) {
      console.warn(`Failed to save ${key}:`, e);
    }
  }

  const readProgress = () => readStored(PROGRESS_KEY);
  const writeProgress = (p) => writeStored(PROGRESS_KEY, p);

  // ---- Course list

  function courseCard(course, index, stats) {
    const color = courseColor(index);
    const card = make('div', 'course-card');
    card.dataset.id = has(course.id) ? String(course.id) : '';

    const headerRow = make('div', 'course-header-row');
    const icon = make('div', 'course-icon');
    icon.style.backgroundColor = `${color}22`;
    icon.style.border = `1px solid ${color}44`;
    const img = make('img', 'course-icon-svg');
    img.src = courseIconPath(course.icon);
    img.alt = '';
    icon.append(img);
    headerRow.append(icon, make('span', 'course-name', course.title ?? ''));

    const body = make('div', 'course-body');
    const meta = make('div', 'course-meta');
    meta.append(
      make('span', 'chapter-count', `${chaptersOf(course).length}章`),
      make('span', 'progress-badge', `${stats.completed}/${stats.counted} 完了`),
    );
    const scoreRow = make('div', 'course-score-row');
    scoreRow.append(make('span', 'course-score', `${formatPoints(stats.score)} / ${stats.max} 点`));
    const progressRow = make('div', 'course-progress-row');
    const bar = make('div', 'progress-bar');
    const fill = make('div', 'progress-fill');
    fill.style.width = `${stats.percent}%`;
    bar.append(fill);
    progressRow.append(bar, make('span', 'progress-percent', `${stats.percent}%`));
    body.append(make('div', 'course-desc', course.description ?? ''), meta, scoreRow, progressRow);

    card.append(headerRow, body);
    card.addEventListener('click', () => openCourseView(course));
    return card;
  }

  function renderCourseList() {
    const list = el('courses-list');
    if (!list) return;
    list.replaceChildren();
    if (courses.length === 0) {
      list.append(make('div', 'exercises-message', 'コースがありません'));
      return;
    }
    const byId = indexExercises(store.exercises);
    const progress = readProgress();
    let score = 0;
    let max = 0;
    courses.forEach((course, index) => {
      const stats = courseStats(course, byId, progress);
      score += stats.score;
      max += stats.max;
      list.append(courseCard(course, index, stats));
    });
    const total = el('total-score-display');
    if (total) total.textContent = `${formatPoints(score)} / ${max} 点`;
  }

  function showCourseList() {
    writeProgress(bringUpProgress(store.exercises, readProgress()));
    renderCourseList();
    showView('courses');
  }

  // ---- Course view

  function setItemStatus(view, status) {
    const look = statusLook(status);
    view.icon.className = `material-symbols-outlined exercise-status-icon ${look.className}`;
    view.icon.textContent = look.icon;
    view.item.classList.toggle('done', status === 'completed');
  }

  function setItemBest(view, best) {
    let badge = view.meta.querySelector('.exercise-best-score');
    if (!badge) {
      badge = make('span', 'exercise-best-score');
      view.meta.append(badge);
    }
    badge.textContent = `${formatPoints(best)}点`;
  }

  function exerciseItem(exercise, local, chapter, section) {
    if (exercise.published === false) {
      const item = make('div', 'exercise-item exercise-preparing');
      const wait = make('span', 'exercise-preparing-label', '準備中');
      wait.style.fontSize = '11px';
      item.append(glyph('hourglass_empty'), make('span', 'exercise-title', exercise.title ?? ''), wait);
      return item;
    }
    const item = make('div', 'exercise-item');
    item.dataset.id = String(exercise.id);
    const icon = make('span');
    const info = make('div', 'exercise-info');
    const meta = make('div', 'exercise-meta');
    const difficulty = difficultyOf(exercise);
    meta.append(make('span', `exercise-difficulty ${difficulty}`, difficultyLabel(exercise)));
    if (exercise.previewLocked === true) {
      const lock = make('span', 'exercise-preview-lock');
      lock.title = LOCK_TOOLTIP;
      lock.append(glyph('lock_clock', '12px'), env.doc.createTextNode('授業前'));
      meta.append(lock);
    }
    info.append(make('div', 'exercise-title', exercise.title ?? ''), meta);
    item.append(icon, info, glyph('chevron_right', '14px'));

    const view = { item, icon, meta };
    setItemStatus(view, statusForItem(exercise, local));
    const best = exercise.bestScore ?? local?.bestScore;
    if (has(best)) setItemBest(view, best);
    if (!itemViews.has(exercise.id)) itemViews.set(exercise.id, []);
    itemViews.get(exercise.id).push(view);

    item.addEventListener('click', () => {
      trail = { chapterTitle: chapter.title ?? null, sectionTitle: section.title ?? null };
      openExercise(exercise);
    });
    return item;
  }

  function setChapterBadge(badge, stats) {
    badge.classList.toggle('all-done', stats.allDone);
    if (stats.allDone) badge.replaceChildren(glyph('check', '14px'));
    else badge.textContent = `${stats.completed}/${stats.counted}`;
  }

  function renderChapters() {
    const list = el('chapter-list');
    if (!list) return;
    list.replaceChildren();
    itemViews = new Map();
    chapterViews = [];
    const course = openCourse;
    const byId = indexExercises(store.exercises);
    const progress = readProgress();
    const state = readStored(ACCORDION_KEY);

    chaptersOf(course).forEach((chapter, index) => {
      const header = make('div', 'chapter-header');
      const title = make('span', 'chapter-title', chapter?.title ?? '');
      const badge = make('span', 'chapter-progress-badge');
      if (isChapterPreparing(chapter, byId)) {
        const box = make('div', 'chapter chapter-preparing');
        badge.textContent = '準備中';
        badge.style.opacity = '0.6';
        header.append(make('span', 'chapter-toggle', '▶'), title, badge);
        box.append(header);
        list.append(box);
        chapterViews.push({ chapter, preparing: true });
        return;
      }
      const expanded = isChapterExpanded(state, course, index);
      const box = make('div', expanded ? 'chapter' : 'chapter collapsed');
      const toggle = make('span', 'chapter-toggle', expanded ? '▼' : '▶');
      setChapterBadge(badge, chapterStats(chapter, byId, progress));
      header.append(toggle, title, badge);

      const content = make('div', 'chapter-content');
      if (chapter.description) content.append(make('div', 'chapter-desc', chapter.description));
      for (const section of sectionsOf(chapter)) {
        const part = make('div', 'section');
        part.append(make('div', 'exercise-section-header', section?.title ?? ''));
        for (const id of sectionIds(section)) {
          const exercise = byId.get(id);
          if (exercise) part.append(exerciseItem(exercise, progress[progressKey(id)], chapter, section));
        }
        content.append(part);
      }
      box.append(header, content);
      list.append(box);
      chapterViews.push({ chapter, preparing: false, badge });

      header.addEventListener('click', () => {
        const open = box.classList.toggle('collapsed') === false;
        toggle.textContent = open ? '▼' : '▶';
        const stored = readStored(ACCORDION_KEY);
        stored[accordionKey(course, index)] = open;
        writeStored(ACCORDION_KEY, stored);
      });
    });
  }

  function setDetailStatus(status) {
    const badge = el('exercise-detail-badges')?.querySelector('.detail-status-badge');
    if (!badge) return;
    const look = statusLook(status);
    badge.className = `detail-status-badge ${look.className}`;
    badge.textContent = look.label;
  }

  function refreshCourseProgress() {
    if (!openCourse) return;
    const byId = indexExercises(store.exercises);
    const progress = readProgress();
    const stats = courseStats(openCourse, byId, progress);
    const fill = el('course-progress-fill');
    if (fill) fill.style.width = `${stats.percent}%`;
    const text = el('course-progress-text');
    if (text) text.textContent = `${stats.completed}/${stats.counted} 完了`;
    for (const view of chapterViews) {
      if (!view.preparing) setChapterBadge(view.badge, chapterStats(view.chapter, byId, progress));
    }
    if (store.currentExercise) setDetailStatus(statusForStats(store.currentExercise, null));
  }

  function openCourseView(course) {
    openCourse = course;
    const title = el('course-title');
    if (title) title.textContent = course.title ?? '';
    renderChapters();
    refreshCourseProgress();
    showView('course');
  }

  // ---- Exercise detail: opening and leaving

  function resetResult() {
    const box = el('exercise-result');
    box?.classList.add('hidden');
    box?.classList.remove('passed', 'failed', 'hint');
  }

  function openExercise(exercise) {
    store.setCurrentExercise(exercise);
    const title = el('exercise-detail-title');
    if (title) title.textContent = exercise.title ?? '';
    resetResult();
    el('exercise-result-content')?.replaceChildren();
    showView('detail');
    try {
      hook('renderExerciseDetail', exercise);
    } catch (e) {
      console.error('Failed to render the exercise:', e);
    }
  }

  /** Closes the open exercise and shows the course it was opened from. */
  function backToCourse() {
    store.setCurrentExercise(null);
    if (!openCourse) {
      showCourseList();
      return;
    }
    refreshCourseProgress();
    showView('course');
  }

  function backToCourses() {
    openCourse = null;
    showCourseList();
  }

  // ---- Loading

  function showError(text) {
    const t = el('exercises-error-text');
    if (t) t.textContent = text;
    showView('error');
  }

  function request(method, path, body) {
    return env.invoke('http_request', {
      url: `${env.serverUrl}${path}`,
      method,
      headers: { Authorization: `Bearer ${store.authToken}`, 'Content-Type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
    });
  }

  function restoreView(remembered) {
    if (!remembered) return false;
    const exercise = remembered.exerciseId === undefined
      ? undefined
      : store.exercises.find((e) => e.id === remembered.exerciseId);
    const course = remembered.courseId === undefined ? undefined : courses.find((c) => c.id === remembered.courseId);
    if (exercise) {
      if (course) {
        openCourse = course;
        const title = el('course-title');
        if (title) title.textContent = course.title ?? '';
        renderChapters();
        refreshCourseProgress();
      } else {
        openCourse = null;
      }
      trail = { chapterTitle: remembered.chapterTitle, sectionTitle: remembered.sectionTitle };
      openExercise(exercise);
      return true;
    }
    if (course) {
      store.setCurrentExercise(null);
      openCourseView(course);
      return true;
    }
    return false;
  }

  async function fetchExercises({ preserveView = false } = {}) {
    if (!isSignedIn(store.authToken, store.authUser)) {
      showView('login');
      return;
    }
    const seq = ++loadSeq;
    let remembered = null;
    if (preserveView) {
      remembered = {
        courseId: openCourse ? openCourse.id : undefined,
        exerciseId: store.currentExercise ? store.currentExercise.id : undefined,
        chapterTitle: trail.chapterTitle,
        sectionTitle: trail.sectionTitle,
      };
    } else {
      showView('loading');
    }
    setRefreshEnabled(false);
    try {
      let reply;
      try {
        reply = await request('GET', '/api/exercises');
      } catch (e) {
        if (seq === loadSeq) showError(unreadableFailure(e)?.message ?? 'サーバーに接続できません');
        return;
      }
      if (seq !== loadSeq) return;
      if (reply?.status === 401 || reply?.status === 403) {
        await hook('handleTokenExpired');
        return;
      }
      if (reply?.status !== 200) {
        showError(`演習の取得に失敗しました (${reply?.status})`);
        return;
      }
      let data;
      try {
        data = readReplyObject(reply.body);
      } catch (e) {
        showError(e.message);
        return;
      }
      const merged = mergeExercises(Array.isArray(data.exercises) ? data.exercises : [], readProgress());
      writeProgress(merged.progress);
      store.setExercises(merged.exercises);
      courses = (Array.isArray(data.courses) ? data.courses : []).filter((c) => c !== null && typeof c === 'object');
      // The list is in; a fault while showing it is the page's, not the server's.
      try {
        renderCourseList();
        if (!restoreView(remembered)) {
          openCourse = null;
          store.setCurrentExercise(null);
          showCourseList();
        }
      } catch (e) {
        console.error('Failed to show the exercises:', e);
      }
    } finally {
      if (seq === loadSeq) setRefreshEnabled(true);
    }
  }

  function updateExercisesUI() {
    if (isSignedIn(store.authToken, store.authUser)) {
      fetchExercises();
      return;
    }
    // Signed out: a load still under way is no longer wanted.
    loadSeq += 1;
    openCourse = null;
    store.setCurrentExercise(null);
    setRefreshEnabled(true);
    showView('login');
  }

  // ---- Progress

  function updateExerciseProgress(id, status, code) {
    const progress = readProgress();
    const key = progressKey(id);
    const exercise = store.exercises.find((e) => e.id === id);
    const record = progressRecord(progress[key], exercise, { status, code, now: env.now() });
    progress[key] = record;
    writeProgress(progress);
    for (const view of itemViews.get(id) ?? []) setItemStatus(view, status ?? record.status);
    refreshCourseProgress();
  }

  // ---- Submission

  function setSubmitBusy(busy) {
    const b = el('btn-submit-exercise');
    if (!b) return;
    b.disabled = busy;
    b.replaceChildren(glyph(busy ? 'hourglass_top' : 'play_arrow', '16px'), env.doc.createTextNode(busy ? ' 採点中...' : ' 提出して採点'));
  }

  function showResult(kind, icon, title, message) {
    const box = el('exercise-result');
    const content = el('exercise-result-content');
    if (!box || !content) return;
    box.classList.remove('hidden', 'passed', 'failed', 'hint');
    box.classList.add(kind);
    const header = make('div', `result-header ${kind}`);
    header.append(glyph(icon, null, 'result-icon'), make('span', 'result-title', title));
    content.replaceChildren(header, make('div', 'result-feedback-box', message));
    box.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }

  const stillOpen = (exercise) => store.currentExercise?.id === exercise.id;

  function showGrade(exercise, reply, code) {
    const status = applyGrade(exercise, reply, code);
    updateExerciseProgress(exercise.id, status, code);
    if (has(reply.bestScore)) {
      for (const view of itemViews.get(exercise.id) ?? []) setItemBest(view, reply.bestScore);
      if (stillOpen(exercise)) {
        const badges = el('exercise-detail-badges');
        let badge = badges?.querySelector('.detail-best-score');
        if (badges && !badge) {
          badge = make('span', 'detail-best-score');
          badges.append(badge);
        }
        if (badge) badge.textContent = `最高：${formatPoints(reply.bestScore)}点`;
      }
    }
    if (stillOpen(exercise)) el('btn-show-best-code')?.classList.toggle('hidden', !has(exercise.bestCode));
  }

  async function submitExercise() {
    const started = store.currentExercise;
    if (!started || submitting) return;
    submitting = true;
    try {
      hook('countSubmission');
    } catch (e) {
      console.warn('countSubmission failed:', e);
    }
    setSubmitBusy(true);
    resetResult();
    const fail = (message) => {
      if (stillOpen(started)) showResult('failed', 'error', 'エラー', message || GRADING_FAILED);
    };
    try {
      // Only the text the learner sees goes: an editor behind a browser or image tab still holds
      // the last file it showed, which is not what is being submitted.
      let code = null;
      try {
        code = hook('submittableCode') ?? null;
      } catch (e) {
        console.warn('Failed to read the editor:', e);
      }
      if (code === null) {
        fail(NO_PYTHON_TAB);
        return;
      }
      if (typeof code !== 'string' || code.trim() === '') {
        fail(BLANK_CODE);
        return;
      }
      let res;
      try {
        res = await request('POST', submitPath(started.id), { code });
      } catch (e) {
        fail(unreadableFailure(e)?.message ?? GRADING_FAILED);
        return;
      }
      const status = res?.status;
      if (status === 401 || status === 403) {
        await hook('handleTokenExpired');
        return;
      }
      if (status === 409) {
        let body = {};
        try {
          body = JSON.parse(res.body);
        } catch {
          body = {};
        }
        const view = refusalView(body);
        if (stillOpen(started)) showResult('hint', view.icon, view.title, view.message);
        return;
      }
      if (status !== 200) {
        fail(`採点に失敗しました (${status})`);
        return;
      }
      let reply = null;
      try {
        reply = gradedReply(readReplyObject(res.body));
        if (!reply) throw new UnreadableReply(NOT_GRADED);
      } catch (e) {
        fail(e.message);
        return;
      }
      // Graded: from here on a fault of the page is logged, and the grade is still recorded.
      const exercise = store.exercises.find((e) => e.id === started.id) ?? started;
      try {
        await hook('ensureAiSidebarOpen');
        await hook('clearChatForExercise');
        await hook('addScoreMessage', reply.score, reply.passed, reply.feedback, reply.bestScore, reply.mood);
      } catch (e) {
        console.error('Failed to show the score card:', e);
      }
      try {
        const logged = hook('logAiInteraction', 'exercise_submit',
          { code, exerciseId: started.id, score: reply.score }, { response: gradedResponse(reply) });
        logged?.catch?.((e) => console.warn('AI log send error:', e));
      } catch (e) {
        console.warn('AI log send error:', e);
      }
      try {
        showGrade(exercise, reply, code);
      } catch (e) {
        console.error('Failed to record the grade:', e);
      }
    } finally {
      submitting = false;
      setSubmitBusy(false);
    }
  }

  // ---- Controls

  function bindControls() {
    el('btn-refresh-exercises')?.addEventListener('click', () => fetchExercises({ preserveView: true }));
    el('btn-exercises-login')?.addEventListener('click', (event) => {
      event.preventDefault();
      hook('signInWithGoogle');
    });
    el('btn-back-to-courses')?.addEventListener('click', backToCourses);
    el('btn-submit-exercise')?.addEventListener('click', () => submitExercise());
  }

  return {
    bindControls,
    updateExercisesUI,
    fetchExercises,
    updateExerciseProgress,
    openExercise,
    backToCourse,
    submitExercise,
    /** The open course and the chapter and section titles the open exercise was chosen under. */
    exerciseTrail: () => ({ course: openCourse, ...trail }),
    /** The local progress record of an exercise, or null. */
    localProgress: (id) => {
      const progress = readProgress();
      const key = progressKey(id);
      return Object.hasOwn(progress, key) ? progress[key] : null;
    },
  };
}
