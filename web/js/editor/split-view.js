// Split view: the right pane, showing files in it with the left pane's text models, moving tabs
// between the panes, and ending the split. No way of ending it drops a tab's edits: the right
// pane's tabs merge back into the left one.
import * as store from '../store.js';
import { declareSteps } from '../steps.js';
import {
  clearPane, createSecondEditor, createTab, createTextModel, releaseRecord, switchToFile, tabElement,
  updateActivePane, updateEditorButtons, updateTabState,
} from './editor.js';
import { fileTypeLabel } from './file-types.js';
import { editorFormOf, flushAutoSave } from './saving.js';
import { planMergeBack, planTabMove } from './split-rules.js';

// The session, above the editor, keeps the layout.
const up = declareSteps({ saveSession: null });

const el = (id) => document.getElementById(id);
const paneFiles = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const isTextRecord = (record) => Boolean(record && !record.isImage && !record.isBrowser && record.model);

// Editors lay themselves out only when asked; after the panes' sizes settle in this turn.
function layoutLater(...editors) {
  setTimeout(() => {
    for (const editor of editors) editor?.layout();
  }, 0);
}

function modelText(record) {
  try {
    return record.model.getValue();
  } catch {
    return null;
  }
}

function startSplit(copyActive) {
  el('split-editor-container')?.classList.remove('hidden');
  el('editor-area')?.classList.add('split');
  store.setIsSplit(true);
  createSecondEditor();

  const key = store.activeFile;
  const record = key ? store.openFiles.get(key) : null;
  if (copyActive && record) {
    if (record.isImage || record.isBrowser) {
      if (!store.openFiles2.has(key)) {
        // A browser tab's history is its own in each pane.
        const copy = { ...record };
        if (Array.isArray(record.navHistory)) copy.navHistory = [...record.navHistory];
        store.openFiles2.set(key, copy);
        createTab(key, 2);
      }
      switchToFile(key, 2);
    } else if (isTextRecord(record)) {
      openFileInSecondEditor(key, record.content, record.model);
    }
  }
  updateEditorButtons();
  updateActivePane();
  layoutLater(store.editor, store.editor2);
}

/** Starts split view, copying the left pane's active tab unless told not to; ends it when on. */
export function toggleSplitEditor(copyActive = true) {
  if (store.isSplit) closeSplitView(true);
  else startSplit(copyActive !== false);
}

/**
 * Shows a text file in the right pane, sharing the left pane's model of it when there is one.
 * `text` is what the file holds on disk (the left tab's saved text when not given).
 */
export function openFileInSecondEditor(key, text, model) {
  if (!store.isSplit || !store.editor2) return;
  if (store.openFiles2.has(key)) {
    switchToFile(key, 2);
    return;
  }
  const left = store.openFiles.get(key);
  const leftText = isTextRecord(left) ? left : null;
  // A text read from disk is compared and shown as the editor has it, and saved in its own form.
  const given = typeof text === 'string' ? editorFormOf(text) : null;
  const form = leftText?.textForm ?? given?.form;
  const shared = model ?? leftText?.model ?? (given ? createTextModel(given.text, key, form) : null);
  if (!shared) return;
  const content = given ? given.text : leftText?.content ?? '';
  const record = { content, model: shared, modified: false, viewState: null };
  // A shared-folder file stays what it is on the right: saved to the server, read-only when it is.
  if (leftText?.isShared) Object.assign(record, { isShared: true, sharedPath: leftText.sharedPath, readOnly: leftText.readOnly === true });
  if (form !== undefined) record.textForm = form;
  const now = modelText(record);
  record.modified = now !== null && now !== content;
  store.openFiles2.set(key, record);
  createTab(key, 2);
  switchToFile(key, 2);
  const type = el('file-type');
  if (type) type.textContent = fileTypeLabel(key, 'second');
  updateEditorButtons();
}

/** Moves a tab and its record from one pane to the other. */
export function moveTabToPane(key, fromPane, toPane) {
  const from = fromPane === 2 ? 2 : 1;
  const to = toPane === 2 ? 2 : 1;
  // Both panes have tabs only in split view.
  if (from === to || !store.isSplit || !paneFiles(from).has(key)) return;
  // A pending auto-save of the moving tab is written from where it stands.
  if ((from === 2 ? store.activeFile2 : store.activeFile) === key) flushAutoSave(from);
  const plan = planTabMove({
    maps: { 1: store.openFiles, 2: store.openFiles2 },
    key,
    from,
    to,
    active: { 1: store.activeFile, 2: store.activeFile2 },
    isSplit: store.isSplit,
  });
  if (!plan) return;
  if (plan.copied) {
    createTab(key, to);
  } else if (isTextRecord(plan.target)) {
    const now = modelText(plan.target);
    plan.target.modified = now !== null && now !== plan.target.content;
  }
  tabElement(key, from)?.remove();
  releaseRecord(plan.source, from);
  updateTabState(key, to);

  if (plan.sourceNext) switchToFile(plan.sourceNext, from);
  else if (plan.sourceNext === null) clearPane(from);
  switchToFile(key, to);

  if (plan.endSplit === 'close') closeSplitView(false);
  else if (plan.endSplit === 'merge') closeSplitView(true);
  up.saveSession();
}

/** Ends split view, moving the right pane's tabs into the left one when `mergeBack` is set. */
export function closeSplitView(mergeBack = false) {
  // A pending auto-save of the right pane is written before its tabs go.
  flushAutoSave(2);
  const rightActive = store.activeFile2;
  let dropped = [...store.openFiles2.values()];
  if (mergeBack && store.openFiles2.size > 0) {
    const plan = planMergeBack({ left: store.openFiles, right: store.openFiles2, rightActive });
    for (const key of plan.added) createTab(key, 1);
    dropped = plan.dropped;
    store.openFiles2.clear();
    if (plan.activate) switchToFile(plan.activate, 1);
  }
  store.openFiles2.clear();

  clearPane(2);
  el('split-editor-container')?.classList.add('hidden');
  el('editor-area')?.classList.remove('split');
  store.setIsSplit(false);
  store.setActiveEditor(1);
  store.setActiveFile2(null);
  for (const id of ['editor-pane-1', 'split-editor-container']) {
    const node = el(id);
    if (node) {
      node.style.width = '';
      node.style.flex = '';
    }
  }
  document.querySelector('.tabs-container[data-pane="2"]')?.replaceChildren();
  // Records dropped give back what no remaining record holds.
  for (const record of dropped) releaseRecord(record, 2);

  el('btn-split-editor')?.classList.remove('active');
  if (!store.activeFile && store.openFiles.size > 0) switchToFile(store.openFiles.keys().next().value, 1);
  store.editor?.focus();
  updateActivePane();
  updateEditorButtons();
  layoutLater(store.editor);
}
