// The ranking dialog: every learner by points, overall or per course, the learner's own row
// always in sight. The order and the rows come from stats-rules.js; this module owns the
// dialog's markup. Names, icon names and picture paths from the backend go in as text or as
// a checked address, colours only as colour values.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { DEFAULT_COLOR, avatarImageUrl, safeColor } from '../account/auth-rules.js';
import { backendGet, notGotText } from './backend-get.js';
import { iconClass } from '../core/icons.js';
import { showLoginToast } from './login-toast.js';
import { OVERALL, medalFor, rankingView, selectedTab } from './stats-rules.js';

export const RANKING_TAB_KEY = 'vermole_ranking_tab';

/**
 * The dialog over the parts it is handed (`env`): doc, invoke, serverUrl,
 * store { authToken }, storage (getItem, setItem), supportsColor(text), toast(text).
 */
export function createRanking(env) {
  const el = (id) => env.doc.getElementById(id);
  let reply = null;
  let loads = 0;

  function message(text) {
    const line = env.doc.createElement('div');
    line.className = 'ranking-loading';
    line.textContent = text;
    el('ranking-list')?.replaceChildren(line);
  }

  function storedTab() {
    try {
      return env.storage?.getItem(RANKING_TAB_KEY) ?? null;
    } catch {
      return null;
    }
  }

  function storeTab(id) {
    try {
      env.storage?.setItem(RANKING_TAB_KEY, id);
    } catch (e) {
      console.warn('Failed to keep the ranking tab:', e);
    }
  }

  function avatar(entry) {
    const box = env.doc.createElement('span');
    box.className = 'ranking-avatar';
    box.style.backgroundColor = safeColor(entry.color || DEFAULT_COLOR, env.supportsColor);
    const picture = entry.avatarUrl ? avatarImageUrl(entry.avatarUrl, env.serverUrl) : null;
    if (picture) {
      const img = env.doc.createElement('img');
      img.className = 'ranking-avatar-img';
      img.referrerPolicy = 'no-referrer';
      img.alt = '';
      img.src = picture;
      box.append(img);
    } else {
      const glyph = env.doc.createElement('span');
      glyph.textContent = typeof entry.icon === 'string' && entry.icon !== '' ? entry.icon : 'face';
      glyph.className = iconClass(glyph.textContent);
      box.append(glyph);
    }
    return box;
  }

  function row({ entry, score, place }, own) {
    const item = env.doc.createElement('div');
    item.className = 'ranking-item';
    if (place <= 3) item.classList.add(`rank-${place}`);
    if (own) item.classList.add('ranking-me');
    const rank = env.doc.createElement('span');
    rank.className = 'ranking-rank';
    const medal = medalFor(place);
    if (medal) {
      const glyph = env.doc.createElement('span');
      glyph.className = 'material-symbols-outlined ranking-medal';
      glyph.textContent = medal;
      rank.append(glyph);
    } else {
      rank.textContent = String(place);
    }
    const name = env.doc.createElement('span');
    name.className = 'ranking-name';
    name.textContent = entry.name == null ? '' : String(entry.name);
    const points = env.doc.createElement('span');
    points.className = 'ranking-score';
    points.textContent = `${score}pt`;
    item.append(rank, avatar(entry), name, points);
    return item;
  }

  function renderList(tab) {
    const list = el('ranking-list');
    if (!list) return;
    const users = Array.isArray(reply?.users) ? reply.users : [];
    if (users.length === 0) {
      message('まだデータがありません');
      return;
    }
    const { rows, tail, me } = rankingView(users, tab);
    const items = rows.map((r) => row(r, r === me));
    if (tail) {
      const separator = env.doc.createElement('div');
      separator.className = 'ranking-separator';
      separator.textContent = '...';
      items.push(separator, row(tail, true));
    }
    list.replaceChildren(...items);
  }

  function renderTabs(selected) {
    const bar = el('ranking-tabs');
    if (!bar) return;
    const courses = (Array.isArray(reply?.courses) ? reply.courses : []).filter((c) => c && typeof c.id === 'string');
    const tabs = [{ id: OVERALL, title: '総合' }, ...courses.map((c) => ({ id: c.id, title: c.title == null ? c.id : String(c.title) }))];
    bar.replaceChildren(...tabs.map(({ id, title }) => {
      const button = env.doc.createElement('button');
      button.className = 'ranking-tab';
      button.classList.toggle('active', id === selected);
      button.dataset.ranking = id;
      button.textContent = title;
      button.addEventListener('click', () => {
        for (const b of bar.querySelectorAll('.ranking-tab')) b.classList.toggle('active', b === button);
        storeTab(id);
        renderList(id);
      });
      return button;
    }));
  }

  async function loadRanking() {
    const load = ++loads;
    message('読み込み中...');
    const got = await backendGet({ invoke: env.invoke, serverUrl: env.serverUrl, token: env.store.authToken }, '/api/ranking');
    // A reply to an earlier opening never draws over a later one.
    if (load !== loads) return;
    if (got.ok) {
      reply = got.data;
      const tab = selectedTab(reply.courses, storedTab());
      renderTabs(tab);
      renderList(tab);
    } else {
      message(notGotText(got, '取得に失敗しました'));
    }
  }

  function openRanking() {
    if (!env.store.authToken) {
      env.toast('ランキングを見るにはログインが必要です');
      return Promise.resolve();
    }
    el('ranking-modal')?.classList.remove('hidden');
    return loadRanking();
  }

  function closeRanking() {
    el('ranking-modal')?.classList.add('hidden');
  }

  function bind() {
    for (const id of ['btn-open-ranking', 'btn-show-ranking']) el(id)?.addEventListener('click', () => { openRanking(); });
    el('btn-close-ranking')?.addEventListener('click', closeRanking);
    const modal = el('ranking-modal');
    modal?.addEventListener('click', (event) => {
      if (event.target === modal) closeRanking();
    });
  }

  return { openRanking, closeRanking, loadRanking, renderTabs, renderList, bind };
}

let ranking = null;

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Binds the ranking dialog's openers and its close buttons. */
export function initRanking() {
  ranking = createRanking({
    get doc() { return document; },
    invoke,
    serverUrl: store.AI_SERVER_URL,
    store,
    storage: pageStorage(),
    supportsColor: (c) => globalThis.CSS?.supports?.('color', c) === true,
    toast: (text) => showLoginToast(text),
  });
  ranking.bind();
}

/** Opens the ranking (a signed-in learner only) and loads it. */
export function openRanking() {
  return ranking?.openRanking();
}
