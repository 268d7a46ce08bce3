// Saving and restoring the working session in session.json beside the executable: both panes'
// tabs with each text tab's cursor and scroll, the split, the side panels and the console panel,
// and the main window's size, place and maximised state.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { readFile } from '../shell/fs.js';
import { readAhead } from '../shell/read-ahead.js';
import { getCurrentWindow } from '../shell/window.js';
import { applyWindowState } from '../shell/window-state.js';
import { imageMimeType } from '../editor/file-types.js';
import * as editor from '../editor/editor.js';
import * as splitView from '../editor/split-view.js';
import * as explorer from '../explorer/explorer.js';
import * as browser from '../browser/browser.js';
import { declareSteps, fillSteps } from '../steps.js';
import { collectLayout, isObject, normalViewState, restorableLayout } from './session-rules.js';

const AUTO_SAVE_MS = 30_000;
const VIEW_STATE_DELAY_MS = 100;

// The app shell, which imports the session, fits a restored layout into the window it opens in.
const up = declareSteps({ fitLayout: null });

// While a restore runs every save is skipped, so that the file keeps the whole previous
// session until the restore has ended and writes it once.
let restoring = false;

const paneFiles = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const paneEditor = (pane) => (pane === 2 ? store.editor2 : store.editor);

function tabOrder(pane) {
  const tabs = document.querySelectorAll(`.tabs-container[data-pane="${pane}"] .tab`);
  return [...tabs].map((t) => t.dataset.path).filter((k) => typeof k === 'string');
}

/** The session entries of one pane's tabs, in tab-bar order; shared-folder tabs are left out. */
export function collectPaneTabs(files, activeKey, paneEditorNow, pane) {
  const shown = tabOrder(pane);
  const order = shown.length ? shown : [...files.keys()];
  const tabs = [];
  for (const key of order) {
    const record = files.get(key);
    if (!record || record.isShared || key.startsWith('shared://')) continue;
    if (record.isBrowser) {
      tabs.push({ path: key, type: 'browser', url: record.url ?? key.slice('browser:'.length) });
    } else if (record.isImage) {
      tabs.push({ path: key, type: 'image' });
    } else {
      let state = record.viewState;
      if (key === activeKey && paneEditorNow && paneEditorNow.getModel?.() === record.model) {
        state = paneEditorNow.saveViewState();
      }
      tabs.push({ path: key, type: 'text', viewState: normalViewState(state) });
    }
  }
  return tabs;
}

// The `windowState` of the file as it is now, or null.
async function savedWindowState(path) {
  try {
    const previous = JSON.parse(await invoke('read_file', { path }));
    return isObject(previous) && isObject(previous.windowState) ? previous.windowState : null;
  } catch {
    return null;
  }
}

// The window's state as the record keeps it; a minimised window keeps what the file had. A
// window that cannot tell its place (Wayland) keeps the file's `x` and `y`, or writes none, so
// that a place saved by an X11 start is not overwritten with a made-up one.
async function windowStateNow(path) {
  const win = getCurrentWindow();
  try {
    if (await win.isMinimized()) return await savedWindowState(path);
    const [scale, size, position, maximized] = await Promise.all([
      win.scaleFactor(), win.innerSize(), win.outerPosition(), win.isMaximized(),
    ]);
    if (!(scale > 0)) return null;
    let place = position ? { x: Math.round(position.x), y: Math.round(position.y) } : null;
    if (!place) {
      const kept = await savedWindowState(path);
      if (kept && Number.isInteger(kept.x) && Number.isInteger(kept.y)) place = { x: kept.x, y: kept.y };
    }
    return {
      width: Math.round(size.width / scale),
      height: Math.round(size.height / scale),
      ...place,
      isMaximized: maximized === true,
    };
  } catch {
    return null;
  }
}

/**
 * Writes session.json with the open tabs, the split state, the layout and the window state.
 * Called after a file opens, a tab moves and a tab closes; it never fails to its caller.
 */
export async function saveSession() {
  if (restoring) return;
  try {
    const path = await invoke('get_session_path');
    const windowState = await windowStateNow(path);
    const split = store.isSplit === true;
    const record = {
      openFiles: collectPaneTabs(store.openFiles, store.activeFile, store.editor, 1),
      activeFile: store.activeFile ?? null,
      isSplit: split,
      openFiles2: split ? collectPaneTabs(store.openFiles2, store.activeFile2, store.editor2, 2) : [],
      activeFile2: split ? store.activeFile2 ?? null : null,
      timestamp: Date.now(),
      windowState,
      layout: collectLayout(document),
    };
    if (restoring) return;
    await invoke('write_file', { path, content: JSON.stringify(record, null, 2) });
  } catch (e) {
    console.error('Failed to save session:', e);
  }
}

function setToggle(id, on) {
  const button = document.getElementById(id);
  if (!button) return;
  button.classList.toggle('active', on);
  const icon = button.querySelector('img.codicon-svg');
  const src = icon?.dataset[on ? 'iconOn' : 'iconOff'];
  if (src) icon.setAttribute('src', src);
}

function applyLayout(layout) {
  const want = restorableLayout(layout);
  const regions = [
    ['sidebar', 'resizer-sidebar', 'width', want.sidebarWidth, want.sidebarCollapsed, ['btn-toggle-sidebar']],
    ['ai-sidebar', 'resizer-ai', 'width', want.aiSidebarWidth, want.aiSidebarHidden, ['btn-toggle-ai', 'btn-toggle-ai-activity']],
    ['panel', 'resizer-terminal', 'height', want.panelHeight, want.panelCollapsed, ['btn-toggle-panel']],
  ];
  for (const [id, resizerId, side, size, collapsed, toggles] of regions) {
    const region = document.getElementById(id);
    if (!region) continue;
    if (size) region.style[side] = size;
    if (!collapsed) continue;
    region.classList.add('collapsed');
    document.getElementById(resizerId)?.classList.add('collapsed');
    for (const toggle of toggles) setToggle(toggle, false);
  }
}

async function openImageInPane2(key) {
  const bytes = await readFile(key);
  if (store.openFiles2.has(key)) return;
  const imageSrc = URL.createObjectURL(new Blob([bytes], { type: imageMimeType(key) }));
  store.openFiles2.set(key, { isImage: true, imageSrc, content: null, model: null, modified: false });
  editor.createTab(key, 2);
  editor.switchToFile(key, 2);
}

async function restoreEntry(entry, pane) {
  if (!isObject(entry)) return;
  const key = entry.path;
  if (entry.isShared || (typeof key === 'string' && key.startsWith('shared://'))) return;
  if (entry.type === 'browser') {
    if (typeof entry.url === 'string') await browser.openBrowser(entry.url, pane);
    return;
  }
  if (typeof key !== 'string' || key === '') return;
  if (entry.type === 'image') {
    if (pane === 1) await explorer.openFile(key);
    else await openImageInPane2(key);
    return;
  }
  if (entry.type !== 'text') return;
  if (pane === 1) {
    await explorer.openFile(key);
  } else {
    const text = await invoke('read_file', { path: key });
    splitView.openFileInSecondEditor(key, text);
  }
  const state = normalViewState(entry.viewState);
  const record = paneFiles(pane).get(key);
  if (state && record && !record.isImage && !record.isBrowser) record.viewState = state;
}

/** Reopens one pane's tabs in list order; an entry that fails is skipped. */
export async function restorePaneTabs(tabs, pane) {
  if (!Array.isArray(tabs)) return;
  for (const entry of tabs) {
    try {
      await restoreEntry(entry, pane);
    } catch {
      // A file that can no longer be opened is left out; the next entry follows.
    }
  }
}

// Activates a pane's saved active tab when it is open; answers its view state for later.
function activate(key, pane, entries) {
  if (typeof key !== 'string' || !paneFiles(pane).has(key)) return null;
  editor.switchToFile(key, pane);
  const entry = (entries ?? []).find((e) => isObject(e) && e.path === key);
  const state = normalViewState(entry?.viewState);
  return state ? () => paneEditor(pane)?.restoreViewState(state) : null;
}

async function restoreFromFile(ask) {
  let session;
  try {
    const path = await ask('get_session_path');
    session = JSON.parse(await ask('read_file', { path }));
    if (!isObject(session)) throw new Error('the session is not a JSON object');
  } catch (e) {
    console.warn('Failed to restore session:', e);
    return;
  }
  if (isObject(session.windowState)) {
    try {
      await applyWindowState(session, getCurrentWindow());
    } catch {
      // The set-up step has placed the window already.
    }
  }
  if (isObject(session.layout)) {
    applyLayout(session.layout);
    up.fitLayout();
  }
  if (!Array.isArray(session.openFiles)) {
    console.warn('Failed to restore session:', new Error('openFiles is not a list'));
    return;
  }

  await restorePaneTabs(session.openFiles, 1);
  const later = [];
  if (session.isSplit === true && Array.isArray(session.openFiles2) && session.openFiles2.length) {
    splitView.toggleSplitEditor(false);
    await restorePaneTabs(session.openFiles2, 2);
    // A right pane with nothing reopened is not left standing empty.
    if (store.openFiles2.size === 0) splitView.closeSplitView(false);
    else later.push(activate(session.activeFile2, 2, session.openFiles2));
  }
  later.push(activate(session.activeFile, 1, session.openFiles));
  const pending = later.filter(Boolean);
  if (pending.length) {
    await new Promise((resolve) => setTimeout(resolve, VIEW_STATE_DELAY_MS));
    for (const apply of pending) {
      try {
        apply();
      } catch {
        // A view state the editor refuses leaves the tab at its top.
      }
    }
  }
}

// session.json read while the editor loads, for the restore below.
let readAheadInvoke = null;

/** Begins reading session.json now; the restore at start-up takes what was read. */
export function readSessionEarly() {
  readAheadInvoke ??= readAhead(invoke, async (ask) => {
    const path = await ask('get_session_path');
    await ask('read_file', { path });
  });
}

/** Reopens the tabs, split and layout of the last session; never fails to its caller. */
export async function restoreSession() {
  const ask = readAheadInvoke ?? invoke;
  readAheadInvoke = null;
  restoring = true;
  try {
    await restoreFromFile(ask);
  } catch (e) {
    console.warn('Failed to restore session:', e);
  } finally {
    restoring = false;
  }
  // One save of the whole restored session, which also rewrites a damaged file. Not waited for:
  // start-up waits for this restore under the loading screen, and nobody waits to see a write.
  saveSession();
}

let autoSaveTimer = null;

/** Saves every 30 s and when the page unloads. */
export function setupSessionAutoSave() {
  if (autoSaveTimer !== null) return;
  autoSaveTimer = setInterval(() => saveSession(), AUTO_SAVE_MS);
  window.addEventListener('beforeunload', () => {
    saveSession();
  });
}

// The editor, the explorer and the browser keep the session up to date through this step.
fillSteps({ saveSession });
