// The app shell: the title bar and window buttons, the panel toggles and resizers, the
// activity bar, the zoom and its pop-up, the shortcuts sheet, the global keys, draggable
// dialogs, the wiring of the main buttons to the other areas, and closing the main window.
// The rules without the page (limits, arithmetic, the key table) live in shell-rules.js.
import { listen } from '../bridge.js';
import * as store from '../store.js';
import * as editorPanes from '../editor/editor.js';
import * as saving from '../editor/saving.js';
import * as splitView from '../editor/split-view.js';
import * as explorer from '../explorer/explorer.js';
import * as runControl from '../console/run-control.js';
import * as terminal from '../console/terminal.js';
import * as tutorial from './tutorial.js';
import * as session from './session.js';
import * as updater from '../settings/updater.js';
import * as auth from '../account/auth.js';
import * as activity from '../account/activity.js';
import * as shared from '../account/shared-setup.js';
import * as chat from '../ai/chat.js';
import * as browser from '../browser/browser.js';
import { showSettingsDialog } from '../settings/settings-dialog.js';
import { closeRequestHandler } from './close-request.js';
import * as appWindow from '../shell/window.js';
import * as webview from '../shell/webview.js';
import { relaunch } from '../shell/process.js';
// `step` runs another area's operation, looked up when called: a failing one is logged, never
// stopping the caller.
import { callOn as step, fillSteps } from '../steps.js';
import { isComposingKey } from '../core/keys.js';
import {
  AI_DEFAULT, AI_MIN, EDITOR_MIN_WIDTH, PANEL_DEFAULT, SHORTCUT_SECTIONS, SIDEBAR_DEFAULT, SIDEBAR_MIN,
  ZOOM_ENTRIES, ZOOM_KEY, ZOOM_STEP, aiResize, clampZoom, fitPanelHeight, fitSidePanels, globalKeyAction,
  shortcutKeys, sidebarResize, splitResize, storedZoom, terminalResize, zoomText,
} from './shell-rules.js';

const TOGGLE_RELAYOUT_MS = 100;
const ZOOM_RELAYOUT_MS = 50;
const SEARCH_DELAY_MS = 300;

const el = (id) => document.getElementById(id);
const on = (id, type, handler) => el(id)?.addEventListener(type, handler);

// ---- Window calls

// The window calls are fire-and-forget: a failed one changes nothing visible. Each is made at
// once, since a move must start while its press is still held.
function windowCall(name, ...args) {
  const failed = (e) => {
    console.warn(`Window call ${name} failed:`, e);
    return undefined;
  };
  try {
    return Promise.resolve(appWindow[name](...args)).catch(failed);
  } catch (e) {
    return Promise.resolve(failed(e));
  }
}

// ---- Relayouts

function relayoutPanes() {
  for (const editor of [store.editor, store.editor2]) {
    try {
      editor?.layout();
    } catch (e) {
      console.warn('Editor layout failed:', e);
    }
  }
}

function fitTerminal() {
  step(terminal, 'fitTerminal');
}

function relayoutAll() {
  relayoutPanes();
  fitTerminal();
}

// At most one run per animation frame, however many moves came in between.
function perFrame(fn) {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      fn();
    });
  };
}

// ---- Toggles

function setToggle(button, active) {
  if (!button) return;
  button.classList.toggle('active', active);
  const icon = button.querySelector('img[data-icon-on]');
  if (icon) icon.src = active ? icon.dataset.iconOn : icon.dataset.iconOff;
}

function toggleRegion(buttonId, regionIds, after, keep) {
  const button = el(buttonId);
  if (!button) return;
  const active = !button.classList.contains('active');
  setToggle(button, active);
  for (const id of regionIds) el(id)?.classList.toggle('collapsed');
  fitLayout({ keep });
  setTimeout(after, TOGGLE_RELAYOUT_MS);
}

/** Opens or closes the AI sidebar, with both of its buttons and the title-bar icon. */
export function setAiSidebarOpen(open) {
  for (const id of ['ai-sidebar', 'resizer-ai']) el(id)?.classList.toggle('collapsed', !open);
  setToggle(el('btn-toggle-ai'), open);
  el('btn-toggle-ai-activity')?.classList.toggle('active', open);
  fitLayout({ keep: open ? 'ai' : null });
  setTimeout(relayoutPanes, TOGGLE_RELAYOUT_MS);
}

function wireToggles() {
  on('btn-toggle-sidebar', 'click', () => toggleRegion('btn-toggle-sidebar', ['sidebar', 'resizer-sidebar'], relayoutPanes, 'sidebar'));
  on('btn-toggle-panel', 'click', () => toggleRegion('btn-toggle-panel', ['panel', 'resizer-terminal'], relayoutAll));
  on('btn-panel-close', 'click', () => el('btn-toggle-panel')?.click());
  for (const id of ['btn-toggle-ai', 'btn-toggle-ai-activity']) {
    on(id, 'click', (event) => setAiSidebarOpen(!event.currentTarget.classList.contains('active')));
  }
  on('btn-close-ai', 'click', () => setAiSidebarOpen(false));
}

// ---- Keeping the editor in the window

// The side panels and what each may give way to. A panel's chosen width is its inline width (a
// drag or a restore set it), else the stylesheet's; what the window cannot hold is taken off by
// an inline max-width, so the chosen width comes back when the window grows again and is the
// one the session keeps.
const SIDE_PANELS = {
  sidebar: { id: 'sidebar', min: SIDEBAR_MIN, standard: SIDEBAR_DEFAULT },
  ai: { id: 'ai-sidebar', min: AI_MIN, standard: AI_DEFAULT },
};

const isShown = (node) => Boolean(node) && !node.classList.contains('collapsed');
const shownWidth = (id) => (isShown(el(id)) ? el(id).getBoundingClientRect().width : 0);

function chosenSize(node, side, standard) {
  const px = Number.parseFloat(node.style[side]);
  return Number.isFinite(px) ? px : standard;
}

// The main row's width without the activity bar and the shown resizers.
function sideRoom() {
  const container = el('main-container');
  if (!container) return 0;
  let room = container.getBoundingClientRect().width;
  for (const id of ['activitybar', 'resizer-sidebar', 'resizer-ai']) room -= shownWidth(id);
  return room;
}

// The most a dragged side panel may take beside the other one as it stands (no limit on a
// page without layout).
function dragLimit(otherId) {
  const room = sideRoom();
  return room > 0 ? room - EDITOR_MIN_WIDTH - shownWidth(otherId) : Infinity;
}

const relayoutOnce = perFrame(relayoutAll);

/**
 * Fits the side panels and the terminal into the window, so that the editor column keeps at
 * least 240 px and every panel's controls stay inside: the AI sidebar gives way first, then the
 * sidebar, except `keep` (the panel the learner has just opened), which gives way last.
 */
export function fitLayout({ keep = null } = {}) {
  const room = sideRoom();
  // A page without layout (not shown yet) has nothing to fit.
  if (room <= 0) return;
  const order = ['ai', 'sidebar'].filter((key) => key !== keep);
  if (keep in SIDE_PANELS) order.push(keep);
  const panels = order
    .filter((key) => isShown(el(SIDE_PANELS[key].id)))
    .map((key) => {
      const { id, min, standard } = SIDE_PANELS[key];
      return { key, node: el(id), min, want: chosenSize(el(id), 'width', standard) };
    });
  const widths = fitSidePanels(room, panels);
  const closing = panels.find(({ key }) => widths[key] === null);
  if (closing) {
    // Too little room even at its least width: the panel closes as its toggle closes it, and
    // the rest is fitted again without it.
    closing.node.style.maxWidth = '';
    if (closing.key === 'ai') setAiSidebarOpen(false);
    else {
      collapseSidebar(true);
      fitLayout({ keep });
    }
    relayoutOnce();
    return;
  }
  let changed = false;
  for (const { key, node, want } of panels) {
    const max = widths[key] < want ? `${widths[key]}px` : '';
    // The stylesheet's width is written down before it is cut, so that the session keeps it.
    if (max && !node.style.width) node.style.width = `${want}px`;
    if (node.style.maxWidth !== max) {
      node.style.maxWidth = max;
      changed = true;
    }
  }
  const wrapper = el('editor-wrapper');
  const panel = el('panel');
  if (wrapper && isShown(panel)) {
    const want = chosenSize(panel, 'height', PANEL_DEFAULT);
    const height = fitPanelHeight(wrapper.getBoundingClientRect().height, want);
    const max = height < want ? `${height}px` : '';
    if (panel.style.maxHeight !== max) {
      panel.style.maxHeight = max;
      changed = true;
    }
  }
  if (changed) relayoutOnce();
}

// ---- Resizers

const RESIZERS = [
  ['resizer-sidebar', 'col-resize'],
  ['resizer-terminal', 'row-resize'],
  ['resizer-ai', 'col-resize'],
  ['resizer-editor-split', 'col-resize'],
];

let dragging = null;

function collapseSidebar(collapsed) {
  for (const id of ['sidebar', 'resizer-sidebar']) el(id)?.classList.toggle('collapsed', collapsed);
  setToggle(el('btn-toggle-sidebar'), !collapsed);
}

function resizeTo(event, frames) {
  const { clientX, clientY } = event;
  if (dragging === 'resizer-sidebar') {
    const sidebar = el('sidebar');
    if (!sidebar) return;
    const next = sidebarResize(clientX);
    const collapsed = sidebar.classList.contains('collapsed');
    if (next.collapse) {
      if (!collapsed) {
        collapseSidebar(true);
        fitLayout();
        relayoutPanes();
      }
      return;
    }
    if (collapsed) collapseSidebar(false);
    sidebar.style.width = `${Math.max(SIDEBAR_MIN, Math.min(next.width, dragLimit('ai-sidebar')))}px`;
    sidebar.style.maxWidth = '';
    fitLayout({ keep: 'sidebar' });
  } else if (dragging === 'resizer-terminal') {
    const wrapper = el('editor-wrapper');
    const panel = el('panel');
    if (!wrapper || !panel) return;
    const height = terminalResize(clientY, wrapper.getBoundingClientRect().bottom);
    if (height === null) return;
    panel.style.height = `${height}px`;
    fitLayout();
    frames.fit();
  } else if (dragging === 'resizer-ai') {
    const container = el('main-container');
    const sidebar = el('ai-sidebar');
    if (!container || !sidebar) return;
    const width = aiResize(clientX, container.getBoundingClientRect().right);
    if (width === null) return;
    sidebar.style.width = `${Math.max(AI_MIN, Math.min(width, dragLimit('sidebar')))}px`;
    sidebar.style.maxWidth = '';
    fitLayout({ keep: 'ai' });
  } else if (dragging === 'resizer-editor-split') {
    const wrapper = el('editors-wrapper');
    const pane = el('editor-pane-1');
    const split = el('split-editor-container');
    if (!wrapper || !pane || !split) return;
    const box = wrapper.getBoundingClientRect();
    const sizes = splitResize(clientX, box.left, box.width);
    if (!sizes) return;
    pane.style.flex = 'none';
    pane.style.width = `${sizes.left}px`;
    split.style.flex = 'none';
    split.style.width = `${sizes.right}px`;
    frames.layout();
  }
}

/** Creates the resize overlay and wires the four resizers. */
export function initResizers() {
  // Framed pages and the editors would swallow the mouse while it crosses them.
  const overlay = document.createElement('div');
  overlay.className = 'resize-overlay';
  document.body.append(overlay);
  const frames = { fit: perFrame(fitTerminal), layout: perFrame(relayoutPanes) };

  for (const [id, cursor] of RESIZERS) {
    const resizer = el(id);
    resizer?.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      dragging = id;
      resizer.classList.add('resizing');
      document.body.style.cursor = cursor;
      overlay.style.cursor = cursor;
      overlay.style.display = 'block';
    });
  }
  document.addEventListener('mousemove', (event) => {
    if (dragging) resizeTo(event, frames);
  });
  document.addEventListener('mouseup', () => {
    if (dragging) setTimeout(relayoutAll, 0);
    dragging = null;
    for (const [id] of RESIZERS) el(id)?.classList.remove('resizing');
    document.body.style.cursor = '';
    overlay.style.cursor = '';
    overlay.style.display = 'none';
  });
}

// ---- Zoom

let zoomFactor = 1;

function showZoom() {
  const label = el('zoom-level');
  if (label) label.textContent = zoomText(zoomFactor);
}

function applyWebviewZoom() {
  const factor = zoomFactor;
  Promise.resolve()
    .then(() => webview.setZoom(factor))
    .catch((e) => console.warn('Failed to set the zoom:', e));
}

/** The current zoom factor (1 is 100 %). */
export function getZoom() {
  return zoomFactor;
}

/** Zooms the page to `factor` (kept within 0.5 to 2.0), remembers it and relayouts. */
export function setZoom(factor) {
  const next = clampZoom(factor);
  if (!Number.isFinite(next)) return;
  zoomFactor = next;
  applyWebviewZoom();
  try {
    localStorage.setItem(ZOOM_KEY, String(zoomFactor));
  } catch (e) {
    console.warn('Failed to store the zoom:', e);
  }
  showZoom();
  setTimeout(() => {
    fitLayout();
    relayoutAll();
  }, ZOOM_RELAYOUT_MS);
}

/** Puts back the zoom stored at the last change; a stored value that is no zoom leaves 100 %. */
export function restoreZoom() {
  let text = null;
  try {
    text = localStorage.getItem(ZOOM_KEY);
  } catch {
    // No storage: 100 %.
  }
  const stored = storedZoom(text);
  if (stored === null) return;
  zoomFactor = stored;
  applyWebviewZoom();
  showZoom();
}

export const zoomIn = () => setZoom(zoomFactor + ZOOM_STEP);
export const zoomOut = () => setZoom(zoomFactor - ZOOM_STEP);
export const resetZoom = () => setZoom(1);

function closeZoomPopup() {
  el('zoom-popup')?.remove();
}

function openZoomPopup(anchor) {
  const popup = document.createElement('div');
  popup.id = 'zoom-popup';
  popup.className = 'zoom-popup';
  const box = anchor.getBoundingClientRect();
  popup.style.bottom = `${window.innerHeight - box.top + 4}px`;
  popup.style.left = `${box.left}px`;
  const current = Math.round(zoomFactor * 100);
  for (const percent of ZOOM_ENTRIES) {
    const item = document.createElement('div');
    item.className = 'zoom-popup-item';
    item.classList.toggle('active', percent === current);
    item.textContent = `${percent}%`;
    item.addEventListener('click', () => {
      setZoom(percent / 100);
      closeZoomPopup();
    });
    popup.append(item);
  }
  document.body.append(popup);
}

function wireZoomPopup() {
  const label = el('zoom-level');
  if (!label) return;
  label.addEventListener('click', () => {
    if (el('zoom-popup')) closeZoomPopup();
    else openZoomPopup(label);
  });
  document.addEventListener('mousedown', (event) => {
    const popup = el('zoom-popup');
    if (popup && !popup.contains(event.target) && !label.contains(event.target)) closeZoomPopup();
  });
}

// ---- Window and title bar

async function toggleMaximized() {
  const maximized = await windowCall('isMaximized');
  await windowCall(maximized ? 'unmaximize' : 'maximize');
}

function trackMaximized() {
  const update = async () => {
    const maximized = await windowCall('isMaximized');
    if (typeof maximized === 'boolean') document.body.classList.toggle('maximized', maximized);
  };
  update();
  Promise.resolve()
    .then(() => appWindow.onResized(() => update()))
    .catch((e) => console.warn('Failed to follow the window size:', e));
}

function wireWindowButtons() {
  on('btn-minimize', 'click', () => windowCall('minimize'));
  on('btn-maximize', 'click', () => toggleMaximized());
  // The window manager's close request, which reaches `handleCloseRequest`.
  on('btn-close', 'click', () => windowCall('close'));
}

function wireTitleBar() {
  const drag = document.querySelector('.titlebar-drag');
  drag?.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    // The second press of a double click maximizes: once the system move has the mouse, the
    // page may never see a dblclick event.
    if (event.detail === 2) toggleMaximized();
    else if (event.detail < 2) windowCall('startDragging');
  });
}

// ---- Dialogs

/**
 * Lets a dialog be moved by its header (not by its close button). When it is hidden, the
 * offset is dropped, so it opens centred the next time.
 */
export function makeModalDraggable(modal) {
  const header = modal?.querySelector('.modal-header');
  const content = modal?.querySelector('.modal-content');
  if (!header || !content) return;
  let offset = { x: 0, y: 0 };
  let start = null;
  header.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest?.('.modal-close')) return;
    event.preventDefault();
    start = { x: event.clientX - offset.x, y: event.clientY - offset.y };
  });
  document.addEventListener('mousemove', (event) => {
    if (!start) return;
    offset = { x: event.clientX - start.x, y: event.clientY - start.y };
    content.style.transform = `translate(${offset.x}px, ${offset.y}px)`;
  });
  document.addEventListener('mouseup', () => { start = null; });
  new MutationObserver(() => {
    if (!modal.classList.contains('hidden')) return;
    offset = { x: 0, y: 0 };
    start = null;
    content.style.transform = '';
  }).observe(modal, { attributes: true, attributeFilter: ['class'] });
}

function isMac() {
  return document.body.classList.contains('platform-macos');
}

/** Builds the shortcuts sheet afresh and shows it. */
export function showShortcutsModal() {
  const modal = el('shortcuts-modal');
  const body = el('shortcuts-body');
  if (!modal || !body) return;
  const mac = isMac();
  const sections = SHORTCUT_SECTIONS.map(([title, rows]) => {
    const section = document.createElement('div');
    section.className = 'shortcuts-section';
    const heading = document.createElement('h3');
    heading.textContent = title;
    section.append(heading);
    for (const [description, combo] of rows) {
      const row = document.createElement('div');
      row.className = 'shortcut-row';
      const label = document.createElement('span');
      label.className = 'shortcut-desc';
      label.textContent = description;
      const keys = document.createElement('span');
      keys.className = 'shortcut-keys';
      for (const key of shortcutKeys(combo, { mac })) {
        const kbd = document.createElement('kbd');
        kbd.className = 'shortcut-kbd';
        kbd.textContent = key;
        keys.append(kbd);
      }
      row.append(label, keys);
      section.append(row);
    }
    return section;
  });
  body.replaceChildren(...sections);
  modal.classList.remove('hidden');
}

function hideShortcutsModal() {
  el('shortcuts-modal')?.classList.add('hidden');
}

function wireShortcutsSheet() {
  on('btn-shortcuts', 'click', () => showShortcutsModal());
  on('btn-close-shortcuts', 'click', () => hideShortcutsModal());
  const modal = el('shortcuts-modal');
  modal?.addEventListener('click', (event) => {
    if (event.target === modal) hideShortcutsModal();
  });
}

// ---- Activity bar

function showSidebarPanel(name) {
  for (const panel of document.querySelectorAll('.sidebar-panel')) {
    panel.classList.toggle('hidden', panel.id !== `panel-${name}`);
  }
  if (name === 'search') el('search-input')?.focus();
}

function onActivityClick(button) {
  const buttons = document.querySelectorAll('.activity-btn[data-panel]');
  const sidebar = el('sidebar');
  if (!sidebar) return;
  const name = button.dataset.panel;
  const collapsed = sidebar.classList.contains('collapsed');
  if (button.classList.contains('active') && !collapsed) {
    for (const id of ['sidebar', 'resizer-sidebar']) el(id)?.classList.add('collapsed');
    button.classList.remove('active');
    fitLayout();
    setTimeout(relayoutPanes, TOGGLE_RELAYOUT_MS);
    return;
  }
  for (const b of buttons) b.classList.toggle('active', b === button);
  if (collapsed) {
    for (const id of ['sidebar', 'resizer-sidebar']) el(id)?.classList.remove('collapsed');
    fitLayout({ keep: 'sidebar' });
    setTimeout(relayoutPanes, TOGGLE_RELAYOUT_MS);
  }
  showSidebarPanel(name);
}

function wireActivityBar() {
  for (const button of document.querySelectorAll('.activity-btn[data-panel]')) {
    button.addEventListener('click', () => onActivityClick(button));
  }
}

function wireSharedRefreshOnOpen() {
  const button = document.querySelector('.activity-btn[data-panel="shared"]');
  button?.addEventListener('click', () => {
    const panel = el('panel-shared');
    const sidebar = el('sidebar');
    if (panel && !panel.classList.contains('hidden') && !sidebar?.classList.contains('collapsed')) {
      step(shared, 'loadSharedTree');
    }
  });
}

// ---- Buttons of the other areas

function wireChat() {
  on('btn-code-explain', 'click', () => step(chat, 'explainCode'));
  on('btn-code-check', 'click', () => step(chat, 'checkCode'));
  on('btn-ai-send', 'click', () => step(chat, 'sendAiMessage'));
  on('ai-input', 'keydown', (event) => {
    // Enter that ends an input method's composition is not a send.
    if (event.key !== 'Enter' || event.shiftKey || isComposingKey(event)) return;
    event.preventDefault();
    step(chat, 'sendAiMessage');
  });
  // The chat empties itself, so that nothing still typing for the old chat goes on.
  on('btn-clear-chat', 'click', () => step(chat, 'resetChat'));
}

function wireExplorerButtons() {
  on('btn-new-file', 'click', () => step(explorer, 'createNewFile'));
  on('btn-new-folder', 'click', () => step(explorer, 'createNewFolder'));
  on('btn-upload-file', 'click', () => step(explorer, 'uploadFiles'));
  on('btn-refresh', 'click', () => {
    const folder = store.settings.syncFolder;
    if (folder) step(explorer, 'loadFileTree', folder);
  });
}

function wireRunAndSave() {
  for (const id of ['btn-run', 'btn-run-2']) on(id, 'click', () => step(runControl, 'runCurrentFile'));
  on('btn-save', 'click', () => step(saving, 'saveCurrentFile', 1));
  on('btn-save-2', 'click', () => step(saving, 'saveCurrentFile', 2));
}

function wireBrowserButton() {
  on('btn-open-browser', 'click', async () => {
    const answer = await step(browser, 'showBrowserModal');
    if (!answer?.url) return;
    step(browser, 'addBrowserHistory', answer.url);
    step(browser, 'openBrowser', answer.url, answer.pane);
  });
}

function wireFrameListeners() {
  window.addEventListener('message', (event) => step(browser, 'handleFrameMessage', event));
  try {
    listen('new-window-requested', (url) => step(browser, 'openUrlInBrowserPane', url));
  } catch (e) {
    console.warn('Failed to listen for new windows:', e);
  }
}

function wireSplitButton() {
  on('btn-split-editor', 'click', async (event) => {
    const button = event.currentTarget;
    await step(splitView, 'toggleSplitEditor');
    button.classList.toggle('active', store.isSplit);
  });
}

function wireSearchField() {
  const field = el('search-input');
  if (!field) return;
  let timer = null;
  field.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => step(explorer, 'performSearch', field.value), SEARCH_DELAY_MS);
  });
}

// ---- Global keys

const KEY_ACTIONS = {
  run: () => step(runControl, 'runCurrentFile'),
  explorer: () => document.querySelector('.activity-btn[data-panel="explorer"]')?.click(),
  search: () => document.querySelector('.activity-btn[data-panel="search"]')?.click(),
  exercises: () => document.querySelector('.activity-btn[data-panel="exercises"]')?.click(),
  toggleSidebar: () => el('btn-toggle-sidebar')?.click(),
  togglePanel: () => el('btn-toggle-panel')?.click(),
  toggleAi: () => el('btn-toggle-ai')?.click(),
  zoomIn: () => zoomIn(),
  zoomOut: () => zoomOut(),
  zoomReset: () => resetZoom(),
  settings: () => showSettingsDialog(document),
};

function wireGlobalKeys() {
  document.addEventListener('keydown', (event) => {
    // A key the editor or the terminal has handled is not the page's as well, nor is a key of
    // an input method's composition.
    if (event.defaultPrevented || isComposingKey(event)) return;
    if (event.key === 'Escape' && !el('shortcuts-modal')?.classList.contains('hidden')) {
      hideShortcutsModal();
      return;
    }
    const action = globalKeyAction(event, { mac: isMac() });
    if (!action) return;
    event.preventDefault();
    KEY_ACTIONS[action]();
  });
}

// ---- Closing the main window

/**
 * The main window's close request (also the update's restart): asks before unsaved edits are
 * lost, saves the session for at most 5 s and destroys the window.
 */
const closeSteps = (finish) => ({
  flushAutoSaves: () => Promise.all([1, 2].map((pane) => step(saving, 'flushAutoSave', pane))),
  hasModifiedText: () => [...store.openFiles.values(), ...store.openFiles2.values()]
    .some((r) => r && r.modified && !r.isImage && !r.isBrowser && r.model),
  confirmDiscard: () => editorPanes.confirmDiscardChanges(),
  flushActivityLog: () => step(activity, 'flushActivityLog', 'close'),
  saveSession: () => step(session, 'saveSession'),
  destroy: finish,
});
export const handleCloseRequest = closeRequestHandler(closeSteps(() => appWindow.destroy()));

/** The restart into an installed update: the same sequence as closing, ending in the relaunch
 * instead; declined at the unsaved-edits question, nothing restarts. */
export const restartForUpdate = closeRequestHandler(closeSteps(() => relaunch()));

// ---- Start

/** Wires the shell in its fixed order (start-up calls it once, after `initResizers`). */
export function initAppShell() {
  const parts = [
    restoreZoom,
    wireZoomPopup,
    () => window.addEventListener('focus', () => step(saving, 'checkExternalChanges')),
    trackMaximized,
    wireWindowButtons,
    wireToggles,
    wireChat,
    () => on('btn-google-signin', 'click', () => step(auth, 'signInWithGoogle')),
    wireTitleBar,
    () => makeModalDraggable(el('settings-modal')),
    () => updater.setUpdateRestart(() => restartForUpdate()),
    () => on('btn-check-update', 'click', () => step(updater, 'checkForUpdates', false)),
    () => on('btn-tour', 'click', () => step(tutorial, 'startTutorial')),
    wireShortcutsSheet,
    wireExplorerButtons,
    wireRunAndSave,
    wireBrowserButton,
    wireFrameListeners,
    wireSplitButton,
    () => on('btn-clear-terminal', 'click', () => step(terminal, 'clearTerminal')),
    wireActivityBar,
    () => step(shared, 'initSharedFolder'),
    wireSharedRefreshOnOpen,
    wireSearchField,
    wireGlobalKeys,
    // The window's size, the zoom and a restored layout all change what the side panels may take.
    () => window.addEventListener('resize', perFrame(() => fitLayout())),
    () => fillSteps({ fitLayout: () => fitLayout() }),
    () => fitLayout(),
    () => makeModalDraggable(el('ranking-modal')),
    () => makeModalDraggable(el('stats-modal')),
    () => appWindow.onCloseRequested(handleCloseRequest).catch((e) => console.warn('Failed to listen for the close request:', e)),
  ];
  for (const part of parts) {
    try {
      part();
    } catch (e) {
      console.warn('App shell set-up step failed:', e);
    }
  }
}
