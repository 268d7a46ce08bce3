// The rules of the sign-in record and of what the backend may put into the user menu, without
// the DOM: the record's text form, the one signed-in test, and the checks on a profile's picture
// address and colour.

export const DEFAULT_COLOR = '#5c6bc0';

/** Signed in: a token and a non-empty e-mail, the one test every part of the page uses. */
export function isSignedIn(token, user) {
  return typeof token === 'string' && token !== '' && typeof user?.email === 'string' && user.email !== '';
}

/** The path of auth.json: beside settings.json. */
export function authPathFor(settingsPath) {
  const text = String(settingsPath);
  return text.endsWith('settings.json') ? `${text.slice(0, -'settings.json'.length)}auth.json` : null;
}

/** The compact record, keys in the order token, email, name; absent values null. */
export function authRecordText({ token = null, email = null, name = null } = {}) {
  return JSON.stringify({ token: token ?? null, email: email ?? null, name: name ?? null });
}

/**
 * A stored record worth a sign-in: { token, email, name } with a non-empty token and e-mail,
 * else null (missing, damaged or signed out alike).
 */
export function readAuthRecord(text) {
  let r;
  try {
    r = JSON.parse(text);
  } catch {
    return null;
  }
  if (!r || typeof r !== 'object' || Array.isArray(r)) return null;
  if (typeof r.token !== 'string' || r.token === '') return null;
  if (typeof r.email !== 'string' || r.email === '') return null;
  return { token: r.token, email: r.email, name: typeof r.name === 'string' ? r.name : null };
}

export const MISSING_EMAIL = 'メールアドレスが届きませんでした';

/**
 * What a sign-in result gives: { token, user } for a token and a non-empty e-mail, else
 * { failure } with the text to show after "ログインに失敗したよ: ".
 */
export function signInOutcome(result) {
  const token = result?.success === true && typeof result.token === 'string' && result.token !== '' ? result.token : null;
  const email = typeof result?.user_email === 'string' ? result.user_email : '';
  if (token && email) {
    return { token, user: { email, name: typeof result.user_name === 'string' ? result.user_name : null } };
  }
  // Without an e-mail there is no user to sign in; the learner is told what was missing.
  if (token) return { failure: MISSING_EMAIL };
  return { failure: typeof result?.error === 'string' && result.error !== '' ? result.error : '不明なエラー' };
}

// C0 controls and DEL: a URL parser drops or mends some of them, which would let a value
// change what it points at.
const CONTROL = /[\u0000-\u001f\u007f]/;

/**
 * The address of a profile picture: a path on the backend itself ("/avatars/a.png"), resolved
 * against `serverUrl`; null for anything that could lead elsewhere.
 */
export function avatarImageUrl(avatarUrl, serverUrl) {
  if (typeof avatarUrl !== 'string' || !avatarUrl.startsWith('/') || avatarUrl.startsWith('//')) return null;
  if (avatarUrl.includes('\\') || CONTROL.test(avatarUrl)) return null;
  try {
    const base = new URL(`${serverUrl}/`);
    const url = new URL(avatarUrl, base);
    return url.origin === base.origin ? url.href : null;
  } catch {
    return null;
  }
}

/** A backend colour that is a colour and nothing more, else the default. */
export function safeColor(color, supports) {
  return typeof color === 'string' && color !== '' && supports(color) ? color : DEFAULT_COLOR;
}
