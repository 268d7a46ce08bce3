// The settings file and dialog.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Reads settings.json and applies it. */
export async function loadSettings() {}

/** Wires the font size controls. */
export function initFontSizeControls() {}
