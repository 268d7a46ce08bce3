// The two editor panes: their Monaco editors, the tab rows, switching and closing tabs, the
// image viewer, the welcome screen, the header buttons and the status bar's cursor and
// file-type fields. Files are opened by the explorer's `openFile`; the rules without the page
// live in editor-rules.js and file-types.js.
import * as store from '../store.js';
import * as dialog from '../shell/dialog.js';
import { callOn, declareSteps } from '../steps.js';
import * as tabDrag from './tab-drag.js';
import * as saving from './saving.js';
import * as splitView from './split-view.js';
import { editorOptions } from '../core/settings-model.js';
import { monacoThemeFor, registerMonacoThemes } from '../core/theme-model.js';
import { loadMonaco } from './monaco-loader.js';
import { restCursorBlinking } from './cursor-blink.js';
import { cursorText, editorButtonState, imageInfoText, nextActiveAfterClose } from './editor-rules.js';
import { isExerciseKey } from './save-rules.js';
import { forgetRecord, isModified } from './modified-mark.js';
import {
  BROWSER_TAB_ICON, baseName, fileTypeLabel, getFileIcon, getLanguageFromPath, isImageFile, tabName, tabTitle,
} from './file-types.js';

export { getFileIcon, getLanguageFromPath, isImageFile };
export { saveCurrentFile } from './saving.js';
export { toggleSplitEditor, openFileInSecondEditor, moveTabToPane, closeSplitView } from './split-view.js';
export { initTabDrag } from './tab-drag.js';
export { editorWorkerStatus } from './monaco-loader.js';

export const CLOSE_QUESTION = '保存されていない変更があります。閉じますか？';
const CLOSE_QUESTION_TITLE = '確認';
const CODE_FONT = '16px "HackGen Console"';

const WELCOME_IMAGES = [
  '/vermole/vermole-normal.png', '/vermole/vermole-happy.png', '/vermole/vermole-smile.png',
  '/vermole/vermole-wink.png', '/vermole/vermole-doubt.png', '/vermole/vermole-worry.png',
  '/tolvin/tolvin-normal.png', '/tolvin/tolvin-happy.png', '/tolvin/tolvin-smile.png',
  '/tolvin/tolvin-question.png', '/tolvin/tolvin-doubt.png', '/tolvin/tolvin-sad.png',
];

const TAB_MENU = [
  { icon: 'close', label: '閉じる', action: (key, pane) => closeFile(key, pane) },
  { icon: 'tab_close_right', label: 'その他を閉じる', action: (key, pane) => closeTabs(pane, (k) => k !== key) },
  { icon: 'cancel', label: 'すべて閉じる', action: (key, pane) => closeTabs(pane, () => true) },
];

// What the editor asks of the areas above it; each fills in its own steps when it starts. Until
// then a step does nothing (a shared save saves nothing).
const up = declareSteps({
  saveSession: null,
  selectFileInExplorer: null,
  expandParentFolders: null,
  runCurrentFile: null,
  showSettingsDialog: null,
  updateAiButtonsForFile: null,
  onSharedFileClosed: null,
  saveSharedFile: async () => false,
  showBrowserViewer: null,
  hideBrowserViewer: null,
});

/** Hands a shared file's text to the shared folder; answers true only when it was saved. */
export async function saveSharedFile(sharedPath, text) {
  return (await up.saveSharedFile(sharedPath, text)) === true;
}

let monaco = null;
let resizeObserver = null;
let firstFileMarked = false;

// ---- Panes

const paneFiles = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const otherPane = (pane) => (pane === 2 ? 1 : 2);
const activeKeyOf = (pane) => (pane === 2 ? store.activeFile2 : store.activeFile);
const editorOf = (pane) => (pane === 2 ? store.editor2 : store.editor);
const el = (id) => document.getElementById(id);

function setActiveKey(pane, key) {
  if (pane === 2) store.setActiveFile2(key);
  else store.setActiveFile(key);
}

function paneParts(pane) {
  const suffix = pane === 2 ? '-2' : '';
  return {
    pane: el(`editor-pane-${pane}`),
    row: document.querySelector(`.tabs-container[data-pane="${pane}"]`),
    container: el(`editor-container${suffix}`),
    imageViewer: el(`image-viewer-${pane}`),
    browserViewer: el(`browser-viewer-${pane}`),
  };
}

/** The tab element of a key in a pane's row, or null. */
export function tabElement(key, pane) {
  const row = paneParts(pane).row;
  if (!row) return null;
  for (const tab of row.children) if (tab.dataset.path === key) return tab;
  return null;
}

function tabKeys(pane) {
  const row = paneParts(pane).row;
  return row ? [...row.children].filter((t) => t.classList.contains('tab')).map((t) => t.dataset.path) : [];
}

const isTextRecord = (record) => Boolean(record && !record.isImage && !record.isBrowser && record.model);

/** `editor2` when split and pane 2 is active, else `editor`. */
export function getCurrentEditor() {
  return store.isSplit && store.activeEditor === 2 ? store.editor2 : store.editor;
}

/**
 * The text of the active pane's tab when that tab is a Python file in the editor, else null. The
 * pane's editor keeps the model it last showed behind a browser or image tab, so its value alone
 * is not what the learner sees.
 */
export function submittableCode() {
  const pane = store.isSplit && store.activeEditor === 2 ? 2 : 1;
  const key = activeKeyOf(pane);
  const record = paneFiles(pane).get(key);
  if (!isTextRecord(record) || getLanguageFromPath(String(key)) !== 'python') return null;
  return record.model.getValue();
}

// ---- The editors

function baseOptions() {
  const { settings } = store;
  return {
    ...editorOptions(settings, monacoThemeFor(settings.theme)),
    language: 'python',
    automaticLayout: false,
    renderWhitespace: 'selection',
    insertSpaces: true,
    fixedOverflowWidgets: true,
  };
}

function addKeyCommands(editor) {
  const { KeyMod, KeyCode } = monaco;
  editor.addCommand(KeyMod.CtrlCmd | KeyCode.KeyS, () => callOn(saving, 'saveCurrentFile'));
  editor.addCommand(KeyMod.CtrlCmd | KeyCode.Enter, () => up.runCurrentFile());
  editor.addCommand(KeyMod.CtrlCmd | KeyCode.KeyI, () => el('btn-toggle-ai')?.click());
  editor.addCommand(KeyMod.CtrlCmd | KeyCode.Comma, () => up.showSettingsDialog(document));
}

function makeActive(pane) {
  if (store.activeEditor === pane) return;
  store.setActiveEditor(pane);
  updateActivePane();
}

// The status bar lies far from the typed line: written in the key's frame, both would be painted
// as one region spanning most of the window. Written just after that frame, each paint stays
// small and the key shows sooner; the field follows one frame later, with the last position.
let pendingCursorText = null;
function showCursorPosition(text) {
  const queued = pendingCursorText !== null;
  pendingCursorText = text;
  if (queued) return;
  requestAnimationFrame(() => setTimeout(() => {
    const position = el('cursor-position');
    if (position && position.textContent !== pendingCursorText) position.textContent = pendingCursorText;
    pendingCursorText = null;
  }, 0));
}

function createPaneEditor(pane) {
  const { container } = paneParts(pane);
  const editor = monaco.editor.create(container, baseOptions());
  editor.onDidChangeCursorPosition((e) => {
    // The right editor only reports while its pane has the focus.
    if (pane === 2 && store.activeEditor !== 2) return;
    showCursorPosition(cursorText(e.position.lineNumber, e.position.column));
  });
  editor.onDidChangeModelContent((event) => handleEdit(pane, event));
  addKeyCommands(editor);
  restCursorBlinking(editor);
  editor.onDidFocusEditorWidget(() => {
    makeActive(pane);
    const key = activeKeyOf(pane);
    if (key) up.selectFileInExplorer(key);
  });
  resizeObserver?.observe(container);
  return editor;
}

// One layout per animation frame for both editors, however many resizes came in between.
function watchContainerSizes() {
  let pending = false;
  resizeObserver = new ResizeObserver(() => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      store.editor?.layout();
      store.editor2?.layout();
    });
  });
  for (const pane of [1, 2]) {
    const { container } = paneParts(pane);
    if (container) resizeObserver.observe(container);
  }
}

/** Starts fetching the code font at once, so that it is there by the time the editor is made. */
export function preloadCodeFont(fonts = globalThis.document?.fonts) {
  fonts?.load(CODE_FONT).catch(() => {});
}

async function waitForCodeFont() {
  try {
    await document.fonts.load(CODE_FONT);
  } catch {
    // The editor still works in a fallback face.
  }
  performance.mark('vermole-code-font-loaded');
  try {
    await document.fonts.ready;
  } catch {
    // As above.
  }
}

/** Creates pane 1's editor once the code font has loaded; answers it. */
export async function initEditor() {
  performance.mark('vermole-editor-init');
  monaco = await loadMonaco();
  performance.mark('vermole-monaco-loaded');
  registerMonacoThemes(monaco, store.settings.italicComments ?? true);
  await waitForCodeFont();
  performance.mark('vermole-fonts-ready');
  watchContainerSizes();
  const editor = createPaneEditor(1);
  store.setEditor(editor);
  wirePaneChrome();
  performance.mark('vermole-editor-ready');
  updateEditorButtons();
  return editor;
}

/** Creates pane 2's editor at the first split, with the same options and keys as pane 1's. */
export function createSecondEditor() {
  if (store.editor2 || !monaco) return store.editor2;
  const editor = createPaneEditor(2);
  store.setEditor2(editor);
  return editor;
}

/** Redefines the custom editor themes with or without italic comments and puts the theme on again. */
export function updateItalicComments(flag) {
  if (!monaco) return;
  registerMonacoThemes(monaco, flag !== false);
  const theme = monacoThemeFor(store.settings.theme);
  monaco.editor.setTheme(theme);
  for (const editor of [store.editor, store.editor2]) editor?.updateOptions({ theme });
}

// Edits: the tab is modified while the text differs from what was last read or saved, both as
// the editor shows them (text-form.js); modified-mark.js tells without reading the whole text.
function handleEdit(pane, event) {
  const key = activeKeyOf(pane);
  const record = key ? paneFiles(pane).get(key) : null;
  const editor = editorOf(pane);
  if (!record || !isTextRecord(record) || !editor) return;
  // The other pane's record of the key shares the model, so it holds this edit too, shown or not.
  for (const p of [1, 2]) {
    const same = paneFiles(p).get(key);
    if (same === record || (isTextRecord(same) && same.model === record.model)) same.modified = isModified(same, event);
  }
  updateTabState(key);
  if (record.modified && !record.isShared) saving.scheduleAutoSave(pane);
  const exercise = store.currentExercise;
  if (pane === 1 && exercise && isExerciseKey(key, exercise.id)) {
    saving.scheduleExerciseProgress(exercise.id, editor.getValue());
  }
}

// ---- Pane chrome wired once: viewers, focus from frames, sideways scrolling of the tab rows

function wirePaneChrome() {
  for (const pane of [1, 2]) {
    const { imageViewer, row } = paneParts(pane);
    imageViewer?.addEventListener('click', () => makeActive(pane));
    row?.addEventListener('wheel', (event) => {
      if (row.scrollWidth <= row.clientWidth) return;
      event.preventDefault();
      row.scrollLeft += event.deltaX + event.deltaY;
    }, { passive: false });
  }
  // A click into a browser viewer's frame moves the focus out of the page's document; the pane
  // holding that frame becomes the active one.
  window.addEventListener('blur', () => {
    setTimeout(() => {
      const focused = document.activeElement;
      if (!focused || focused.tagName !== 'IFRAME') return;
      for (const pane of [1, 2]) {
        if (paneParts(pane).browserViewer?.contains(focused)) makeActive(pane);
      }
    }, 0);
  });
}

// ---- Tabs

/** Builds the tab of a pane's record and appends it to the pane's row. */
export function createTab(key, pane = 1) {
  const record = paneFiles(pane).get(key);
  const { row } = paneParts(pane);
  if (!record || !row) return null;
  const tab = document.createElement('div');
  tab.className = 'tab';
  tab.dataset.path = key;
  tab.dataset.pane = String(pane);
  tab.title = tabTitle(key, record);

  const icon = document.createElement('img');
  icon.className = 'file-icon';
  icon.width = 16;
  icon.height = 16;
  icon.alt = '';
  icon.src = record.isBrowser ? BROWSER_TAB_ICON : getFileIcon(baseName(key));
  const name = document.createElement('span');
  name.className = 'tab-name';
  name.textContent = tabName(key, record);
  tab.append(icon, name);

  if (record.isShared) {
    tab.classList.add('shared-tab');
    const badge = document.createElement('span');
    badge.className = 'tab-live-badge';
    badge.title = 'Live Share（共有ファイル）';
    tab.append(badge);
  }

  const close = document.createElement('button');
  close.className = 'close-btn';
  close.type = 'button';
  for (const [cls, src] of [['close-icon', '/icons/chrome-close.svg'], ['modified-icon', '/icons/circle-filled.svg']]) {
    const img = document.createElement('img');
    img.className = `codicon-svg ${cls}`;
    img.src = src;
    img.alt = '';
    close.append(img);
  }
  tab.append(close);
  tab.classList.toggle('modified', Boolean(record.modified));

  tab.addEventListener('click', () => {
    if (callOn(tabDrag, 'wasJustDragged')) return;
    switchToFile(key, pane);
  });
  close.addEventListener('click', (event) => {
    event.stopPropagation();
    closeFile(key, pane);
  });
  // Pressing the close button must not arm a tab drag.
  close.addEventListener('mousedown', (event) => event.stopPropagation());
  tab.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    showTabMenu(key, pane, event.clientX, event.clientY);
  });
  row.append(tab);
  return tab;
}

/** Sets the modified mark of a key's tab (in one pane, or both) from its record, then the buttons. */
export function updateTabState(key, pane) {
  for (const p of pane ? [pane] : [1, 2]) {
    const record = paneFiles(p).get(key);
    const tab = tabElement(key, p);
    if (record && tab) tab.classList.toggle('modified', Boolean(record.modified));
  }
  updateEditorButtons();
}

function closeTabMenu() {
  for (const menu of document.querySelectorAll('.context-menu')) menu.remove();
}

function showTabMenu(key, pane, x, y) {
  closeTabMenu();
  const menu = document.createElement('div');
  menu.className = 'context-menu';
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  for (const { icon, label, action } of TAB_MENU) {
    const item = document.createElement('div');
    item.className = 'context-menu-item';
    const glyph = document.createElement('span');
    glyph.className = 'material-symbols-outlined context-menu-icon';
    glyph.textContent = icon;
    const text = document.createElement('span');
    text.textContent = label;
    item.append(glyph, text);
    item.addEventListener('click', (event) => {
      event.stopPropagation();
      closeTabMenu();
      action(key, pane);
    });
    menu.append(item);
  }
  document.body.append(menu);
  // The next press outside the menu closes it.
  const outside = (event) => {
    if (menu.contains(event.target)) return;
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
  };
  setTimeout(() => document.addEventListener('mousedown', outside, true), 0);
}

// One tab after another, so that each modified one asks in turn.
async function closeTabs(pane, which) {
  for (const key of tabKeys(pane).filter(which)) await closeFile(key, pane);
}

/**
 * A text model for a file's text as the editor shows it (text-form.js), in the language of its
 * path, with the line end of the file's `form` when given, so its value reads back as it was.
 * Models carry no URI, so one path can have several.
 */
export function createTextModel(text, path, form) {
  const model = monaco.editor.createModel(text, getLanguageFromPath(path));
  const crlf = form?.eol === '\r\n';
  // Monaco takes the majority line end of the text, or LF for a text without any.
  if (form && model.getEOL && model.getEOL() !== (crlf ? '\r\n' : '\n')) {
    model.setEOL(crlf ? monaco.editor.EndOfLineSequence.CRLF : monaco.editor.EndOfLineSequence.LF);
  }
  return model;
}

// ---- Switching

function setStatus(key, record, table) {
  const type = el('file-type');
  const cursor = el('cursor-position');
  const encoding = el('encoding');
  const special = record?.isImage ? 'Image' : record?.isBrowser ? 'Browser' : null;
  if (type) type.textContent = special ?? fileTypeLabel(key, table);
  for (const field of [cursor, encoding]) field?.classList.toggle('hidden', Boolean(special));
}

function markFirstFilePainted() {
  if (firstFileMarked) return;
  firstFileMarked = true;
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('vermole-first-file-painted')));
}

/** Shows a tab of a pane: its text in the pane's editor, its image, or its browser page. */
export function switchToFile(key, pane = 1) {
  const files = paneFiles(pane);
  const record = files.get(key);
  if (!record) return;
  callOn(saving, 'flushAutoSave', pane);
  store.setActiveEditor(pane);
  updateActivePane();

  const editor = editorOf(pane);
  const current = files.get(activeKeyOf(pane));
  if (isTextRecord(current) && editor && editor.getModel() === current.model) current.viewState = editor.saveViewState();
  setActiveKey(pane, key);

  const parts = paneParts(pane);
  if (record.isImage) {
    up.hideBrowserViewer(pane);
    parts.browserViewer?.classList.add('hidden');
    showImageViewer(key, pane);
  } else if (record.isBrowser) {
    parts.imageViewer?.classList.add('hidden');
    parts.container?.classList.add('hidden');
    up.showBrowserViewer(key, pane);
  } else {
    parts.imageViewer?.classList.add('hidden');
    parts.browserViewer?.classList.add('hidden');
    up.hideBrowserViewer(pane);
    parts.container?.classList.remove('hidden');
    if (editor) {
      if (editor.getModel() !== record.model) editor.setModel(record.model);
      if (record.viewState) editor.restoreViewState(record.viewState);
      editor.updateOptions({ readOnly: record.readOnly === true });
      editor.focus();
    }
  }

  for (const tab of parts.row?.children ?? []) tab.classList.toggle('active', tab.dataset.path === key);
  tabElement(key, pane)?.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });

  up.selectFileInExplorer(key);
  up.expandParentFolders(key);
  setStatus(key, record, 'shown');
  updateEditorButtons();
  up.updateAiButtonsForFile(key);
  markFirstFilePainted();
}

/** Marks the pane that has the focus and shows its file's type in the status bar. */
export function updateActivePane() {
  for (const pane of [1, 2]) paneParts(pane).pane?.classList.toggle('editor-active', pane === store.activeEditor);
  updateEditorButtons();
  const pane = store.activeEditor;
  const key = activeKeyOf(pane);
  if (key) setStatus(key, paneFiles(pane).get(key), 'pane');
}

// ---- Buttons, welcome screen, image viewer

function show(id, shown, display = '') {
  const node = el(id);
  if (node) node.style.display = shown ? display : 'none';
}

/** Shows or hides the header buttons and the welcome screen for the panes as they are now. */
export function updateEditorButtons() {
  const state = editorButtonState({
    isSplit: store.isSplit,
    activeEditor: store.activeEditor,
    activeFile: store.activeFile,
    activeFile2: store.activeFile2,
    record1: store.openFiles.get(store.activeFile),
    record2: store.openFiles2.get(store.activeFile2),
  });
  show('btn-split-editor', state.split);
  show('btn-save', state.save1.shown);
  show('btn-save-2', state.save2.shown);
  for (const [id, save] of [['btn-save', state.save1], ['btn-save-2', state.save2]]) {
    const button = el(id);
    if (button && button.disabled !== save.disabled) button.disabled = save.disabled;
  }
  show('btn-run', state.run1, 'flex');
  show('btn-run-2', state.run2, 'flex');
  if (state.welcome) showWelcome();
  else hideWelcome();
}

/** Fills and shows the welcome screen in the left pane, hiding its editor. */
export function showWelcome() {
  const { pane, container } = paneParts(1);
  if (!pane) return;
  let welcome = el('editor-welcome');
  if (!welcome) {
    welcome = document.createElement('div');
    welcome.id = 'editor-welcome';
    welcome.className = 'editor-welcome';
    pane.append(welcome);
  }
  const image = document.createElement('img');
  image.src = WELCOME_IMAGES[Math.floor(Math.random() * WELCOME_IMAGES.length)];
  image.alt = 'VERMOLE Editor';
  const title = document.createElement('div');
  title.className = 'welcome-title';
  title.textContent = 'ファイルを開いて始めましょう';
  const hint = document.createElement('div');
  hint.className = 'welcome-hint';
  hint.textContent = 'エクスプローラーからファイルを選択、またはフォルダを設定してください';
  welcome.replaceChildren(image, title, hint);
  welcome.classList.remove('hidden');
  container?.classList.add('hidden');
}

/** Hides the welcome screen; the left editor shows again unless a viewer covers the pane. */
export function hideWelcome() {
  const welcome = el('editor-welcome');
  if (!welcome || welcome.classList.contains('hidden')) return;
  welcome.classList.add('hidden');
  const { container, imageViewer, browserViewer } = paneParts(1);
  const covered = [imageViewer, browserViewer].some((v) => v && !v.classList.contains('hidden'));
  if (!covered) container?.classList.remove('hidden');
}

/** Shows an image tab's picture in its pane's viewer, with its size (or the load failure) below. */
export function showImageViewer(key, pane = 1) {
  const record = paneFiles(pane).get(key);
  const { container, imageViewer } = paneParts(pane);
  if (!record || !imageViewer) return;
  container?.classList.add('hidden');
  if (pane === 1) el('editor-welcome')?.classList.add('hidden');
  imageViewer.classList.remove('hidden');
  const img = imageViewer.querySelector('.image-viewer-img');
  const info = imageViewer.querySelector('.image-viewer-info');
  const name = baseName(key);
  const src = record.imageSrc;
  // A later switch may replace the picture before this one has loaded; only the current one reports.
  img.onload = () => {
    if (img.getAttribute('src') === src && info) info.textContent = imageInfoText(name, { width: img.naturalWidth, height: img.naturalHeight });
  };
  img.onerror = () => {
    if (img.getAttribute('src') === src && info) info.textContent = imageInfoText(name, null);
  };
  if (info) info.textContent = name;
  img.setAttribute('src', src);
}

// ---- Closing

/**
 * The native yes/no question asked before unsaved edits are thrown away (closing a tab, and
 * closing the main window). Answers true for yes; a question that cannot be asked counts as no.
 */
export async function confirmDiscardChanges() {
  try {
    return (await dialog.ask(CLOSE_QUESTION, { title: CLOSE_QUESTION_TITLE })) === true;
  } catch (e) {
    console.warn('Failed to ask about unsaved changes:', e);
    return false;
  }
}

function stillOpen(pane, key, record) {
  return paneFiles(pane).get(key) === record;
}

// Object URLs of images are shared by the records of one image in both panes; the last one to
// close gives it back.
function releaseImage(record) {
  if (!record.isImage || !record.imageSrc) return;
  const held = [...store.openFiles.values(), ...store.openFiles2.values()].some((r) => r.imageSrc === record.imageSrc);
  if (!held) URL.revokeObjectURL(record.imageSrc);
}

function releaseModel(record, pane) {
  if (!isTextRecord(record)) return;
  const shared = [...paneFiles(otherPane(pane)).values()].some((r) => r.model === record.model);
  if (!shared) {
    for (const p of [1, 2]) if (editorOf(p)?.getModel() === record.model) editorOf(p).setModel(null);
    record.model.dispose();
  }
}

/**
 * Gives back what a record removed from its pane held and nothing else holds: its model, its
 * image URL, and the shared folder's hold on its file.
 */
export function releaseRecord(record, pane) {
  forgetRecord(record);
  releaseModel(record, pane);
  releaseImage(record);
  if (record.isShared && record.sharedPath) {
    const stillShown = [...store.openFiles.values(), ...store.openFiles2.values()]
      .some((r) => r.isShared && r.sharedPath === record.sharedPath);
    if (!stillShown) up.onSharedFileClosed(record.sharedPath);
  }
}

/** Leaves a pane with no tab shown: no active file, its viewers hidden, its editor empty. */
export function clearPane(pane) {
  setActiveKey(pane, null);
  const { container, imageViewer, browserViewer } = paneParts(pane);
  imageViewer?.classList.add('hidden');
  browserViewer?.classList.add('hidden');
  up.hideBrowserViewer(pane);
  container?.classList.remove('hidden');
  editorOf(pane)?.setModel(null);
  updateEditorButtons();
  up.updateAiButtonsForFile(null);
}

/**
 * Closes a tab, asking first when it has unsaved changes that no other pane keeps. Answers
 * true when the tab was closed.
 */
export async function closeFile(key, pane = 1, { force = false } = {}) {
  const files = paneFiles(pane);
  const record = files.get(key);
  if (!record) return false;
  if (activeKeyOf(pane) === key) await callOn(saving, 'flushAutoSave', pane);
  if (!stillOpen(pane, key, record)) return false;
  if (!force && record.modified && !paneFiles(otherPane(pane)).has(key)) {
    if (!(await confirmDiscardChanges())) return false;
    // The tab may have gone while the question was open (closed elsewhere, moved).
    if (!stillOpen(pane, key, record)) return false;
  }

  const wasActive = activeKeyOf(pane) === key;
  const position = tabKeys(pane).indexOf(key);
  files.delete(key);
  tabElement(key, pane)?.remove();
  releaseRecord(record, pane);
  callOn(saving, 'forgetDiskStamp', key);

  if (wasActive) {
    const next = nextActiveAfterClose(tabKeys(pane).filter((k) => files.has(k)), position);
    if (next) switchToFile(next, pane);
    else clearPane(pane);
  } else {
    updateEditorButtons();
  }
  if (store.isSplit && files.size === 0) callOn(splitView, 'closeSplitView', pane === 1);
  up.saveSession();
  return true;
}
