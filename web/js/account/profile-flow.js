// The user's profile in the settings dialog's profile tab, over the parts it is handed (`env`):
//   env.invoke, env.doc, env.serverUrl, env.store { authToken }, env.setTimeout,
//   env.clearTimeout, env.supportsColor(text), env.updateUserAvatar(profile),
//   env.readAsDataUrl(file).
// Every change is saved to the backend at once. Names, icons and colours from the backend are
// set as text, attributes or colour values, never as markup.
import { DEFAULT_COLOR, avatarImageUrl, safeColor } from './auth-rules.js';
import { iconClass } from '../core/icons.js';
import { isComposingKey } from '../core/keys.js';
import { readReplyObject, unreadableFailure } from '../backend-reply.js';

export const AVATAR_LIMIT = 500 * 1024;
const defaults = () => ({ nickname: '', icon: 'face', color: DEFAULT_COLOR, avatarUrl: null });
const texts = (list) => (Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []);

// A call that failed: a reply that came but could not be read says so; otherwise none came.
const notAnsweredText = (e) => unreadableFailure(e)?.message ?? 'サーバーに接続できません';

/** A backend profile over the defaults, so no missing field ever shows as "undefined". */
export function mergeProfile(p) {
  const d = defaults();
  if (!p || typeof p !== 'object') return d;
  return {
    nickname: typeof p.nickname === 'string' ? p.nickname : d.nickname,
    icon: typeof p.icon === 'string' && p.icon !== '' ? p.icon : d.icon,
    color: typeof p.color === 'string' && p.color !== '' ? p.color : d.color,
    avatarUrl: typeof p.avatarUrl === 'string' && p.avatarUrl !== '' ? p.avatarUrl : null,
  };
}

export function createProfile(env) {
  const state = { profile: defaults(), icons: [], colors: [] };
  let statusTimer = null;
  const el = (id) => env.doc.getElementById(id);

  // One timer for the status text: whatever changes the text stops it, so an error shown after
  // a success stays.
  function setStatus(text, fades = false) {
    if (statusTimer !== null) env.clearTimeout(statusTimer);
    statusTimer = null;
    const status = el('profile-save-status');
    if (status) status.textContent = text;
    if (fades) {
      statusTimer = env.setTimeout(() => {
        statusTimer = null;
        if (status) status.textContent = '';
      }, 2000);
    }
  }

  function request(method, path, body) {
    return env.invoke('http_request', {
      url: `${env.serverUrl}${path}`,
      method,
      headers: { Authorization: `Bearer ${env.store.authToken}`, 'Content-Type': 'application/json' },
      body: body === undefined ? null : JSON.stringify(body),
    });
  }

  function glyph(name, size) {
    const g = env.doc.createElement('span');
    g.className = iconClass(name);
    if (size) g.style.fontSize = size;
    g.textContent = name;
    return g;
  }

  function renderProfilePreview() {
    const { profile } = state;
    const disc = el('profile-preview-avatar');
    if (disc) {
      const picture = avatarImageUrl(profile.avatarUrl, env.serverUrl);
      if (picture) {
        disc.style.backgroundColor = 'transparent';
        const img = env.doc.createElement('img');
        img.className = 'profile-avatar-img';
        img.referrerPolicy = 'no-referrer';
        img.alt = '';
        img.src = picture;
        disc.replaceChildren(img);
      } else {
        disc.style.backgroundColor = safeColor(profile.color, env.supportsColor);
        disc.replaceChildren(glyph(profile.icon));
      }
    }
    const name = el('profile-preview-name');
    if (name) name.textContent = profile.nickname || '名無し';
    el('btn-remove-avatar')?.classList.toggle('hidden', !profile.avatarUrl);
  }

  function pick(grid, button, apply) {
    for (const b of grid.children) b.classList.remove('selected');
    button.classList.add('selected');
    apply();
    renderProfilePreview();
    saveProfile();
  }

  function renderIconGrid() {
    const grid = el('profile-icon-grid');
    if (!grid) return;
    grid.replaceChildren(...state.icons.map((icon) => {
      const b = env.doc.createElement('button');
      b.className = 'profile-icon-btn';
      b.classList.toggle('selected', icon === state.profile.icon);
      b.dataset.icon = icon;
      b.title = icon;
      b.append(glyph(icon));
      b.addEventListener('click', () => pick(grid, b, () => { state.profile.icon = b.dataset.icon; }));
      return b;
    }));
  }

  function renderColorGrid() {
    const grid = el('profile-color-grid');
    if (!grid) return;
    grid.replaceChildren(...state.colors.map((color) => {
      const b = env.doc.createElement('button');
      b.className = 'profile-color-btn';
      b.classList.toggle('selected', color === state.profile.color);
      b.dataset.color = color;
      b.title = color;
      const swatch = env.doc.createElement('span');
      swatch.className = 'profile-color-swatch';
      swatch.style.backgroundColor = safeColor(color, env.supportsColor);
      b.append(swatch);
      b.addEventListener('click', () => pick(grid, b, () => { state.profile.color = b.dataset.color; }));
      return b;
    }));
  }

  function renderAll() {
    renderIconGrid();
    renderColorGrid();
    renderProfilePreview();
  }

  function shown() {
    renderProfilePreview();
    env.updateUserAvatar(state.profile);
  }

  async function loadProfile() {
    if (!env.store.authToken) return;
    try {
      const r = await request('GET', '/api/profile');
      if (r.status !== 200) return;
      const body = JSON.parse(r.body);
      if (body?.profile) state.profile = mergeProfile(body.profile);
      state.icons = texts(body?.icons);
      state.colors = texts(body?.colors);
      const field = el('setting-nickname');
      if (field) field.value = state.profile.nickname;
      renderAll();
      env.updateUserAvatar(state.profile);
    } catch (e) {
      console.error('Failed to load profile:', e);
    }
  }

  async function saveProfile() {
    if (!env.store.authToken) return;
    const nickname = (el('setting-nickname')?.value ?? '').trim();
    try {
      const r = await request('PUT', '/api/profile', { nickname, icon: state.profile.icon, color: state.profile.color });
      if (r.status === 200) {
        state.profile.nickname = nickname;
        shown();
        setStatus('保存しました', true);
      } else {
        const { error } = readReplyObject(r.body);
        setStatus(typeof error === 'string' && error !== '' ? error : '保存に失敗しました');
      }
    } catch (e) {
      console.error('Failed to save profile:', e);
      setStatus(notAnsweredText(e));
    }
  }

  async function uploadAvatar(file) {
    if (file.size > AVATAR_LIMIT) {
      setStatus('画像サイズは500KB以内にしてください');
      return;
    }
    try {
      const image = await env.readAsDataUrl(file);
      const r = await request('POST', '/api/profile/avatar', { image });
      const body = readReplyObject(r.body);
      if (r.status === 200) {
        state.profile.avatarUrl = typeof body?.avatarUrl === 'string' ? body.avatarUrl : null;
        shown();
        setStatus('アバターを更新しました', true);
      } else {
        setStatus(typeof body?.error === 'string' && body.error !== '' ? body.error : 'アップロードに失敗しました');
      }
    } catch (e) {
      console.error('Avatar upload error:', e);
      setStatus(notAnsweredText(e));
    }
  }

  async function removeAvatar() {
    try {
      const r = await request('DELETE', '/api/profile/avatar');
      if (r.status !== 200) return;
      state.profile.avatarUrl = null;
      shown();
      setStatus('アバターを削除しました', true);
    } catch (e) {
      console.error('Avatar remove error:', e);
      setStatus(notAnsweredText(e));
    }
  }

  async function resetProfile() {
    const hadPicture = Boolean(state.profile.avatarUrl);
    state.profile = { ...defaults(), avatarUrl: state.profile.avatarUrl };
    const field = el('setting-nickname');
    if (field) field.value = '';
    renderAll();
    if (hadPicture) await removeAvatar();
    await saveProfile();
  }

  function initProfile() {
    const field = el('setting-nickname');
    field?.addEventListener('blur', () => saveProfile());
    field?.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || isComposingKey(e)) return;
      e.preventDefault();
      field.blur();
    });
    el('btn-reset-profile')?.addEventListener('click', () => resetProfile());
    const chooser = el('avatar-file-input');
    el('btn-upload-avatar')?.addEventListener('click', () => chooser?.click());
    chooser?.addEventListener('change', () => {
      const file = chooser.files?.[0];
      if (file) uploadAvatar(file);
      chooser.value = '';
    });
    el('btn-remove-avatar')?.addEventListener('click', () => removeAvatar());
  }

  return { state, loadProfile, saveProfile, initProfile, uploadAvatar, removeAvatar, resetProfile, renderProfilePreview };
}
