// The file explorer.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Wires drag-and-drop of explorer items. */
export function initFileDrag() {}

/** Tracks which side panel has focus. */
export function setupSidebarFocusHandling() {}
