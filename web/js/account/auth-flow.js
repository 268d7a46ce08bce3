// Signing in and out on the page, over the parts it is handed (`env`), so node's tests can run
// it over fakes:
//   env.invoke(command, args), env.doc, env.win (focus), env.setTimeout, env.clearTimeout,
//   env.serverUrl, env.store { authToken, authUser, setAuthToken, setAuthUser, setChatHistory },
//   env.hooks { addChatMessage(persona, text), setAiButtonsDisabled(off), updateExercisesUI(),
//     loadProfile(), closeSharedSocket(), resetActivity(), openProfileSettings(), startChatGeneration() },
//   env.supportsColor(text).
// The token and the record are never logged.
import {
  DEFAULT_COLOR, authPathFor, authRecordText, avatarImageUrl, isSignedIn, readAuthRecord, safeColor, signInOutcome,
} from './auth-rules.js';
import { iconClass } from '../core/icons.js';
import { readAhead } from '../shell/read-ahead.js';

const el = (env, id) => env.doc.getElementById(id);
const show = (node, on) => node?.classList.toggle('hidden', !on);

function say(env, persona, text) {
  try {
    env.hooks.addChatMessage(persona, text);
  } catch (e) {
    console.warn('addChatMessage failed:', e);
  }
}

function callHook(env, name, ...args) {
  try {
    const r = env.hooks[name]?.(...args);
    if (r && typeof r.then === 'function') r.then(undefined, (e) => console.warn(`${name} failed:`, e));
  } catch (e) {
    console.warn(`${name} failed:`, e);
  }
}

// ---- The record

export async function saveAuthState(env) {
  try {
    const path = authPathFor(await env.invoke('get_settings_path'));
    if (!path) throw new Error('no settings path');
    const clear = env.store.authToken;
    const token = clear ? await env.invoke('protect_token', { token: clear }) : null;
    const user = env.store.authUser ?? {};
    await env.invoke('write_file', { path, content: authRecordText({ token, email: user.email, name: user.name }) });
  } catch (e) {
    console.error('Failed to save auth state:', e);
  }
}

/**
 * Begins reading the sign-in record at once, for the start-up step that comes later: answers
 * the `invoke` that step is to use (see readAhead).
 */
export function readAuthAhead(invoke) {
  return readAhead(invoke, async (ask) => {
    const path = authPathFor(await ask('get_settings_path'));
    if (path) await ask('read_file', { path });
  });
}

export async function loadAuthState(env) {
  let record;
  try {
    const path = authPathFor(await env.invoke('get_settings_path'));
    if (!path) return;
    record = readAuthRecord(await env.invoke('read_file', { path }));
    if (!record) return;
    const token = await env.invoke('unprotect_token', { token: record.token });
    if (typeof token !== 'string' || token === '') return;
    env.store.setAuthToken(token);
    env.store.setAuthUser({ email: record.email, name: record.name });
  } catch {
    return; // no record, or one that does not open here: signed out
  }
  // Whatever form it was read in, the token is stored protected from now on.
  await saveAuthState(env);
}

// ---- What the page shows

const FALLBACK_ICON = '/icons/account.svg';

function fallbackImage(env, className) {
  const img = env.doc.createElement('img');
  img.className = className;
  img.src = FALLBACK_ICON;
  img.alt = '';
  return img;
}

export function updateAuthUI(env) {
  const signedIn = isSignedIn(env.store.authToken, env.store.authUser);
  show(el(env, 'user-dropdown-loggedin'), signedIn);
  show(el(env, 'btn-edit-profile'), signedIn);
  show(el(env, 'btn-signout-activity'), signedIn);
  show(el(env, 'user-dropdown-guest'), !signedIn);
  show(el(env, 'btn-login-from-dropdown'), !signedIn);
  if (signedIn) {
    show(el(env, 'auth-area'), false);
    const name = el(env, 'user-name-activity');
    if (name) name.textContent = env.store.authUser.name || 'ユーザー';
    const email = el(env, 'user-email-activity');
    if (email) email.textContent = env.store.authUser.email;
    callHook(env, 'setAiButtonsDisabled', false);
    callHook(env, 'updateExercisesUI');
    callHook(env, 'loadProfile');
  } else {
    show(el(env, 'auth-area'), true);
    show(el(env, 'auth-login'), true);
    for (const id of ['btn-code-explain', 'btn-code-check', 'btn-ai-send']) {
      const b = el(env, id);
      if (b) b.disabled = true;
    }
    el(env, 'user-avatar-btn')?.replaceChildren(fallbackImage(env, 'codicon-svg user-avatar-fallback'));
    el(env, 'user-avatar-dropdown')?.replaceChildren(fallbackImage(env, 'codicon-svg dropdown-icon'));
    callHook(env, 'updateExercisesUI');
  }
  show(el(env, 'profile-edit-area'), signedIn);
  show(el(env, 'profile-login-required'), !signedIn);
}

function presetDisc(env, className, icon, color, size) {
  const disc = env.doc.createElement('span');
  disc.className = className;
  // backgroundColor, never background: a colour value cannot fetch anything.
  disc.style.backgroundColor = safeColor(color, env.supportsColor);
  const glyph = env.doc.createElement('span');
  glyph.className = iconClass(icon);
  if (size) glyph.style.fontSize = size;
  glyph.textContent = icon;
  disc.append(glyph);
  return disc;
}

export function updateUserAvatar(env, profile) {
  if (!profile) return;
  const button = el(env, 'user-avatar-btn');
  const dropdown = el(env, 'user-avatar-dropdown');
  const picture = profile.avatarUrl ? avatarImageUrl(profile.avatarUrl, env.serverUrl) : null;
  if (picture) {
    for (const box of [button, dropdown]) {
      if (!box) continue;
      const img = env.doc.createElement('img');
      img.className = 'user-avatar-img';
      img.referrerPolicy = 'no-referrer';
      img.alt = '';
      img.src = picture;
      box.replaceChildren(img);
    }
  } else if (profile.icon || profile.avatarUrl) {
    // A picture address that could lead elsewhere shows as if there were no picture.
    const icon = profile.icon || 'face';
    const color = profile.color || DEFAULT_COLOR;
    button?.replaceChildren(presetDisc(env, 'user-avatar-preset', icon, color, '18px'));
    dropdown?.replaceChildren(presetDisc(env, 'user-avatar-preset-dropdown', icon, color, '22px'));
  }
  if (typeof profile.nickname === 'string' && profile.nickname !== '') {
    const name = el(env, 'user-name-activity');
    if (name) name.textContent = profile.nickname;
  }
}

// ---- The user menu

export function initUserDropdown(env) {
  const menu = el(env, 'user-dropdown-activity');
  const button = el(env, 'btn-user-menu-activity');
  if (!menu || !button) return;
  const hide = () => menu.classList.add('hidden');
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    menu.classList.toggle('hidden');
  });
  el(env, 'btn-edit-profile')?.addEventListener('click', () => {
    hide();
    callHook(env, 'openProfileSettings');
  });
  el(env, 'btn-login-from-dropdown')?.addEventListener('click', () => {
    hide();
    signInWithGoogle(env);
  });
  el(env, 'btn-signout-activity')?.addEventListener('click', () => {
    hide();
    signOut(env);
  });
  env.doc.addEventListener('click', (e) => {
    if (menu.contains(e.target) || button.contains(e.target)) return;
    hide();
  });
}

// ---- Signing in and out

/** Shows the consent dialog; answers true for "同意して利用する". */
export function showConsentDialog(env) {
  const modal = el(env, 'consent-modal');
  const agree = el(env, 'btn-consent-agree');
  const disagree = el(env, 'btn-consent-disagree');
  if (!modal || !agree || !disagree) return Promise.resolve(false);
  modal.classList.remove('hidden');
  return new Promise((resolve) => {
    const answer = (yes) => () => {
      modal.classList.add('hidden');
      agree.removeEventListener('click', onAgree);
      disagree.removeEventListener('click', onDisagree);
      resolve(yes);
    };
    const onAgree = answer(true);
    const onDisagree = answer(false);
    agree.addEventListener('click', onAgree);
    disagree.addEventListener('click', onDisagree);
  });
}

// The button's own content (the Google mark and its text), kept to put back.
const buttonContent = new WeakMap();

export function resetSignInButton(env) {
  const b = el(env, 'btn-google-signin');
  if (!b) return;
  b.disabled = false;
  const kept = buttonContent.get(b);
  if (kept) b.replaceChildren(...kept.map((n) => n.cloneNode(true)));
}

export async function signInWithGoogle(env) {
  if (!(await showConsentDialog(env))) return;
  const b = el(env, 'btn-google-signin');
  if (b) {
    if (!buttonContent.has(b)) buttonContent.set(b, [...b.childNodes].map((n) => n.cloneNode(true)));
    b.disabled = true;
    b.textContent = 'ログイン中...';
  }
  // Back from the browser while the sign-in still waits: the button is given back after 2 s.
  let waiting = true;
  let timer = null;
  const onFocus = () => {
    if (timer !== null) env.clearTimeout(timer);
    timer = env.setTimeout(() => {
      timer = null;
      if (waiting) resetSignInButton(env);
    }, 2000);
  };
  env.win?.addEventListener('focus', onFocus);
  try {
    const result = await env.invoke('start_google_auth', { serverUrl: env.serverUrl });
    const outcome = signInOutcome(result);
    if (outcome.token) {
      env.store.setAuthToken(outcome.token);
      env.store.setAuthUser(outcome.user);
      await saveAuthState(env);
      updateAuthUI(env);
      say(env, 'vermole', 'AIアシスタントが使えるようになったよ！');
    } else {
      say(env, 'tolvin', `ログインに失敗したよ: ${outcome.failure}`);
    }
  } catch (e) {
    console.error('Sign in error:', e);
    say(env, 'tolvin', `エラーが発生したよ: ${e}`);
  } finally {
    waiting = false;
    env.win?.removeEventListener('focus', onFocus);
    if (timer !== null) env.clearTimeout(timer);
    resetSignInButton(env);
  }
}

function farewell(env) {
  const list = el(env, 'ai-chat-messages');
  if (!list) return;
  const message = env.doc.createElement('div');
  message.className = 'chat-message vermole';
  const img = env.doc.createElement('img');
  img.className = 'chat-avatar-img';
  img.src = '/vermole/vermole-normal.png';
  img.alt = 'ぺるも君';
  const content = env.doc.createElement('div');
  content.className = 'chat-content';
  const text = env.doc.createElement('div');
  text.className = 'chat-text';
  text.textContent = 'ログアウトしたよ。またログインしてね！';
  content.append(text);
  message.append(img, content);
  callHook(env, 'startChatGeneration');
  list.replaceChildren(message);
}

export async function signOut(env) {
  env.store.setAuthToken(null);
  env.store.setAuthUser({ email: null, name: null });
  env.store.setChatHistory([]);
  callHook(env, 'closeSharedSocket');
  callHook(env, 'resetActivity');
  await saveAuthState(env);
  updateAuthUI(env);
  farewell(env);
}

export async function handleTokenExpired(env) {
  if (!env.store.authToken) return;
  env.store.setAuthToken(null);
  env.store.setAuthUser({ email: null, name: null });
  callHook(env, 'closeSharedSocket');
  callHook(env, 'resetActivity');
  await saveAuthState(env);
  updateAuthUI(env);
  say(env, 'tolvin', 'ログインの有効期限が切れました。もう一度ログインしてくださいね。');
  if (el(env, 'ai-sidebar')?.classList.contains('collapsed')) el(env, 'btn-toggle-ai')?.click();
}
