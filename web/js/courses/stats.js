// Not built yet: a no-op so that the courses can call it.

/** Binds the learning statistics dialog. */
export function initStats() {}
