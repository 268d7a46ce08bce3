// The notice that the ranking and the statistics need a signed-in learner.

const SHOWN_MS = 3000;
const FADE_MS = 300;

/**
 * Shows `text` with a lock at the bottom of the window for three seconds; a notice still shown
 * goes first. `env` gives the document and the timers (the page's own by default).
 */
export function showLoginToast(text, env = {}) {
  const doc = env.doc ?? globalThis.document;
  const later = env.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const nextFrame = env.requestAnimationFrame ?? ((fn) => globalThis.requestAnimationFrame(fn));
  doc.getElementById('login-toast')?.remove();
  const toast = doc.createElement('div');
  toast.id = 'login-toast';
  toast.className = 'login-toast';
  const icon = doc.createElement('span');
  icon.className = 'material-symbols-outlined';
  icon.textContent = 'lock';
  const message = doc.createElement('span');
  message.textContent = text;
  toast.append(icon, message);
  doc.body.append(toast);
  // Added a frame later, so the fade-in runs from the hidden state.
  nextFrame(() => toast.classList.add('show'));
  later(() => {
    toast.classList.remove('show');
    later(() => toast.remove(), FADE_MS);
  }, SHOWN_MS);
  return toast;
}
