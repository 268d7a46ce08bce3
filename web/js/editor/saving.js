// Saving, auto-save and outside changes of the editor tabs. Typed text and a change made on disk
// by someone else are both worth keeping: auto-save never writes over a change it has not seen,
// a save marks as saved only the text it wrote, and the check reloads only unedited tabs.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { declareSteps } from '../steps.js';
import { saveSharedFile, updateTabState } from './editor.js';
import { savePane } from './save-rules.js';
import { isModified } from './modified-mark.js';
import * as textForms from './text-form.js';

export const SAVE_FAILED = 'ファイルの保存に失敗しました';
// What saving asks of the areas above the editor: the activity log counts and sends each save,
// the courses mark an exercise in progress.
const up = declareSteps({ countActivity: null, flushActivityLog: null, updateExerciseProgress: null });

const AUTO_SAVE_MS = 1000;
const EXERCISE_PROGRESS_MS = 1000;

const autoSaveTimers = { 1: null, 2: null };
let exerciseTimer = null;

// Texts sent to write_file whose answer has not come yet, by key: a read that finds one of
// them on disk found our own write, not a change from outside.
const pendingWrites = new Map();
// The outside text for which auto-save last asked for a check, by key, so it asks once.
const outsideAsked = new Map();
// What the disk held when a key's file was last read or written, by key: the native stamp of
// the file (identity, size, time) and the text as the editor shows it. A check hands the stamp
// back and gets no text while the file is unchanged, so a check of a large file costs a stat.
// It holds while the tabs' `content` is that very text.
const diskStamps = new Map();

function stampFor(key, records) {
  const known = diskStamps.get(key);
  if (!known || records.length === 0) return undefined;
  return records.every(([, r]) => r.content === known.content) ? known.stamp : undefined;
}

/** Forgets a key's stamp once no tab of it is left. */
export function forgetDiskStamp(key) {
  if (!store.openFiles.has(key) && !store.openFiles2.has(key)) diskStamps.delete(key);
}

/**
 * Reads a file for a new tab: the text as the editor shows it and the file's form, its stamp
 * kept for the checks to come.
 */
export async function readTabText(path) {
  const { text: raw, stamp } = await invoke('read_file_stamped', { path });
  const content = editorTextOf(raw);
  diskStamps.set(path, { stamp, content });
  return { content, textForm: textForms.detectTextForm(raw) };
}

const paneFiles = (pane) => (pane === 2 ? store.openFiles2 : store.openFiles);
const activeKeyOf = (pane) => (pane === 2 ? store.activeFile2 : store.activeFile);
const editorOf = (pane) => (pane === 2 ? store.editor2 : store.editor);
const isTextRecord = (record) => Boolean(record && !record.isImage && !record.isBrowser && record.model);

// A file's own form (byte-order mark, line ends) and the text the editor shows for it come from
/** A file's text as the editor shows it, and the file's form (BOM, line ends). */
export function editorFormOf(raw) {
  return { text: textForms.editorTextOf(raw), form: textForms.detectTextForm(raw) };
}
// A tab that knows no form (opened before its form was kept) writes the editor's text as it is.
const toFileText = (text, form) => (form ? textForms.toFileText(text, form) : text);
const editorTextOf = (raw) => textForms.editorTextOf(raw);

function modelText(record) {
  try {
    return record.model.getValue();
  } catch {
    return null; // disposed: its tab has closed
  }
}

// The modified mark after `content` changed, or null for a disposed model (its tab has closed).
// Taken here, once per save or reload, the mark's whole comparison is not left to the next key.
function modifiedNow(record) {
  try {
    return isModified(record);
  } catch {
    return null;
  }
}

function addPending(key, text) {
  const texts = pendingWrites.get(key) ?? [];
  texts.push(text);
  pendingWrites.set(key, texts);
}

function removePending(key, text) {
  const texts = pendingWrites.get(key);
  if (!texts) return;
  texts.splice(texts.indexOf(text), 1);
  if (texts.length === 0) pendingWrites.delete(key);
}

/** True when a text read from disk is what the tab last read or saved, or a write of ours. */
function isOurs(key, record, text) {
  return text === record.content || (pendingWrites.get(key) ?? []).includes(text);
}

// After `text` reached the file of `key`: every text record of that key in either pane now
// holds it as saved, and is modified only by what was typed since the text was taken.
function markWritten(key, text, { reschedule, stamp }) {
  outsideAsked.delete(key);
  if (stamp !== undefined) diskStamps.set(key, { stamp, content: text });
  for (const pane of [1, 2]) {
    const record = paneFiles(pane).get(key);
    if (!isTextRecord(record)) continue;
    record.content = text;
    const modified = modifiedNow(record);
    if (modified === null) continue;
    record.modified = modified;
    updateTabState(key, pane);
    if (reschedule && record.modified && activeKeyOf(pane) === key) scheduleAutoSave(pane);
  }
}

function countSave() {
  up.countActivity('save');
  up.flushActivityLog('save');
}

/**
 * Saves the active tab of a pane (1, 2, or the active pane when none is given). A silent save
 * (auto-save) reports no failure and first checks that the file still holds what the tab last
 * read or saved. Answers true when the text was saved.
 */
export async function saveCurrentFile(pane, { silent = false } = {}) {
  try {
    return await saveNow(pane, silent);
  } catch (e) {
    console.warn('Failed to save the file:', e);
    return false;
  }
}

async function saveNow(givenPane, silent) {
  // Everything the save needs is taken before its first wait: a switch or close that flushes
  // goes on at once, and the text saved is the one the tab had at that moment.
  const pane = savePane({
    pane: givenPane,
    activeEditor: store.activeEditor,
    isSplit: store.isSplit,
    activeFile: store.activeFile,
    activeFile2: store.activeFile2,
  });
  const key = activeKeyOf(pane);
  const record = key ? paneFiles(pane).get(key) : null;
  const editor = editorOf(pane);
  if (!record || record.isImage || record.isBrowser || !editor) return false;
  const text = editor.getValue();

  if (record.isShared) {
    if (record.readOnly) return false;
    if (!(await saveSharedFile(record.sharedPath, text))) return false;
    markWritten(key, text, { reschedule: false });
    return true;
  }

  if (!silent) countSave();
  if (silent) {
    if (await changedOutside(key, record)) return false;
    // A tab closed while the file was read is not written behind the learner's back.
    if (!store.openFiles.has(key) && !store.openFiles2.has(key)) return false;
  }

  addPending(key, text);
  let stamp;
  try {
    stamp = await invoke('write_file_stamped', { path: key, content: toFileText(text, record.textForm) });
  } catch (e) {
    console.warn('Failed to save the file:', e);
    if (!silent) globalThis.alert(SAVE_FAILED);
    return false;
  } finally {
    removePending(key, text);
  }
  markWritten(key, text, { reschedule: true, stamp });
  return true;
}

// Before auto-save writes: a file changed on disk since the tab read it is left alone, and the
// learner is asked about it once for that text. A file that cannot be read is written.
async function changedOutside(key, record) {
  let disk;
  try {
    const read = await invoke('read_file_stamped', { path: key, stamp: stampFor(key, [[0, record]]) });
    if (read.text === null) return false;
    disk = editorTextOf(read.text);
  } catch {
    return false;
  }
  if (isOurs(key, record, disk)) return false;
  if (outsideAsked.get(key) !== disk) {
    outsideAsked.set(key, disk);
    checkExternalChanges();
  }
  return true;
}

/** Restarts a pane's auto-save timer after an edit, when auto-save is on. */
export function scheduleAutoSave(pane) {
  if (!store.settings?.autoSave) return;
  clearTimeout(autoSaveTimers[pane]);
  autoSaveTimers[pane] = setTimeout(() => {
    autoSaveTimers[pane] = null;
    saveCurrentFile(pane, { silent: true });
  }, AUTO_SAVE_MS);
}

/**
 * Saves a pane's pending auto-save at once (its text is taken before this returns); answers
 * when it is written, and never fails.
 */
export async function flushAutoSave(pane) {
  if (!autoSaveTimers[pane]) return;
  clearTimeout(autoSaveTimers[pane]);
  autoSaveTimers[pane] = null;
  await saveCurrentFile(pane, { silent: true });
}

/** Restarts the timer that marks an exercise in progress with its text. */
export function scheduleExerciseProgress(exerciseId, text) {
  clearTimeout(exerciseTimer);
  exerciseTimer = setTimeout(() => {
    exerciseTimer = null;
    up.updateExerciseProgress(exerciseId, 'in_progress', text);
  }, EXERCISE_PROGRESS_MS);
}

// ---- Outside changes

let checking = null;
let checkAgain = false;

/**
 * Compares the open text files of both panes with the disk: an unedited tab takes the new text,
 * an edited one asks first. One check runs at a time; a request during it runs it once more
 * afterwards, without asking again what was just declined.
 */
export function checkExternalChanges() {
  if (checking) {
    checkAgain = true;
    return checking;
  }
  checking = (async () => {
    const declined = new Map();
    try {
      do {
        checkAgain = false;
        await checkAllOnce(declined);
      } while (checkAgain);
    } catch (e) {
      console.warn('Failed to check for outside changes:', e);
    } finally {
      checking = null;
    }
  })();
  return checking;
}

function textRecordsOf(key) {
  return [1, 2].map((pane) => [pane, paneFiles(pane).get(key)]).filter(([, r]) => isTextRecord(r) && !r.isShared);
}

async function checkAllOnce(declined) {
  const keys = [];
  for (const pane of [1, 2]) {
    for (const [key, record] of paneFiles(pane)) {
      if (isTextRecord(record) && !record.isShared && !keys.includes(key)) keys.push(key);
    }
  }
  for (const key of keys) await checkOne(key, declined);
}

async function checkOne(key, declined) {
  const before = textRecordsOf(key);
  if (before.length === 0) return;
  const stamp = stampFor(key, before);
  let raw;
  let now;
  try {
    ({ text: raw, stamp: now } = await invoke('read_file_stamped', { path: key, stamp }));
  } catch {
    return; // gone, too large or unreadable: the tab keeps its text
  }
  // Unchanged since it was last read or written: the tabs' content is what the disk holds.
  if (raw === null) return;
  const disk = editorTextOf(raw);
  // The records as they are now that the read has answered.
  let records = textRecordsOf(key);
  if (records.length === 0) return;
  if (records.every(([, r]) => isOurs(key, r, disk))) {
    // Our own text: the new stamp holds for it when it is what the tabs hold as saved.
    if (records.every(([, r]) => r.content === records[0][1].content) && records[0][1].content === disk) {
      diskStamps.set(key, { stamp: now, content: records[0][1].content });
    }
    return;
  }
  if (records.every(([, r]) => modelText(r) === disk)) {
    // The editor already holds what the disk has: nothing to ask or reload.
    markReloaded(key, records, raw, disk, { setText: false, stamp: now });
    return;
  }
  // Edited is judged by the text itself: a record not shown in its pane may have missed an edit.
  if (records.some(([, r]) => r.modified || modelText(r) !== r.content)) {
    if (declined.get(key) === disk) return;
    const reload = await askReload(key);
    records = textRecordsOf(key);
    if (records.length === 0) return;
    if (!reload) {
      declined.set(key, disk);
      return;
    }
  }
  markReloaded(key, records, raw, disk, { setText: true, stamp: now });
}

function markReloaded(key, records, raw, text, { setText, stamp }) {
  outsideAsked.delete(key);
  diskStamps.set(key, { stamp, content: text });
  // Every record's content first, so the edit listener finds the new text unmodified.
  for (const [, record] of records) {
    record.content = text;
    const form = textForms.detectTextForm(raw);
    if (form !== undefined) record.textForm = form;
  }
  if (setText) {
    const models = new Set(records.map(([, r]) => r.model));
    for (const model of models) {
      try {
        if (model.getValue() !== text) model.setValue(text);
      } catch {
        // disposed meanwhile
      }
    }
  }
  for (const [pane, record] of records) {
    record.modified = modifiedNow(record) === true;
    updateTabState(key, pane);
  }
}

const baseName = (key) => key.split(/[\\/]/).pop();

async function askReload(key) {
  let modals;
  try {
    modals = await import('../core/modals.js');
  } catch (e) {
    console.warn('Failed to ask about an outside change:', e);
    return false;
  }
  if (typeof modals.showConfirmModal !== 'function') return false;
  try {
    const answer = await modals.showConfirmModal({
      title: '外部変更検出',
      message: `"${baseName(key)}" は外部で変更されました。\n再読み込みしますか？（ローカルの変更は失われます）`,
      confirmText: '再読み込み',
      cancelText: 'キャンセル',
      type: 'warning',
    });
    return answer === true;
  } catch (e) {
    console.warn('Failed to ask about an outside change:', e);
    return false;
  }
}
