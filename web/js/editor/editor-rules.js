// The rules of the editor panes that need no page: which header buttons show and which are
// disabled, and which tab a pane shows after one of its tabs closed.
import { isPythonKey } from './file-types.js';

/**
 * The pane headers' buttons and the welcome screen for one state of the panes.
 * state: { isSplit, activeEditor (1 or 2), activeFile, activeFile2, record1, record2 } where the
 * records are the active records of the panes (or undefined).
 * Answers { welcome, split, save1, save2, run1, run2 }; each save is { shown, disabled }.
 */
export function editorButtonState({ isSplit, activeEditor, activeFile, activeFile2, record1, record2 }) {
  if (!activeFile && !activeFile2) {
    const hidden = { shown: false, disabled: true };
    return { welcome: true, split: false, save1: hidden, save2: hidden, run1: false, run2: false };
  }
  const pane2Active = activeEditor === 2;
  const save1Shown = isSplit ? !pane2Active : Boolean(activeFile);
  const save2Shown = isSplit && pane2Active;
  return {
    welcome: false,
    split: !isSplit,
    save1: { shown: save1Shown, disabled: !record1?.modified },
    save2: { shown: save2Shown, disabled: !record2?.modified },
    // A browser page whose address ends in .py is no file to run.
    run1: isPythonKey(activeFile) && !record1?.isBrowser && (!isSplit || !pane2Active),
    run2: Boolean(isSplit) && pane2Active && isPythonKey(activeFile2) && !record2?.isBrowser,
  };
}

/**
 * The key a pane switches to after its active tab closed: the tab now standing at the closed
 * one's position, else the last one; null when the pane has no tab left.
 * keys: the pane's keys in tab order after the close; position: the closed tab's index.
 */
export function nextActiveAfterClose(keys, position) {
  if (keys.length === 0) return null;
  return keys[Math.min(Math.max(position, 0), keys.length - 1)];
}

/** The status line of the cursor, with line and column counted from 1. */
export function cursorText(lineNumber, column) {
  return `行 ${lineNumber}, 列 ${column}`;
}

/** The image viewer's info line once the image has loaded, or after it failed to. */
export function imageInfoText(name, size) {
  return size ? `${name} - ${size.width} x ${size.height}` : `${name} - 読み込みエラー`;
}
