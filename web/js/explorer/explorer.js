// The file explorer. Opening files is built; the tree itself comes later, so its other
// exports are no-ops that keep start-up and the editor's calls in order.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { readFile } from '../shell/fs.js';
import { safeTerminalText } from '../console/line-text.js';
import { saveSession } from '../core/session.js';
import { createTab, createTextModel, switchToFile } from '../editor/editor.js';
import { detectTextForm, editorTextOf } from '../editor/text-form.js';
import { imageMimeType, isImageFile } from '../editor/file-types.js';

export { checkExternalChanges } from '../editor/saving.js';

const RED = '\x1b[31m';
const RESET = '\x1b[0m';

/** Writes a line in red to the console panel (the page's console before the panel exists). */
function writeError(text) {
  if (store.terminal) store.terminal.write(`${RED}${safeTerminalText(text)}${RESET}\r\n`);
  else console.error(text);
}

const errorText = (e) => String(e?.message ?? e);

// Opens still waiting for their file, by path: a second open of the same path (a quick double
// click) waits for the first instead of making a second record, tab and model.
const opening = new Map();

/** Opens a file in the left pane, or shows it where it is already open. */
export function openFile(path) {
  const pending = opening.get(path);
  if (pending) return pending;
  const started = openNow(path).finally(() => opening.delete(path));
  opening.set(path, started);
  return started;
}

async function openNow(path) {
  if (store.openFiles.has(path)) {
    switchToFile(path, 1);
    return;
  }
  if (isImageFile(path)) {
    try {
      const bytes = await readFile(path);
      if (store.openFiles.has(path)) return switchToFile(path, 1);
      const imageSrc = URL.createObjectURL(new Blob([bytes], { type: imageMimeType(path) }));
      store.openFiles.set(path, { isImage: true, imageSrc, content: null, model: null, modified: false });
      createTab(path, 1);
      switchToFile(path, 1);
      saveSession();
    } catch (e) {
      writeError(`画像を開けませんでした: ${errorText(e)}`);
    }
    return;
  }
  if (store.openFiles2.has(path)) {
    switchToFile(path, 2);
    return;
  }
  try {
    const raw = await invoke('read_file', { path });
    // A tab moved in from the right pane while the file was read is shown instead.
    if (store.openFiles.has(path)) return switchToFile(path, 1);
    // The record keeps the text as the editor shows it and the file's form to write it back in.
    const textForm = detectTextForm(raw);
    const content = editorTextOf(raw);
    const model = createTextModel(content, path, textForm);
    store.openFiles.set(path, { content, textForm, model, modified: false, viewState: null });
    createTab(path, 1);
    switchToFile(path, 1);
    saveSession();
  } catch (e) {
    writeError(`ファイルを開けませんでした: ${errorText(e)}`);
  }
}

/** Makes the row of a path the only selection and scrolls it into view (not built yet). */
export function selectFileInExplorer(path) {} // eslint-disable-line no-unused-vars

/** Opens every folder above a path's row (not built yet). */
export function expandParentFolders(path) {} // eslint-disable-line no-unused-vars

/** Wires drag-and-drop of explorer items. */
export function initFileDrag() {}

/** Tracks which side panel has focus. */
export function setupSidebarFocusHandling() {}
