// The code editor panes.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Creates pane 1's editor once the editor font has loaded. */
export async function initEditor() {}
