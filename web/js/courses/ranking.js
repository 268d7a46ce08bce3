// Not built yet: a no-op so that the courses can call it.

/** Binds the ranking dialog. */
export function initRanking() {}
