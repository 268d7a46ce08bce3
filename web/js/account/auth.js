// Sign-in and the stored sign-in record, over the page's real parts. The flows are in
// auth-flow.js; the areas above the account that they call into (the AI chat, the courses, the
// shared folder) and the activity log fill in their steps when they start.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { declareSteps } from '../steps.js';
import { activateSettingsTab, showSettingsDialog } from '../settings/settings-dialog.js';
import * as flow from './auth-flow.js';
import * as profile from './profile.js';

const PERSONA_NAMES = { vermole: 'ぺるも君', tolvin: 'とるみん君' };

const hooks = declareSteps({
  // Until the chat exists, a persona's line goes to the developer console.
  addChatMessage: (persona, text) => console.info(`${PERSONA_NAMES[persona] ?? persona}: ${text}`),
  // Explain and check also need a Python file open; the AI chat decides those when it comes.
  setAiButtonsDisabled: (off) => {
    const send = document.getElementById('btn-ai-send');
    if (send) send.disabled = off;
  },
  updateExercisesUI: () => {},
  loadProfile: () => profile.loadProfile(),
  closeSharedSocket: () => {},
  resetActivity: () => {},
  // Sign-out replaces the chat: whatever was still typing there stops.
  startChatGeneration: null,
  openProfileSettings: () => {
    showSettingsDialog();
    activateSettingsTab('profile');
  },
});

function env() {
  return {
    invoke,
    doc: document,
    win: window,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h),
    serverUrl: store.AI_SERVER_URL,
    store,
    hooks,
    supportsColor: (c) => globalThis.CSS?.supports?.('color', c) === true,
  };
}

// The sign-in record read while the editor loads, for the start-up step below.
let readAheadInvoke = null;

/** Begins reading the sign-in record now; the start-up step takes what was read. */
export function readAuthEarly() {
  readAheadInvoke ??= flow.readAuthAhead(invoke);
}

/** Reads the stored sign-in record. */
export function loadAuthState() {
  const ahead = readAheadInvoke;
  readAheadInvoke = null;
  return flow.loadAuthState(ahead ? { ...env(), invoke: ahead } : env());
}

/** Writes the sign-in record from the store. */
export function saveAuthState() { return flow.saveAuthState(env()); }

/** Shows the signed-in or signed-out state. */
export function updateAuthUI() { flow.updateAuthUI(env()); }

/** Wires the user menu. */
export function initUserDropdown() { flow.initUserDropdown(env()); }

/** Shows the profile's picture or icon and its nickname in the user menu. */
export function updateUserAvatar(profile) { flow.updateUserAvatar(env(), profile); }

/** Consent, then sign-in through the desktop's browser. A click event given is ignored. */
export function signInWithGoogle() { return flow.signInWithGoogle(env()); }

export function signOut() { return flow.signOut(env()); }

/** Ends a sign-in the backend no longer accepts. */
export function handleTokenExpired() { return flow.handleTokenExpired(env()); }
