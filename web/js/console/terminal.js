// The terminal console.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Creates the console terminal. */
export function initTerminal() {}
