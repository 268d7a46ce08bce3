// The user profile in the settings dialog, over the page's real parts (the flow is in
// profile-flow.js).
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { updateUserAvatar } from './auth.js';
import { createProfile } from './profile-flow.js';

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

const profile = createProfile({
  invoke,
  get doc() { return document; },
  serverUrl: store.AI_SERVER_URL,
  store,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h),
  supportsColor: (c) => globalThis.CSS?.supports?.('color', c) === true,
  updateUserAvatar: (p) => updateUserAvatar(p),
  readAsDataUrl,
});

/** Loads the signed-in user's profile into the tab and the user menu. */
export function loadProfile() { return profile.loadProfile(); }

/** Saves the nickname, icon and colour. */
export function saveProfile() { return profile.saveProfile(); }

/** Wires the profile tab once at start-up. */
export function initProfile() { profile.initProfile(); }
