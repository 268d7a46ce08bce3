// Dragging tabs within and between the panes.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Wires tab dragging. */
export function initTabDrag() {}
