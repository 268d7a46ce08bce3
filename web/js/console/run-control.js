// Starting and stopping runs from the page.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Subscribes to the run events. */
export async function initPythonEventListeners() {}

/**
 * Starts a console line (trimmed, case kept) as a console command; the console calls it for
 * every line that is not one of its local commands, once a work folder is set.
 */
export async function startConsoleCommand(line) {} // eslint-disable-line no-unused-vars

/**
 * Stops the current run. `fromConsole` is Ctrl+C in the console: the notice is written without
 * the empty line before it and no prompt follows, since the console writes its own.
 */
export async function stopRunningProcess({ fromConsole = false } = {}) {} // eslint-disable-line no-unused-vars
