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

// Which keys belong to an exercise is a rule of the courses.
export { isExerciseKey } from '../courses/exercise-rules.js';
