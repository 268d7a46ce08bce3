// Courses and exercises over the page's real parts (the flow is in exercises-flow.js). The
// detail's own rendering and controls, the ranking and the statistics live beside it and are
// bound from `initExercises`.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { handleTokenExpired, signInWithGoogle } from '../account/auth.js';
import { fillSteps } from '../steps.js';
import * as activity from '../account/activity.js';
import { submittableCode } from '../editor/editor.js';
import * as detail from './exercise-detail.js';
import { initRanking } from './ranking.js';
import { initStats } from './stats.js';
import { createExercises } from './exercises-flow.js';

// The chat is loaded with the page; it is looked up when a grade comes in, so the editor's modules
// (which report exercise edits here) do not pull the whole chat and its console in with them.
const chat = () => import('../ai/chat.js');

const panel = createExercises({
  invoke,
  get doc() { return document; },
  serverUrl: store.AI_SERVER_URL,
  store,
  storage: {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
  },
  now: () => new Date().toISOString(),
  hooks: {
    handleTokenExpired: () => handleTokenExpired(),
    signInWithGoogle: () => signInWithGoogle(),
    submittableCode: () => submittableCode(),
    countSubmission: () => activity.activityTracker?.exerciseSubmit?.(),
    ensureAiSidebarOpen: async () => (await chat()).ensureAiSidebarOpen(),
    clearChatForExercise: async () => (await chat()).clearChatForExercise(),
    addScoreMessage: async (...args) => (await chat()).addScoreMessage(...args),
    logAiInteraction: (...args) => activity.logAiInteraction(...args),
    renderExerciseDetail: (exercise) => detail.renderExerciseDetail(exercise),
  },
});

// Every change of sign-in state shows the sign-in view or loads the exercises afresh; an edit of
// an exercise's file marks it in progress.
fillSteps({
  updateExercisesUI: () => panel.updateExercisesUI(),
  updateExerciseProgress: (...args) => updateExerciseProgress(...args),
});

/** Binds the panel's controls and those of the detail, the ranking and the statistics, then shows the panel. */
export function initExercises() {
  panel.bindControls();
  detail.initExerciseDetail();
  initRanking();
  initStats();
  panel.updateExercisesUI();
}

/** The sign-in view, or a fresh load when signed in. */
export function updateExercisesUI() { panel.updateExercisesUI(); }

/** Loads and shows the exercises; `preserveView` keeps the open course and exercise. */
export function fetchExercises(options) { return panel.fetchExercises(options); }

/** Records local progress of an exercise (an edit of its file, a graded submission). */
export function updateExerciseProgress(id, status, code) { panel.updateExerciseProgress(id, status, code); }

/** Makes the exercise the current one and shows its detail. */
export function openExercise(exercise) { panel.openExercise(exercise); }

/** Closes the open exercise and shows its course. */
export function backToCourse() { panel.backToCourse(); }

/** The open course and the chapter and section titles the open exercise was chosen under. */
export function getExerciseTrail() { return panel.exerciseTrail(); }

/** The local progress record of an exercise, or null. */
export function getLocalProgress(id) { return panel.localProgress(id); }

/** Submits the active editor's code for the open exercise. */
export function submitExercise() { return panel.submitExercise(); }
