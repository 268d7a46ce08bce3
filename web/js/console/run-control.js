// Starting and stopping runs from the page.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Subscribes to the run events. */
export async function initPythonEventListeners() {}
