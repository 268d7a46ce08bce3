// The built-in browser: browser tabs in the editor panes, each pane's viewer (toolbar and
// frame) with back, forward, home, reload and the address bar, the back and forward menus,
// the browser dialog, open requests from framed pages and from the web view, and the frames'
// address and title reports. The rules without the page live in browser-rules.js.
//
// Only absolute http and https addresses ever load into a frame: anything else (a relative
// text, javascript:, the app's own scheme) would run inside the app's page or its origin.
import * as store from '../store.js';
import * as editor from '../editor/editor.js';
import * as splitView from '../editor/split-view.js';
import { declareSteps, fillSteps } from '../steps.js';
import { TEACHING_MATERIALS } from '../build-settings.js';
import { isComposingKey } from '../core/keys.js';
import {
  BROWSER_KEY_PREFIX, addressFromTyped, choosePane, frameMessageAction, goToIndex, isWebAddress, menuItems,
  menuPosition, navButtons, navigateTo, reportedNavigation, startNavigation,
} from './browser-rules.js';
import { addBrowserHistory, getBrowserHistory, removeBrowserHistory } from './browser-history.js';
import { closeBrowserModal, showBrowserModal as openDialog } from './browser-dialog.js';

export { addBrowserHistory, getBrowserHistory, closeBrowserModal };

// The session, above the browser, keeps a browser tab like any other.
const up = declareSteps({ saveSession: null });

const el = (id) => document.getElementById(id);
const paneOf = (pane) => (Number(pane) === 2 ? 2 : 1);
const paneFiles = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const activeKeyOf = (pane) => (pane === 2 ? store.activeFile2 : store.activeFile);

// Per pane: the key of the tab the toolbar serves, and the address the frame was last seen at
// (set by the viewer or reported by the frame), so showing a tab again does not reload it.
const bound = { 1: null, 2: null };
const frameAt = { 1: null, 2: null };
// The address each pane's frame was last told to load, while that load has not finished.
const awaited = { 1: null, 2: null };
const wired = new Set();

function viewerParts(pane) {
  const viewer = el(`browser-viewer-${pane}`);
  if (!viewer) return null;
  const q = (css) => viewer.querySelector(css);
  return {
    viewer,
    toolbar: q('.browser-toolbar'),
    frame: q('.browser-iframe'),
    back: q('.browser-back-btn'),
    forward: q('.browser-forward-btn'),
    home: q('.browser-home-btn'),
    reload: q('.browser-reload-btn'),
    bar: q('.browser-url-input'),
  };
}

function boundRecord(pane) {
  const key = bound[pane];
  const record = key ? paneFiles(pane).get(key) : null;
  return record?.isBrowser ? record : null;
}

function loadFrame(pane, url) {
  const parts = viewerParts(pane);
  if (!parts?.frame || !isWebAddress(url)) return false;
  // Until the new document has loaded, the one it replaces may still report (its timers run
  // until it goes): only reports of the address asked for are heard meanwhile.
  awaited[pane] = url;
  parts.frame.addEventListener('load', () => {
    if (awaited[pane] === url) awaited[pane] = null;
  }, { once: true });
  parts.frame.src = url;
  frameAt[pane] = url;
  return true;
}

function showState(pane, record) {
  const parts = viewerParts(pane);
  if (!parts) return;
  if (parts.bar) parts.bar.value = record.url;
  const can = navButtons(record);
  if (parts.back) parts.back.disabled = !can.back;
  if (parts.forward) parts.forward.disabled = !can.forward;
}

function goTo(pane, index) {
  const record = boundRecord(pane);
  if (!record) return;
  const next = goToIndex(record, index);
  if (!next || !isWebAddress(next.navHistory[index])) return;
  record.navIndex = next.navIndex;
  record.url = record.navHistory[index];
  loadFrame(pane, record.url);
  showState(pane, record);
}

function navigate(pane, url) {
  const record = boundRecord(pane);
  if (!record || !isWebAddress(url)) return false;
  Object.assign(record, navigateTo(record, url));
  record.url = url;
  loadFrame(pane, url);
  showState(pane, record);
  return true;
}

// ---- The back and forward menus

function closeHistoryMenu() {
  for (const menu of document.querySelectorAll('.browser-history-menu')) menu.remove();
}

function openHistoryMenu(pane, direction, button) {
  closeHistoryMenu();
  const record = boundRecord(pane);
  if (!record) return;
  const items = menuItems(record, direction);
  if (!items.length) return;
  const menu = document.createElement('div');
  menu.className = 'context-menu browser-history-menu';
  for (const item of items) {
    const entry = document.createElement('div');
    entry.className = 'context-menu-item';
    entry.textContent = item.text;
    entry.title = item.title;
    entry.addEventListener('click', () => {
      closeHistoryMenu();
      goTo(pane, item.index);
    });
    menu.append(entry);
  }
  document.body.append(menu);
  const rect = button.getBoundingClientRect();
  const { left, top } = menuPosition(rect, { width: menu.offsetWidth, height: menu.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight });
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  // From the next turn on, a press anywhere outside closes it (a press in a frame blurs the page).
  setTimeout(() => {
    const close = (event) => {
      if (event.type === 'mousedown' && menu.contains(event.target)) return;
      menu.remove();
      document.removeEventListener('mousedown', close, true);
      window.removeEventListener('blur', close);
    };
    document.addEventListener('mousedown', close, true);
    window.addEventListener('blur', close);
  }, 0);
}

// ---- The toolbar, bound to whichever tab the pane shows

function wireViewer(pane) {
  if (wired.has(pane)) return;
  const parts = viewerParts(pane);
  if (!parts) return;
  wired.add(pane);
  parts.back?.addEventListener('click', () => {
    const record = boundRecord(pane);
    if (record && record.navIndex > 0) goTo(pane, record.navIndex - 1);
  });
  parts.forward?.addEventListener('click', () => {
    const record = boundRecord(pane);
    if (record && record.navIndex < record.navHistory.length - 1) goTo(pane, record.navIndex + 1);
  });
  for (const [button, direction] of [[parts.back, 'back'], [parts.forward, 'forward']]) {
    button?.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      openHistoryMenu(pane, direction, button);
    });
  }
  parts.home?.addEventListener('click', () => {
    const record = boundRecord(pane);
    if (record?.homeUrl) navigate(pane, record.homeUrl);
  });
  parts.reload?.addEventListener('click', () => {
    const src = parts.frame?.getAttribute('src');
    if (src && isWebAddress(src)) parts.frame.src = src;
  });
  parts.bar?.addEventListener('focus', () => parts.bar.select());
  // The release of the click that focused the bar would put the caret where it landed and so
  // undo the selection; that press focuses the bar itself instead, and later clicks place the
  // caret as usual.
  parts.bar?.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || parts.bar.ownerDocument.activeElement === parts.bar) return;
    event.preventDefault();
    parts.bar.focus();
  });
  parts.bar?.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || isComposingKey(event)) return;
    event.preventDefault();
    const typed = parts.bar.value.trim();
    if (!typed) return;
    const url = addressFromTyped(typed);
    // Anything but an absolute web address is left in the bar, loaded nowhere.
    if (!navigate(pane, url)) return;
    if (addBrowserHistory(url)) parts.bar.blur();
  });
  parts.toolbar?.addEventListener('mousedown', () => {
    if (store.activeEditor === pane) return;
    store.setActiveEditor(pane);
    editor.updateActivePane();
  });
}

/** Shows a pane's viewer for its browser tab `key`; the editor calls it when the tab is shown. */
export function showBrowserViewer(key, givenPane) {
  const pane = paneOf(givenPane);
  const record = paneFiles(pane).get(key);
  const parts = viewerParts(pane);
  if (!record?.isBrowser || !parts) return;
  wireViewer(pane);
  el(pane === 2 ? 'editor-container-2' : 'editor-container')?.classList.add('hidden');
  el(`image-viewer-${pane}`)?.classList.add('hidden');
  if (pane === 1) el('editor-welcome')?.classList.add('hidden');
  parts.viewer.classList.remove('hidden');

  if (!Array.isArray(record.navHistory)) Object.assign(record, startNavigation(record.url));
  if (!record.homeUrl) record.homeUrl = record.navHistory[0];
  bound[pane] = key;
  if (frameAt[pane] !== record.url || parts.frame?.getAttribute('src') === null) loadFrame(pane, record.url);
  showState(pane, record);
}

/** Hides a pane's viewer and shows its editor again; the frame keeps its page. */
export function hideBrowserViewer(givenPane) {
  const pane = paneOf(givenPane);
  const parts = viewerParts(pane);
  if (!parts) return;
  parts.viewer.classList.add('hidden');
  el(pane === 2 ? 'editor-container-2' : 'editor-container')?.classList.remove('hidden');
  bound[pane] = null;
}

/**
 * Opens the browser tab of `url` in a pane (the right one opening the split first), or shows
 * it again when that pane has it. Answers false, opening nothing, for anything but an absolute
 * http or https address.
 */
export function openBrowser(url, givenPane = 1) {
  if (!isWebAddress(url)) return false;
  const pane = paneOf(givenPane);
  if (pane === 2 && !store.isSplit) splitView.toggleSplitEditor(false);
  if (pane === 2 && !store.isSplit) return false;
  const key = BROWSER_KEY_PREFIX + url;
  const files = paneFiles(pane);
  if (files.has(key)) {
    editor.switchToFile(key, pane);
    return true;
  }
  files.set(key, { isBrowser: true, url, homeUrl: url, content: null, model: null, modified: false });
  editor.createTab(key, pane);
  editor.switchToFile(key, pane);
  up.saveSession();
  return true;
}

function showsBrowser(pane) {
  if (pane === 2 && !store.isSplit) return false;
  const key = activeKeyOf(pane);
  return Boolean(key && paneFiles(pane).get(key)?.isBrowser);
}

/** Records an address and opens it in the pane that already shows a page, else the left. */
export function openUrlInBrowserPane(url) {
  if (typeof url !== 'string' || !/^https?:\/\//i.test(url) || !isWebAddress(url)) return false;
  const pane = choosePane({ activeEditor: store.activeEditor, browser1: showsBrowser(1), browser2: showsBrowser(2) });
  if (!addBrowserHistory(url)) return false;
  return openBrowser(url, pane);
}

/** The browser tab whose frame has `win` as its window: { key, record, pane, viewer }, or null. */
export function findBrowserFrameTab(win) {
  for (const pane of [1, 2]) {
    const parts = viewerParts(pane);
    if (!parts?.frame || !win || parts.frame.contentWindow !== win) continue;
    const key = activeKeyOf(pane);
    const record = key ? paneFiles(pane).get(key) : null;
    if (record?.isBrowser) return { key, record, pane, viewer: parts.viewer };
  }
  return null;
}

function framePane(win) {
  for (const pane of [1, 2]) {
    const frame = viewerParts(pane)?.frame;
    if (frame && win && frame.contentWindow === win) return pane;
  }
  return null;
}

/** The page window's "message" listener: only the two browser frames are heard. */
export function handleFrameMessage(event) {
  if (!event?.data || typeof event.data !== 'object' || !event.data.type) return;
  const pane = framePane(event.source);
  if (pane === null) return;
  const action = frameMessageAction(event.data);
  if (!action) return;
  if (action.kind !== 'open' && awaited[pane] !== null && action.url !== awaited[pane]) return;
  if (action.kind === 'open') {
    // Any script of the framed page can post this. The user's own input in the frame activates
    // this page too (an ancestor of the frame), so a request that no input came before is dropped.
    if (navigator.userActivation && !navigator.userActivation.isActive) return;
    openUrlInBrowserPane(action.url);
  } else if (action.kind === 'navigation') {
    frameAt[pane] = action.url;
    const tab = findBrowserFrameTab(event.source);
    if (!tab) return;
    const parts = viewerParts(tab.pane);
    if (parts?.bar) parts.bar.value = action.url;
    tab.record.url = action.url;
    if (Array.isArray(tab.record.navHistory)) {
      const next = reportedNavigation(tab.record, action.url);
      if (next) Object.assign(tab.record, next);
      showState(tab.pane, tab.record);
    }
    addBrowserHistory(action.url);
  } else if (action.kind === 'title') {
    addBrowserHistory(action.url, action.title);
    const tab = findBrowserFrameTab(event.source);
    const node = tab && editor.tabElement(tab.key, tab.pane);
    if (!node) return;
    const name = node.querySelector('.tab-name');
    if (name) name.textContent = action.title;
    node.title = `${action.title}\n${action.url}`;
  }
}

/** The browser dialog over the stored history; answers { url, pane } or null. */
export function showBrowserModal() {
  return openDialog({
    history: getBrowserHistory(),
    materials: TEACHING_MATERIALS,
    signedIn: Boolean(store.authToken),
    onDelete: (url) => removeBrowserHistory(url),
  });
}

// The editor panes show a browser tab's viewer.
fillSteps({ showBrowserViewer, hideBrowserViewer });
