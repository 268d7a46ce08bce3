// The rules of saving that need no page: which pane a save takes, and which editor keys belong
// to an exercise.

/**
 * The pane whose active tab a save writes. `pane` is 1, 2 or anything else for the active pane;
 * a pane without an active file gives way to the other one when it has one.
 */
export function savePane({ pane, activeEditor, isSplit, activeFile, activeFile2 }) {
  let chosen = pane === 1 || pane === 2 ? pane : activeEditor === 2 ? 2 : 1;
  if (chosen === 2 && (!isSplit || !activeFile2)) chosen = 1;
  if (chosen === 1 && !activeFile && isSplit && activeFile2) chosen = 2;
  return chosen;
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

/**
 * True when an editor key names a file of the exercise: "exercise_" and the id, not followed by
 * a letter or digit, so exercise 1 is not marked by exercise_12.py.
 */
export function isExerciseKey(key, id) {
  if (typeof key !== 'string' || id === undefined || id === null || id === '') return false;
  const mark = `exercise_${id}`;
  for (let at = key.indexOf(mark); at !== -1; at = key.indexOf(mark, at + 1)) {
    const next = key.charAt(at + mark.length);
    if (!next || !LETTER_OR_DIGIT.test(next)) return true;
  }
  return false;
}
