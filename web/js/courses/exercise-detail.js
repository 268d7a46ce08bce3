// Not built yet: no-ops so that the courses can call them.

/** Binds the exercise detail's controls. */
export function initExerciseDetail() {}

/** Fills the detail view for the exercise just opened (the title and the view switch are done). */
export function renderExerciseDetail(_exercise) {}
