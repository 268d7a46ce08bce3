// The first-run tour and its sample project: a welcome card, then seven steps that each darken
// the window except one region and explain it in a tooltip. Every way out marks the tour as seen.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import * as explorer from '../explorer/explorer.js';

const DONE_KEY = 'vermole_tutorial_done';
const WINK_IMAGE = '/vermole/vermole-wink.png';
const SAMPLE_FILE = 'hello.py';
const EDGE = 8;
const DEFAULT_PADDING = 6;

/** The tour's steps, in order: the region, the tooltip's texts and where it sits. */
export const TUTORIAL_STEPS = Object.freeze([
  { target: '#sidebar', title: 'エクスプローラー', text: 'ファイルやフォルダをここで管理します。ファイルをクリックするとエディタで開きます。', position: 'right' },
  { target: '.editor-pane-header', title: 'エディタツールバー', text: '開いているファイルのタブが並びます。保存や実行のボタンもここにあります。', position: 'bottom' },
  { target: '#editor-container', title: 'コードエディタ', text: 'ここにPythonコードを書きます。シンタックスハイライトや自動補完が使えます。', position: 'center' },
  { target: '#panel', title: 'ターミナル', text: 'コードの実行結果がここに表示されます。コマンドを直接入力することもできます。', position: 'top' },
  { target: '#ai-sidebar', title: 'AIアシスタント', text: 'ぺるも君ととるみん君がコードの解説やチェックをしてくれます。ログインすると使えます。', position: 'left' },
  { target: ".activity-btn[data-panel='exercises']", title: '演習問題', text: '演習問題に挑戦することができます。AIが採点してフィードバックしてくれます。', position: 'right', padding: 4 },
  { target: '#btn-settings', title: '設定', text: 'テーマやフォント、作業フォルダの変更ができます。', position: 'right', padding: 4 },
].map((s) => Object.freeze(s)));

/** True until the tour has been finished or skipped once (a stored mark of any value counts). */
export function shouldShowTutorial(storage = globalThis.localStorage) {
  return storage.getItem(DONE_KEY) === null;
}

// ---- Placement

/**
 * Where the tooltip goes: `target` is the target's box ({ top, left, right, bottom }), `size` the
 * tooltip's ({ width, height }) and `view` the window's ({ width, height }). The result stays
 * 8 px inside the window; when the window is too small for that, the top and left edges win.
 */
export function placeTooltip(position, target, size, view) {
  const W = size.width;
  const H = size.height;
  const middleY = (target.top + target.bottom) / 2;
  const middleX = (target.left + target.right) / 2;
  let top;
  let left;
  switch (position) {
    case 'right': top = middleY - H / 2; left = target.right + 16; break;
    case 'left': top = middleY - H / 2; left = target.left - W - 16; break;
    case 'top': top = target.top - H - 16; left = middleX - W / 2; break;
    case 'bottom': top = target.bottom + 12; left = middleX - W / 2; break;
    case 'center': top = middleY - H / 2; left = middleX - W / 2; break;
    default: top = target.bottom + 16; left = target.left; break;
  }
  top = Math.max(EDGE, Math.min(top, view.height - H - EDGE));
  left = Math.max(EDGE, Math.min(left, view.width - W - EDGE));
  return { top, left };
}

// ---- Sample project

const withoutTrailingSlash = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
const baseName = (p) => String(p).split('/').pop();

function pageEnv() {
  return {
    invoke,
    doc: globalThis.document,
    getSettings: () => store.settings,
    loadFileTree: (folder) => explorer.loadFileTree(folder),
    // The explorer reports a file it cannot open in the console; here that is a failure.
    async openFile(path) {
      await explorer.openFile(path);
      if (!store.openFiles.has(path)) throw new Error(`not opened: ${path}`);
    },
  };
}

/**
 * Opens the data folder's hello.py on a first start; answers whether a file was opened. A work
 * folder of the user's own is never replaced: the explorer keeps it and the sample file is opened
 * by its path.
 */
export async function setupSampleProject(env = pageEnv()) {
  try {
    const answer = await env.invoke('get_default_data_folder');
    if (typeof answer !== 'string' || answer === '') return false;
    const dataFolder = withoutTrailingSlash(answer);
    const record = env.getSettings();
    const current = record.syncFolder ? withoutTrailingSlash(String(record.syncFolder)) : '';
    const joined = `${dataFolder}/${SAMPLE_FILE}`;
    if (current && current !== dataFolder) {
      await env.openFile(joined);
      return true;
    }
    // In memory only: the settings file already names this folder, or names nothing yet.
    record.syncFolder = answer;
    await env.loadFileTree(answer);
    const row = [...(env.doc?.querySelectorAll('#file-tree .file-item') ?? [])]
      .find((r) => r.dataset.isFolder !== 'true' && baseName(r.dataset.path ?? '') === SAMPLE_FILE);
    await env.openFile(row ? row.dataset.path : joined);
    return true;
  } catch (e) {
    console.warn('The sample project could not be opened:', e);
    return false;
  }
}

// ---- The tour

let preloaded = null;
// The loaded picture, which the welcome card shows.
let preloadedImage = null;

/** Loads the welcome picture, so that the card shows with it; settles once it is in or failed. */
export function preloadTutorialImages(ImageType = globalThis.Image) {
  if (preloaded) return preloaded;
  if (typeof ImageType !== 'function') return Promise.resolve();
  preloaded = new Promise((resolve) => {
    const img = new ImageType();
    preloadedImage = img;
    img.onload = () => resolve();
    img.onerror = () => resolve();
    img.src = WINK_IMAGE;
  });
  return preloaded;
}

// The tour's state: its steps, the current one, and the page it is shown on.
const tour = { steps: TUTORIAL_STEPS, index: 0, doc: null, storage: null, win: null, run: 0, ended: false };

// Those waiting for the tour to end (a question that must not open under it).
let endWaiters = [];

/** True from `startTutorial` until the tour has ended. */
export function isTutorialActive() {
  return tour.run > 0 && !tour.ended;
}

/** Settles at once when no tour is shown, else when it ends. */
export function whenTutorialEnded() {
  if (!isTutorialActive()) return Promise.resolve();
  return new Promise((resolve) => { endWaiters.push(resolve); });
}

const el = (id) => tour.doc?.getElementById(id) ?? null;

function make(tag, className, text) {
  const node = tour.doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(className, text, onClick) {
  const b = make('button', className, text);
  b.type = 'button';
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
  });
  return b;
}

function ensureOverlay() {
  let overlay = el('tutorial-overlay');
  if (!overlay) {
    overlay = make('div', 'tutorial-overlay');
    overlay.id = 'tutorial-overlay';
    overlay.addEventListener('click', (event) => {
      const inside = event.target.closest?.('#tutorial-welcome, #tutorial-tooltip');
      if (!inside) endTutorial();
    });
    tour.doc.body.appendChild(overlay);
  }
  overlay.style.display = '';
  return overlay;
}

// Clicks inside the card or the tooltip stay there.
function keepClicks(node) {
  node.addEventListener('click', (event) => event.stopPropagation());
  return node;
}

/**
 * Starts the tour from its welcome card, whether or not it was seen before. `doc`, `storage` and
 * `win` are the page's document, local storage and window.
 */
export async function startTutorial({ doc = globalThis.document, storage = globalThis.localStorage, win = globalThis.window } = {}) {
  const run = tour.run + 1;
  Object.assign(tour, { steps: TUTORIAL_STEPS, index: 0, doc, storage, win, run, ended: false });
  removeTourElements();
  await preloadTutorialImages(win?.Image);
  // The tour may have been ended, or started again, while the picture was loading.
  if (tour.run !== run || tour.ended) return;
  showTutorialWelcome();
}

/** Shows the welcome card over the dimmed window. */
export function showTutorialWelcome() {
  const overlay = ensureOverlay();
  overlay.classList.add('dim');
  const card = keepClicks(make('div', 'tutorial-welcome'));
  card.id = 'tutorial-welcome';
  // The preloaded picture itself, so the card shows it already decoded.
  const loaded = preloadedImage?.nodeType === 1 && preloadedImage.complete && preloadedImage.naturalWidth > 0;
  const img = loaded ? preloadedImage : make('img');
  img.className = 'tutorial-welcome-image';
  if (!loaded) img.src = WINK_IMAGE;
  img.alt = 'ぺるも君';
  img.width = 100;
  img.height = 100;
  const buttons = make('div', 'tutorial-welcome-buttons');
  buttons.append(
    button('tutorial-btn tutorial-prev', 'スキップ', () => endTutorial()),
    button('tutorial-btn tutorial-next', 'ツアーを開始', () => {
      card.remove();
      el('tutorial-overlay')?.classList.remove('dim');
      tour.index = 0;
      showTutorialStep(0);
    }),
  );
  card.append(
    img,
    make('h2', 'tutorial-welcome-title', 'VERMOLE Editor へようこそ！'),
    make('p', 'tutorial-welcome-text', 'かんたんなツアーで使い方を紹介します。'),
    buttons,
  );
  tour.doc.body.appendChild(card);
}

function fillTooltip(tooltip, index) {
  const steps = tour.steps;
  const s = steps[index];
  const header = make('div', 'tutorial-header');
  header.append(
    make('span', 'tutorial-counter', `${index + 1} / ${steps.length}`),
    button('tutorial-close', '×', () => endTutorial()),
  );
  const buttons = make('div', 'tutorial-buttons');
  if (index > 0) buttons.append(button('tutorial-btn tutorial-prev', '戻る', () => previousStep()));
  const last = index === steps.length - 1;
  buttons.append(button('tutorial-btn tutorial-next', last ? '始める' : '次へ', () => nextStep()));
  const dots = make('div', 'tutorial-dots');
  steps.forEach((_, i) => dots.append(make('span', i === index ? 'tutorial-dot active' : 'tutorial-dot')));
  tooltip.replaceChildren(
    header,
    make('div', 'tutorial-title', s.title),
    make('div', 'tutorial-text', s.text),
    buttons,
    dots,
  );
}

// The regions the learner may have closed, each with the toggle that opens it. The tour opens
// one for its step and closes it again when it moves on, so that its highlight never points at
// nothing.
const OPENERS = { '#sidebar': 'btn-toggle-sidebar', '#panel': 'btn-toggle-panel', '#ai-sidebar': 'btn-toggle-ai' };
let opened = null;

function closeOpened() {
  const was = opened;
  opened = null;
  if (was && !was.region.classList.contains('collapsed')) was.toggle.click();
}

function openForStep(selector, region) {
  const toggle = OPENERS[selector] ? el(OPENERS[selector]) : null;
  if (!toggle || !region.classList.contains('collapsed')) return;
  toggle.click();
  if (!region.classList.contains('collapsed')) opened = { region, toggle };
}

// Hidden by the page's own marks: a `collapsed` or `hidden` class, or no display, on the
// region or around it.
function isHidden(node) {
  for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
    if (n.classList.contains('collapsed') || n.classList.contains('hidden') || n.style?.display === 'none') return true;
  }
  return false;
}

/**
 * Shows the step at `index`, or the next one whose region exists and shows (opened for it when
 * the learner had closed it); past the last, the tour ends.
 */
export function showTutorialStep(index) {
  if (!tour.doc || tour.ended) return;
  closeOpened();
  let i = index;
  let target = null;
  while (i < tour.steps.length) {
    const selector = tour.steps[i].target;
    target = tour.doc.querySelector(selector);
    if (target) {
      openForStep(selector, target);
      if (!isHidden(target)) break;
      closeOpened();
      target = null;
    }
    i += 1;
  }
  if (!target) {
    endTutorial();
    return;
  }
  tour.index = i;
  const s = tour.steps[i];
  ensureOverlay();
  let highlight = el('tutorial-highlight');
  if (!highlight) {
    highlight = make('div', 'tutorial-highlight');
    highlight.id = 'tutorial-highlight';
    tour.doc.body.appendChild(highlight);
  }
  let tooltip = el('tutorial-tooltip');
  if (!tooltip) {
    tooltip = keepClicks(make('div', 'tutorial-tooltip'));
    tooltip.id = 'tutorial-tooltip';
    tour.doc.body.appendChild(tooltip);
  }
  const box = target.getBoundingClientRect();
  const pad = s.padding ?? DEFAULT_PADDING;
  Object.assign(highlight.style, {
    top: `${box.top - pad}px`,
    left: `${box.left - pad}px`,
    width: `${box.width + 2 * pad}px`,
    height: `${box.height + 2 * pad}px`,
  });
  fillTooltip(tooltip, i);
  // Measured at the top-left first, then placed by the step's position.
  Object.assign(tooltip.style, { top: '0px', left: '0px' });
  const measured = tooltip.getBoundingClientRect();
  const view = { width: tour.win?.innerWidth ?? 0, height: tour.win?.innerHeight ?? 0 };
  const { top, left } = placeTooltip(s.position, box, { width: measured.width, height: measured.height }, view);
  Object.assign(tooltip.style, { top: `${top}px`, left: `${left}px` });
}

function nextStep() {
  const next = tour.index + 1;
  if (next >= tour.steps.length) endTutorial();
  else showTutorialStep(next);
}

function previousStep() {
  if (tour.index > 0) showTutorialStep(tour.index - 1);
}

function removeTourElements() {
  for (const id of ['tutorial-overlay', 'tutorial-tooltip', 'tutorial-highlight', 'tutorial-welcome']) el(id)?.remove();
}

/** Ends the tour in any state: marks it as seen and removes its elements. */
export function endTutorial() {
  closeOpened();
  try {
    (tour.storage ?? globalThis.localStorage)?.setItem(DONE_KEY, 'true');
  } catch (e) {
    console.warn('The tour could not be marked as seen:', e);
  }
  removeTourElements();
  tour.ended = true;
  const waiters = endWaiters;
  endWaiters = [];
  for (const resolve of waiters) resolve();
}
