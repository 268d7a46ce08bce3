// The first-run tour and its sample project.
const DONE_KEY = 'vermole_tutorial_done';

/** True until the tour has been finished or skipped once. */
export function shouldShowTutorial(storage = globalThis.localStorage) {
  return storage.getItem(DONE_KEY) === null;
}

// Not built yet: no-ops so that start-up keeps its order.
/** Starts loading the tour's images. */
export function preloadTutorialImages() {}
/** Creates and opens the sample project. */
export async function setupSampleProject() {}
/** Starts the tour. */
export function startTutorial() {}
