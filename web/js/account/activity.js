// The activity log: what the learner does while signed in, counted on the page and sent to the
// backend as one entry at each run, save and close, and every AI exchange on its own. The
// rules are in activity-model.js; this module gives them the page's clock, store and events.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { getCurrentEditor } from '../editor/editor.js';
import { fillSteps } from '../steps.js';
import { createActivityLog, installPageCounting } from './activity-model.js';

// One id for this page load; a reload or a new start makes a new one.
const SESSION_ID = globalThis.crypto.randomUUID();

const log = createActivityLog({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h),
  invoke: (...args) => invoke(...args),
  serverUrl: store.AI_SERVER_URL,
  store,
  sessionId: SESSION_ID,
  log: console,
});

/** Counters fed by the editor, the console, the chat and the courses; counting never sends. */
export const activityTracker = log.tracker;

/** Sends what was counted since the last entry ("run", "save" or "close"); do not wait on it. */
export function flushActivityLog(trigger) {
  return log.flush(trigger);
}

/** Records one exchange with the AI after a successful answer: type, input and output. */
export function logAiInteraction(type, input, output) {
  return log.logAi(type, input, output);
}

/** Drops what was counted (a sign-out, an expired sign-in): the next user starts from nothing. */
export function resetActivity() {
  log.reset();
}

// The editor and the console count and send through these; the log exists from the start.
fillSteps({
  countActivity: (counter) => activityTracker[counter]?.(),
  flushActivityLog,
});

let installed = false;

/** Starts counting keys, copy, cut, paste and work time, once. */
export function initActivityTracking() {
  if (installed) return;
  installed = true;
  fillSteps({ resetActivity });
  installPageCounting({
    win: window,
    editors: () => [store.editor, store.editor2],
    currentEditor: () => getCurrentEditor(),
  }, log);
  // The close request flushes first; this only catches a reload and finds nothing left then.
  window.addEventListener('pagehide', () => { log.flush('close'); });
}
