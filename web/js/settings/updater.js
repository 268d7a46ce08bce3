// The update check.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Checks for a newer version; `silent` keeps quiet when there is none. */
export async function checkForUpdates(silent) {}
