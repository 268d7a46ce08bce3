// Theme switching.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Wires the theme buttons. */
export function initThemeButtons() {}
