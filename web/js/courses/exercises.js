// Courses and exercises.
// Not built yet: each export is a no-op so that start-up keeps its order.
import { initExerciseDetail } from './exercise-detail.js';
import { initRanking } from './ranking.js';
import { initStats } from './stats.js';

/** Loads and shows the exercises. */
export function initExercises() {
  initExerciseDetail();
  initRanking();
  initStats();
}
