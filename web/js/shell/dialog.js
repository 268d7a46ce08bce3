// Native dialogs: file, files and folder pickers, the save dialog and questions. Each answers
// when the user closes it; a cancelled picker answers null.
import { shellCall } from '../bridge.js';

/**
 * options: { title, multiple, directory, defaultPath, filters: [{ name, extensions: ['csv'] }] }.
 * Answers the chosen path, a list of paths with `multiple`, or null.
 */
export function open(options = {}) {
  return shellCall('dialog', 'open', options);
}

/** options: { title, defaultPath, filters }. Answers the chosen path or null. */
export function save(options = {}) {
  return shellCall('dialog', 'save', options);
}

/** A message with one OK button; answers once it is closed. options: { title, kind }. */
export async function message(text, options = {}) {
  await shellCall('dialog', 'message', { message: String(text), buttons: 'Ok', ...options });
}

/** A yes/no question; answers true for yes. options: { title, kind }. */
export function ask(text, options = {}) {
  return shellCall('dialog', 'message', { message: String(text), buttons: 'YesNo', ...options });
}

/** An OK/cancel question; answers true for OK. options: { title, kind }. */
export function confirm(text, options = {}) {
  return shellCall('dialog', 'message', { message: String(text), buttons: 'OkCancel', ...options });
}
