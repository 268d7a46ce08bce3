// The browser history in the page's local storage: newest first, at most 20 addresses.
import { parseHistory, recordInHistory, withoutEntry } from './browser-rules.js';

export const HISTORY_KEY = 'vermole-browser-history';

const storageOf = (storage) => storage ?? globalThis.localStorage;

/** The stored list; [] when there is none or its text is not valid JSON. */
export function getBrowserHistory(storage) {
  try {
    return parseHistory(storageOf(storage).getItem(HISTORY_KEY));
  } catch {
    return [];
  }
}

/**
 * Records an address, first in the list, with its title or else its host name. Answers false
 * when nothing was recorded: an address that cannot be parsed, without a title. A record that
 * would change nothing but the time is not written.
 */
export function addBrowserHistory(url, title, storage) {
  const store = storageOf(storage);
  const next = recordInHistory(getBrowserHistory(store), url, title, Date.now());
  if (!next) return false;
  if (next.unchanged) return true;
  try {
    store.setItem(HISTORY_KEY, JSON.stringify(next.list));
  } catch (e) {
    console.warn('Failed to save browser history:', e);
  }
  return true;
}

/** Removes an address from the stored history. */
export function removeBrowserHistory(url, storage) {
  const store = storageOf(storage);
  try {
    store.setItem(HISTORY_KEY, JSON.stringify(withoutEntry(getBrowserHistory(store), url)));
  } catch (e) {
    console.warn('Failed to save browser history:', e);
  }
}
