// Saving and restoring the working session.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Reopens the tabs and layout of the last session. */
export async function restoreSession() {}

/** Starts the periodic session save. */
export function setupSessionAutoSave() {}
