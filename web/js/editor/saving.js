// Saving, auto-save and outside changes of the editor tabs.
// Not built yet: each export is a no-op, so the panes can already call them when they switch,
// close and edit.

/** Saves the active tab of a pane (the active pane when none is given). */
export async function saveCurrentFile(pane, { silent = false } = {}) {} // eslint-disable-line no-unused-vars

/** Restarts a pane's auto-save timer after an edit. */
export function scheduleAutoSave(pane) {} // eslint-disable-line no-unused-vars

/** Saves a pane's pending auto-save at once; answers when it is written. */
export async function flushAutoSave(pane) {} // eslint-disable-line no-unused-vars

/** Restarts the timer that marks the current exercise in progress. */
export function scheduleExerciseProgress(exerciseId, text) {} // eslint-disable-line no-unused-vars
