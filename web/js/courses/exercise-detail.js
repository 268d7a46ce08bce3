// Not built yet: a no-op so that the courses can call it.

/** Binds the exercise detail's controls. */
export function initExerciseDetail() {}
