// Courses and exercises.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Loads and shows the exercises. */
export function initExercises() {}
