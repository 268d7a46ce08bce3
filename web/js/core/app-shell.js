// Title bar, panels, resizers, zoom and shortcuts.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Wires the panel resizers. */
export function initResizers() {}

/** Wires the title bar, activity bar, zoom and shortcuts. */
export function initAppShell() {}
