// The built-in browser's rules without the page: which addresses may load into a frame, the
// history list, the dialog's result, the pane an open request goes to, a tab's own back and
// forward list, the back and forward menus, and which frame messages mean something.

export const MAX_BROWSER_HISTORY = 20;
export const MAX_HISTORY_MENU_ITEMS = 15;
export const BROWSER_KEY_PREFIX = 'browser:';

/**
 * True only for an absolute http or https address. Everything else (a relative text, which
 * would load one of the app's own pages inside the frame, javascript:, the app's scheme) never
 * reaches a frame.
 */
export function isWebAddress(url) {
  if (typeof url !== 'string' || url === '') return false;
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname !== '';
}

/** The host name of an absolute address ("" when it has none), or null when it cannot be parsed. */
export function hostOf(url) {
  try {
    return new URL(url).hostname;
  } catch {
    return null;
  }
}

/** The stored history text as a list: [] for a missing or unreadable text or anything not a list. */
export function parseHistory(text) {
  if (typeof text !== 'string') return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((e) => e && typeof e === 'object' && typeof e.url === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * The history after recording `url`: its earlier entry dropped, the new one first, at most 20.
 * Without a title the host name serves, so an address that cannot be parsed gives null
 * (nothing is recorded). `unchanged` is true when the list would read as before but for the
 * time, so the caller may skip the write.
 */
export function recordInHistory(list, url, title, now) {
  let name = typeof title === 'string' && title !== '' ? title : null;
  if (name === null) {
    const host = hostOf(url);
    if (host === null) return null;
    name = host;
  }
  const head = list[0];
  const unchanged = Boolean(head && head.url === url && head.title === name);
  const rest = list.filter((e) => e.url !== url);
  return { list: [{ url, title: name, timestamp: now }, ...rest].slice(0, MAX_BROWSER_HISTORY), unchanged };
}

/** The history without the entry of `url`. */
export function withoutEntry(list, url) {
  return list.filter((e) => e.url !== url);
}

/**
 * What the browser dialog answers for the URL field's text and the chosen pane: null for an
 * empty field or a bare "https://", else the address (with "https://" put before a text that
 * names no http or https scheme) and the pane.
 */
export function dialogResult(text, pane) {
  const typed = String(text ?? '').trim();
  if (typed === '' || typed === 'https://') return null;
  return { url: addressFromTyped(typed), pane: Number(pane) === 1 ? 1 : 2 };
}

/** A typed address: kept when it begins with an http or https scheme, else "https://" before it. */
export function addressFromTyped(typed) {
  return /^https?:\/\//i.test(typed) ? typed : `https://${typed}`;
}

/**
 * The pane an open request goes to: the right pane when it is active and shows a browser tab,
 * else the first pane that shows one, else the left.
 */
export function choosePane({ activeEditor, browser1, browser2 }) {
  if (activeEditor === 2 && browser2) return 2;
  if (browser1) return 1;
  if (browser2) return 2;
  return 1;
}

/** A tab's back and forward list at its first display. */
export function startNavigation(url) {
  return { navHistory: [url], navIndex: 0 };
}

/** The list after visiting `url`: later entries dropped, the address appended and current. */
export function navigateTo({ navHistory, navIndex }, url) {
  const kept = navHistory.slice(0, navIndex + 1);
  kept.push(url);
  return { navHistory: kept, navIndex: kept.length - 1 };
}

/** The list at position `index`, or null when there is no such position. */
export function goToIndex({ navHistory }, index) {
  if (!Number.isInteger(index) || index < 0 || index >= navHistory.length) return null;
  return { navHistory, navIndex: index };
}

/** A frame's report of where it is now: a new step unless it is exactly the current entry. */
export function reportedNavigation(state, url) {
  return state.navHistory[state.navIndex] === url ? null : navigateTo(state, url);
}

/** Whether back and forward can be used. */
export function navButtons({ navHistory, navIndex }) {
  return { back: navIndex > 0, forward: navIndex < navHistory.length - 1 };
}

/** A history menu entry's text: the host followed by the path, or the whole address. */
export function menuLabel(url) {
  try {
    const u = new URL(url);
    if (!u.host) return url;
    return u.host + u.pathname;
  } catch {
    return url;
  }
}

/** The entries of the back ("back") or forward menu, nearest first, at most 15. */
export function menuItems({ navHistory, navIndex }, direction) {
  const items = [];
  if (direction === 'back') {
    for (let i = navIndex - 1; i >= 0; i -= 1) items.push(i);
  } else {
    for (let i = navIndex + 1; i < navHistory.length; i += 1) items.push(i);
  }
  return items.slice(0, MAX_HISTORY_MENU_ITEMS).map((index) => ({
    index, text: menuLabel(navHistory[index]), title: navHistory[index],
  }));
}

/**
 * Where a menu of `size` goes below (or, when there is no room, above) a button's `rect` in a
 * window of `view` size.
 */
export function menuPosition(rect, size, view) {
  let left = rect.left;
  let top = rect.bottom + 2;
  if (left + size.width > view.width) left = view.width - size.width - 4;
  if (top + size.height > view.height) top = rect.top - size.height - 2;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

/**
 * What a frame's message asks, after the page knows it came from a browser frame: an open
 * request, a navigation report or a title report, each only with an http or https address;
 * null for anything else.
 */
export function frameMessageAction(data) {
  if (!data || typeof data !== 'object' || typeof data.type !== 'string') return null;
  const { type, url, title } = data;
  if (!isWebAddress(url)) return null;
  if (type === '__vermole_open_url') return { kind: 'open', url };
  if (type === '__vermole_navigation') return { kind: 'navigation', url };
  if (type === '__vermole_page_title') {
    return typeof title === 'string' && title !== '' ? { kind: 'title', url, title } : null;
  }
  return null;
}

