// Saving and restoring the working session.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Reopens the tabs and layout of the last session. */
export async function restoreSession() {}

/** Starts the periodic session save. */
export function setupSessionAutoSave() {}

/**
 * Writes session.json with the open tabs, the split state, the layout and the window state.
 * Called after a file opens, a tab moves and a tab closes; it never fails to its caller.
 */
export async function saveSession() {}
