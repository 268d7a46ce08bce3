// The exercise detail in the exercises panel: where the exercise sits, its badges, the problem
// and expected output in Markdown, hints one at a time, the template and the best code with
// their copy buttons, and the best-code dialog. Opening an exercise and the course views are
// the course module's; it calls renderExerciseDetail, and its back leads to the course view.
import { dropBackgrounds } from '../ai/chat-render.js';
import { addBrowserHistory } from '../browser/browser-history.js';
import { loadMonaco } from '../editor/monaco-loader.js';
import { writeClipboardText } from '../shell/clipboard.js';
import { openUrl } from '../shell/opener.js';
import * as store from '../store.js';
import {
  bestScoreLine, detailBestScore, hasCode, hintsOf, linkAction, nextHintState,
} from './exercise-detail-rules.js';
import { difficultyLabel, difficultyOf, statusForItem, statusLook } from './exercise-rules.js';
import { createMarkdownRenderer } from './exercise-markdown.js';
import { backToCourse, getExerciseTrail, getLocalProgress } from './exercises.js';

const COPIED_FOR = 2000;
const COPY_ICON = '/icons/copy.svg';
const COPIED_ICON = '/icons/pass.svg';
const PREVIEW_LOCK_TIP = '管理者プレビュー: 授業時間前のため生徒には非表示';

const el = (id) => document.getElementById(id);

// The Markdown libraries are shipped files loaded the first time an exercise is shown.
let renderer = null;
function markdownRenderer() {
  if (!renderer) {
    renderer = Promise.all([import('../../lib/marked.esm.js'), import('../../lib/purify.es.mjs')])
      .then(([markedLib, purify]) => createMarkdownRenderer(markedLib, purify.default));
    renderer.catch(() => {
      renderer = null;
    });
  }
  return renderer;
}

const plain = (text) => (text === null || text === undefined ? '' : String(text));

// Each rendering of the detail has a number; Markdown that arrives for an older one is dropped.
let rendering = 0;

/**
 * Fills elements with exercise texts' Markdown once the renderer is there, for rendering
 * `generation` only; when the libraries or the rendering fail, with the plain text.
 */
async function fillMarkdown(jobs, generation) {
  let render = null;
  try {
    render = await markdownRenderer();
  } catch (e) {
    console.warn('Failed to load the Markdown renderer:', e);
  }
  if (generation !== rendering) return;
  for (const [target, text] of jobs) {
    try {
      if (!render) throw new Error('no renderer');
      target.innerHTML = render(text);
    } catch (e) {
      if (render) console.warn('Failed to render exercise text:', e);
      target.textContent = plain(text);
    }
  }
}

function readLocalRecord(id) {
  try {
    return getLocalProgress(id) ?? null;
  } catch {
    return null;
  }
}

function closeExercise() {
  try {
    backToCourse();
  } catch (e) {
    store.setCurrentExercise(null);
    console.warn('Failed to show the course:', e);
  }
}

function breadcrumbItem(text, clickable = false) {
  const item = document.createElement('span');
  item.className = clickable ? 'breadcrumb-item clickable' : 'breadcrumb-item';
  item.textContent = text;
  item.title = text;
  return item;
}

function breadcrumbSeparator() {
  const sep = document.createElement('span');
  sep.className = 'breadcrumb-sep';
  sep.textContent = '>';
  return sep;
}

function renderBreadcrumb() {
  const crumb = el('exercise-breadcrumb');
  if (!crumb) return;
  crumb.replaceChildren();
  let trail = {};
  try {
    trail = getExerciseTrail() ?? {};
  } catch (e) {
    console.warn('Failed to read the exercise trail:', e);
  }
  if (!trail.course) return;
  const course = breadcrumbItem(String(trail.course.title ?? ''), true);
  course.addEventListener('click', closeExercise);
  crumb.append(course);
  for (const title of [trail.chapterTitle, trail.sectionTitle]) {
    if (!title) continue;
    crumb.append(breadcrumbSeparator(), breadcrumbItem(String(title)));
  }
}

function badge(className, text) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  return span;
}

function renderBadges(exercise, local) {
  const box = el('exercise-detail-badges');
  if (!box) return;
  box.replaceChildren();
  const status = statusLook(statusForItem(exercise, local));
  box.append(badge(`detail-status-badge ${status.className}`, status.label));
  box.append(badge(`detail-difficulty-badge ${difficultyOf(exercise)}`, difficultyLabel(exercise)));
  if (exercise.previewLocked) {
    const lock = badge('detail-preview-lock', '');
    lock.title = PREVIEW_LOCK_TIP;
    const icon = badge('material-symbols-outlined', 'lock_clock');
    lock.append(icon, document.createTextNode('授業前プレビュー'));
    box.append(lock);
  }
  const best = detailBestScore(exercise, local);
  if (best !== null) box.append(badge('detail-best-score', `最高：${best}点`));
}

function renderHints(exercise, jobs) {
  const section = el('exercise-hints-section');
  const container = el('exercise-hints-content');
  const button = el('btn-show-hints');
  if (!section || !container) return;
  const hints = hintsOf(exercise);
  container.classList.add('hidden');
  container.replaceChildren();
  container.dataset.totalHints = String(hints.length);
  container.dataset.shownHints = '0';
  if (button) button.textContent = 'Hint 1 を見る';
  if (hints.length === 0) {
    section.classList.add('hidden');
    return;
  }
  hints.forEach((hint, index) => {
    const item = document.createElement('div');
    item.className = index === 0 ? 'hint-item' : 'hint-item hidden';
    const number = document.createElement('span');
    number.className = 'hint-number';
    number.textContent = `Hint ${index + 1}.`;
    const body = document.createElement('div');
    body.className = 'hint-body';
    jobs.push([body, hint]);
    item.append(number, document.createTextNode(' '), body);
    container.append(item);
  });
  section.classList.remove('hidden');
}

/** The hint button: open with the first hint, reveal one more, or close again. */
function showNextHint() {
  const container = el('exercise-hints-content');
  const button = el('btn-show-hints');
  if (!container) return;
  const items = [...container.querySelectorAll('.hint-item')];
  const total = Number(container.dataset.totalHints) || 0;
  const shown = Number(container.dataset.shownHints) || 0;
  const next = nextHintState({ total, shown, open: !container.classList.contains('hidden') });
  items.forEach((item, index) => item.classList.toggle('hidden', next.open ? index >= next.shown : index > 0));
  container.classList.toggle('hidden', !next.open);
  container.dataset.shownHints = String(next.shown);
  if (button) button.textContent = next.label;
}

/**
 * Puts code into a `pre` as text, then colours it with Monaco in `language` without any token
 * background. A newer fill of the same element wins; a colouriser failure keeps the plain text.
 */
export async function colorizeCode(pre, code, language) {
  pre.textContent = code;
  pre.dataset.rawCode = code;
  const stamp = String((Number(pre.dataset.colorStamp) || 0) + 1);
  pre.dataset.colorStamp = stamp;
  try {
    const monaco = await loadMonaco();
    const markup = await monaco.editor.colorize(code, language || 'python', {});
    if (pre.dataset.colorStamp !== stamp) return;
    pre.innerHTML = markup;
    dropBackgrounds(pre);
  } catch {
    // the plain text stays
  }
}

function renderTemplate(exercise) {
  const section = el('exercise-template-section');
  const pre = el('exercise-template-code');
  if (!section || !pre) return;
  if (!hasCode(exercise.templateCode)) {
    section.classList.add('hidden');
    pre.textContent = '';
    delete pre.dataset.rawCode;
    return;
  }
  section.classList.remove('hidden');
  colorizeCode(pre, exercise.templateCode, exercise.language ?? 'python');
}

/**
 * Shows `exercise` in the detail view; the course module has made it the open one. Answers a
 * promise that settles when its Markdown is in place.
 */
export function renderExerciseDetail(exercise) {
  if (!exercise) return Promise.resolve();
  rendering += 1;
  const jobs = [];
  const local = readLocalRecord(exercise.id);
  const title = el('exercise-detail-title');
  if (title) title.textContent = exercise.title ?? '';
  renderBreadcrumb();
  renderBadges(exercise, local);
  const expected = exercise.expectedOutput;
  for (const [id, text] of [
    ['exercise-detail-desc', exercise.description],
    ['exercise-detail-expected', expected === null || expected === undefined || expected === '' ? 'なし' : expected],
  ]) {
    const target = el(id);
    if (!target) continue;
    target.replaceChildren();
    jobs.push([target, text]);
  }
  renderHints(exercise, jobs);
  renderTemplate(exercise);
  const result = el('exercise-result');
  result?.classList.add('hidden');
  result?.classList.remove('passed', 'failed');
  el('btn-show-best-code')?.classList.toggle('hidden', !hasCode(exercise.bestCode));
  return fillMarkdown(jobs, rendering);
}

// Each copy button shows the check image for a while after a copy; a new copy restarts it.
const copyTimers = new WeakMap();
async function copyWithFeedback(button, text) {
  try {
    await writeClipboardText(text);
  } catch (e) {
    console.warn('Failed to copy code:', e);
    return;
  }
  const image = button.querySelector('img');
  if (image) image.src = COPIED_ICON;
  button.classList.add('copied');
  clearTimeout(copyTimers.get(button));
  copyTimers.set(button, setTimeout(() => {
    if (image) image.src = COPY_ICON;
    button.classList.remove('copied');
  }, COPIED_FOR));
}

function copyTemplate(event) {
  const code = store.currentExercise?.templateCode;
  if (!hasCode(code)) return;
  copyWithFeedback(event.currentTarget, code);
}

function copyBestCode(event) {
  const pre = el('best-code-display');
  if (!pre) return;
  copyWithFeedback(event.currentTarget, pre.dataset.rawCode ?? pre.textContent);
}

/** Opens the best-code dialog for the open exercise; nothing without best code. */
export function openBestCodeDialog() {
  const exercise = store.currentExercise;
  const modal = el('best-code-modal');
  const pre = el('best-code-display');
  if (!exercise || !hasCode(exercise.bestCode) || !modal || !pre) return;
  colorizeCode(pre, exercise.bestCode, exercise.language ?? 'python');
  const score = el('best-code-score');
  if (score) score.textContent = bestScoreLine(exercise.bestScore);
  modal.classList.remove('hidden');
}

function closeBestCodeDialog() {
  el('best-code-modal')?.classList.add('hidden');
}

/**
 * Every link of the detail (problem, expected output, hints) is handled here and nowhere else:
 * web addresses open in the built-in browser, mail links with the desktop's mail program, and
 * any other address does nothing, since a relative one would take the app's own page away.
 * Only the primary button acts on `click` and only the middle one on `auxclick`, so a
 * browser that reports a middle click as both opens the page once.
 */
function onDetailLinkClick(event) {
  const target = event.target;
  const start = target?.nodeType === 1 ? target : target?.parentElement;
  const link = start?.closest?.('a[href]');
  if (!link || !event.currentTarget.contains(link)) return;
  event.preventDefault();
  event.stopPropagation();
  const acts = event.type === 'click' ? event.button === 0 : event.button === 1;
  if (!acts) return;
  const href = link.getAttribute('href');
  const action = linkAction(href);
  if (action === 'browser') {
    const url = link.href || href.trim();
    addBrowserHistory(url);
    // The browser area (and the editor it opens tabs in) loads with the first link followed.
    import('../browser/browser.js')
      .then((browser) => browser.openBrowser(url, 1))
      .catch((e) => console.warn('Failed to open link in the browser:', e));
  } else if (action === 'mail') {
    const warn = (e) => console.warn('Failed to open mail link:', e);
    try {
      Promise.resolve(openUrl(link.href || href.trim())).catch(warn);
    } catch (e) {
      warn(e);
    }
  }
}

function on(id, type, handler) {
  el(id)?.addEventListener(type, handler);
}

let bound = false;

/** Binds the detail's controls and the best-code dialog; once. */
export function initExerciseDetail() {
  if (bound) return;
  bound = true;
  on('btn-back-to-list', 'click', closeExercise);
  on('btn-show-hints', 'click', showNextHint);
  on('btn-copy-template', 'click', copyTemplate);
  on('btn-show-best-code', 'click', openBestCodeDialog);
  on('btn-close-best-code', 'click', closeBestCodeDialog);
  on('btn-close-best-code-footer', 'click', closeBestCodeDialog);
  on('btn-copy-best-code', 'click', copyBestCode);
  on('best-code-modal', 'click', (event) => {
    if (event.target === event.currentTarget) closeBestCodeDialog();
  });
  const content = document.querySelector('#exercise-detail .exercise-detail-content');
  content?.addEventListener('click', onDetailLinkClick);
  content?.addEventListener('auxclick', onDetailLinkClick);
}
