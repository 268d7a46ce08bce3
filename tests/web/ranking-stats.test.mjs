// The ranking and statistics dialogs over the real markup, a fake backend behind http_request,
// a Chart stand-in that records what it is asked to draw, and stubbed save dialog and writes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { createRanking, RANKING_TAB_KEY } from '../../web/js/courses/ranking.js';
import { createStats } from '../../web/js/courses/stats.js';
import { showLoginToast } from '../../web/js/courses/login-toast.js';
import { jsonWords } from './fixtures/json-words.mjs';

const html = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/index.html'), 'utf8');
const SERVER = 'http://127.0.0.1:4000';
const settle = () => new Promise((r) => setImmediate(r));

/**
 * A backend: `routes` maps "/path?query" (or "/path") to { status, body } or to a function of
 * the request; a reply may be held back by answering a promise.
 */
function backend(routes) {
  const sent = [];
  async function invoke(cmd, args) {
    if (cmd === 'write_file') return backend.writeFile(args);
    assert.equal(cmd, 'http_request');
    sent.push(args);
    assert.deepEqual([args.method, args.headers, args.body], ['GET', { Authorization: 'Bearer tok', 'Content-Type': 'application/json' }, null]);
    const rel = args.url.slice(SERVER.length);
    const route = routes[rel] ?? routes[rel.split('?')[0]];
    const r = await (typeof route === 'function' ? route(args) : route);
    if (r === undefined) return { status: 404, body: '{}' };
    if (r instanceof Error) throw r;
    return { status: r.status ?? 200, body: typeof r.body === 'string' ? r.body : JSON.stringify(r.body) };
  }
  const backend = { sent, invoke, writeFile: async () => null, paths: () => sent.map((s) => s.url.slice(SERVER.length)) };
  return backend;
}

function page() {
  const dom = new JSDOM(html, { pretendToBeVisual: true });
  const doc = dom.window.document;
  doc.documentElement.style.setProperty('--accent', '#112233');
  doc.documentElement.style.setProperty('--accent-light', '#445566');
  return { dom, doc };
}

// ---- Ranking

function rankingEnv(routes, { token = 'tok', stored } = {}) {
  const { doc } = page();
  const be = backend(routes);
  const storage = new Map(stored === undefined ? [] : [[RANKING_TAB_KEY, stored]]);
  const toasts = [];
  const env = {
    doc,
    invoke: be.invoke,
    serverUrl: SERVER,
    store: { authToken: token },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
    supportsColor: (c) => /^#[0-9a-f]{3,8}$/i.test(c),
    toast: (t) => toasts.push(t),
  };
  const ranking = createRanking(env);
  ranking.bind();
  const rows = () => [...doc.querySelectorAll('#ranking-list > div')].map((r) => (r.classList.contains('ranking-item')
    ? `${r.querySelector('.ranking-rank').textContent}|${r.querySelector('.ranking-name').textContent}|${r.querySelector('.ranking-score').textContent}${r.classList.contains('ranking-me') ? '|me' : ''}`
    : r.textContent));
  return { doc, be, storage, toasts, ranking, rows, list: () => doc.getElementById('ranking-list').textContent };
}

const REPLY = {
  courses: [{ id: 'py', title: 'Python入門' }, { id: 'data', title: 'データ' }],
  users: [
    { name: 'たろう', icon: 'rocket_launch', color: '#81c784', totalScore: 380, courseScores: { py: 280, data: 100 }, lastScoredAt: '2026-12-10T09:00:00Z' },
    { name: '<b>じろう</b>', icon: 'code', color: 'url(http://evil/x)', totalScore: 120, courseScores: { py: 120 }, lastScoredAt: '2026-12-12T12:30:00Z', isMe: true },
    { name: 'さぶろう', totalScore: 120, lastScoredAt: '2026-12-11T00:00:00Z' },
    { name: 'しろう', totalScore: 5 },
  ],
};

test('the ranking lists places, medals, names as text, points and the own row', async () => {
  const r = rankingEnv({ '/api/ranking': { body: REPLY } });
  r.doc.getElementById('btn-open-ranking').click();
  assert.equal(r.list(), '読み込み中...');
  assert.equal(r.doc.getElementById('ranking-modal').classList.contains('hidden'), false);
  await settle();
  assert.deepEqual(r.rows(), ['emoji_events|たろう|380pt', 'military_tech|さぶろう|120pt', 'workspace_premium|<b>じろう</b>|120pt|me', '4|しろう|5pt']);
  const items = r.doc.querySelectorAll('.ranking-item');
  assert.deepEqual([...items].map((i) => i.className), ['ranking-item rank-1', 'ranking-item rank-2', 'ranking-item rank-3 ranking-me', 'ranking-item']);
  assert.equal(r.doc.querySelector('#ranking-list b'), null, 'no markup from a name');
  // Icons are text on the entry's colour; a colour that is not one falls back to the default.
  const discs = [...r.doc.querySelectorAll('.ranking-avatar')];
  assert.deepEqual(discs.map((d) => [d.textContent, d.style.backgroundColor]), [
    ['rocket_launch', 'rgb(129, 199, 132)'], ['face', 'rgb(92, 107, 192)'], ['code', 'rgb(92, 107, 192)'], ['face', 'rgb(92, 107, 192)'],
  ]);
  assert.deepEqual([...r.doc.querySelectorAll('.ranking-tab')].map((t) => [t.dataset.ranking, t.textContent, t.classList.contains('active')]), [
    ['overall', '総合', true], ['py', 'Python入門', false], ['data', 'データ', false],
  ]);

  // A course tab: its own points, stored for the next opening.
  r.doc.querySelector('.ranking-tab[data-ranking="py"]').click();
  assert.equal(r.storage.get(RANKING_TAB_KEY), 'py');
  assert.deepEqual(r.rows(), ['emoji_events|たろう|280pt', 'military_tech|<b>じろう</b>|120pt|me', 'workspace_premium|さぶろう|0pt', '4|しろう|0pt']);
  assert.deepEqual([...r.doc.querySelectorAll('.ranking-tab.active')].map((t) => t.dataset.ranking), ['py']);

  // The backdrop closes the dialog, a click inside it does not.
  r.doc.querySelector('.ranking-modal-content').click();
  assert.equal(r.doc.getElementById('ranking-modal').classList.contains('hidden'), false);
  r.doc.getElementById('ranking-modal').click();
  assert.equal(r.doc.getElementById('ranking-modal').classList.contains('hidden'), true);
});

test('the stored tab opens again, and one of a course that is gone opens the overall tab', async () => {
  const kept = rankingEnv({ '/api/ranking': { body: REPLY } }, { stored: 'data' });
  await kept.ranking.openRanking();
  assert.deepEqual([...kept.doc.querySelectorAll('.ranking-tab.active')].map((t) => t.dataset.ranking), ['data']);
  assert.equal(kept.rows()[0], 'emoji_events|たろう|100pt');

  const gone = rankingEnv({ '/api/ranking': { body: REPLY } }, { stored: 'old-course' });
  await gone.ranking.openRanking();
  assert.deepEqual([...gone.doc.querySelectorAll('.ranking-tab.active')].map((t) => t.dataset.ranking), ['overall']);
  assert.equal(gone.rows()[0], 'emoji_events|たろう|380pt');
});

test('150 learners: 100 rows, "...", and the own row at 120', async () => {
  const users = Array.from({ length: 150 }, (_, i) => ({ name: `u${i + 1}`, totalScore: 1000 - i, lastScoredAt: '2026-01-01', isMe: i === 119 }));
  const r = rankingEnv({ '/api/ranking': { body: { courses: [], users } } });
  await r.ranking.openRanking();
  const rows = r.rows();
  assert.equal(rows.length, 102);
  assert.deepEqual(rows.slice(98), ['99|u99|902pt', '100|u100|901pt', '...', '120|u120|881pt|me']);
  assert.equal(r.doc.querySelectorAll('.ranking-me').length, 1);
});

test('only an avatar path on the backend itself loads as a picture', async () => {
  const cases = [['/a.png', `${SERVER}/a.png`], ['//evil/x', null], ['@evil/x', null], ['https://evil/x', null], ['/\\evil/x', null]];
  const users = cases.map(([avatarUrl], i) => ({ name: `n${i}`, icon: 'pets', totalScore: 10 - i, avatarUrl }));
  const r = rankingEnv({ '/api/ranking': { body: { courses: [], users } } });
  await r.ranking.openRanking();
  const avatars = [...r.doc.querySelectorAll('.ranking-avatar')].map((a) => a.querySelector('img')?.src ?? a.textContent);
  assert.deepEqual(avatars, cases.map(([, want]) => want ?? 'pets'));
  assert.equal(r.doc.querySelector('.ranking-avatar-img').referrerPolicy, 'no-referrer');
});

test('the ranking says what went wrong, in its list, and keeps the sign-in', async () => {
  const cases = [
    [{ status: 500, body: { error: 'x' } }, '取得に失敗しました'],
    [{ status: 401, body: { error: '認証が必要です' } }, '取得に失敗しました'],
    [{ status: 200, body: '<html>proxy</html>' }, `サーバーの応答を読み取れませんでした（${jsonWords('<html>proxy</html>')}）`],
    [{ status: 200, body: '[]' }, 'サーバーの応答を読み取れませんでした（JSON オブジェクトではありません: []）'],
    [new Error('Connection refused'), 'サーバーに接続できません'],
    [{ body: { courses: [], users: [] } }, 'まだデータがありません'],
  ];
  for (const [reply, text] of cases) {
    const r = rankingEnv({ '/api/ranking': reply });
    await r.ranking.openRanking();
    assert.equal(r.list(), text, JSON.stringify(reply));
    assert.equal(r.doc.querySelectorAll('#ranking-list .ranking-loading').length, 1);
  }
});

test('without a sign-in the openers only show the notice', async () => {
  const r = rankingEnv({}, { token: null });
  r.doc.getElementById('btn-show-ranking').click();
  await settle();
  assert.deepEqual(r.toasts, ['ランキングを見るにはログインが必要です']);
  assert.deepEqual(r.be.sent, []);
  assert.equal(r.doc.getElementById('ranking-modal').classList.contains('hidden'), true);
});

test('a slower reply to an earlier opening never replaces a later one', async () => {
  let release;
  const slow = new Promise((r) => { release = r; });
  let calls = 0;
  const r = rankingEnv({ '/api/ranking': () => (++calls === 1 ? slow : { body: REPLY }) });
  const first = r.ranking.openRanking();
  await r.ranking.openRanking();
  release({ body: { courses: [], users: [] } });
  await first;
  assert.equal(r.rows()[0], 'emoji_events|たろう|380pt');
});

// ---- Login notice

test('the login notice fades in on the next frame, out after 3 s, and goes 300 ms later', () => {
  const { doc } = page();
  const frames = [];
  const timers = [];
  const env = { doc, requestAnimationFrame: (fn) => frames.push(fn), setTimeout: (fn, ms) => timers.push({ fn, ms }) };
  const first = showLoginToast('一つ目', env);
  const second = showLoginToast('学習統計を見るにはログインが必要です', env);
  assert.equal(first.isConnected, false, 'a notice still shown goes first');
  assert.deepEqual([...doc.querySelectorAll('#login-toast')].map((t) => [t.className, t.textContent]), [['login-toast', 'lock学習統計を見るにはログインが必要です']]);
  for (const f of frames) f();
  assert.equal(second.classList.contains('show'), true);
  // The first notice's timers touch only itself.
  timers[0].fn();
  assert.equal(second.classList.contains('show'), true);
  const mine = timers[1];
  assert.equal(mine.ms, 3000);
  mine.fn();
  assert.deepEqual([second.classList.contains('show'), second.isConnected], [false, true]);
  const fade = timers.at(-1);
  assert.equal(fade.ms, 300);
  fade.fn();
  assert.equal(doc.getElementById('login-toast'), null);
});

// ---- Statistics

/** A Chart stand-in: each instance keeps its canvas and config; `Chart.getChart` as Chart.js has it. */
function chartRecorder({ throwOn } = {}) {
  const made = [];
  class Chart {
    constructor(canvas, config) {
      if (throwOn?.(config)) throw new Error('Canvas is already in use');
      if (made.some((c) => c.canvas === canvas && !c.destroyed)) throw new Error('Canvas is already in use');
      Object.assign(this, { canvas, config, destroyed: false });
      made.push(this);
    }
    destroy() { this.destroyed = true; }
    static getChart(canvas) { return made.find((c) => c.canvas === canvas && !c.destroyed); }
  }
  return { Chart, made, live: () => made.filter((c) => !c.destroyed) };
}

const TOTALS = { workTimeMinutes: 125, keystrokes: 12345, runs: 7, saves: 3, errors: 2, aiUsage: 4, exerciseSubmits: 1 };
const day = (date, workTime) => ({ date, workTime, keystrokes: 10, runs: 1, saves: 1, errors: 0 });
const HIST = {
  buckets: [
    { label: '0-60分', minMinutes: 0, maxMinutes: 60, count: 3 },
    { label: '60-120分', minMinutes: 60, maxMinutes: 120, count: 1 },
    { label: '120分以上', minMinutes: 120, maxMinutes: null, count: 2 },
  ],
  bucketMinutes: 60, myTotalMinutes: 125, myBucketIndex: 2, totalUsers: 6,
};

function statsEnv(routes, { token = 'tok', chart = chartRecorder(), syncFolder = '/w', chartMissing = false } = {}) {
  const { dom, doc } = page();
  const be = backend(routes);
  const calls = { dialogs: [], trees: [], writes: [], downloads: [], revoked: [] };
  const timers = [];
  const win = {
    getComputedStyle: (e) => dom.window.getComputedStyle(e),
    Blob: globalThis.Blob,
    URL: { createObjectURL: (blob) => { calls.downloads.push({ blob }); return 'blob:vermole://app/1'; }, revokeObjectURL: (u) => calls.revoked.push(u) },
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
  };
  const toasts = [];
  const env = {
    doc,
    win,
    invoke: be.invoke,
    serverUrl: SERVER,
    store: { authToken: token, settings: { syncFolder } },
    loadChart: async () => { if (chartMissing) throw new Error('could not load /lib/chart.umd.min.js'); return chart.Chart; },
    saveDialog: async (options) => { calls.dialogs.push(options); return env.dialogAnswer(options); },
    dialogAnswer: () => null,
    loadFileTree: async (folder) => { calls.trees.push(folder); },
    now: () => new Date('2026-01-04T23:00:00Z'),
    toast: (t) => toasts.push(t),
  };
  be.writeFile = async (args) => { calls.writes.push(args); if (env.writeFails) throw 'Not a directory (os error 20)'; return null; };
  doc.addEventListener('click', (e) => {
    const a = e.target.closest?.('a[download]');
    if (a) { e.preventDefault(); calls.downloads.at(-1).link = { name: a.download, href: a.getAttribute('href') }; }
  }, true);
  const stats = createStats(env);
  stats.bind();
  const text = (id) => doc.getElementById(id).textContent;
  const hidden = (node) => node.classList.contains('hidden');
  const box = (id) => doc.getElementById(id).closest('.stats-chart-box');
  return { dom, doc, be, env, calls, timers, toasts, stats, chart, text, hidden, box };
}

const fullRoutes = (over = {}) => ({
  '/api/stats/me': { body: { totals: TOTALS, daily: [day('2026-01-03', 89), day('2026-01-04', 3600)] } },
  '/api/stats/work-time-histogram': { body: HIST },
  ...over,
});

test('opening the statistics shows seven cards, both charts and the meta line', async () => {
  const s = statsEnv(fullRoutes());
  s.doc.getElementById('btn-open-stats').click();
  assert.equal(s.text('stats-summary'), '読み込み中...');
  assert.equal(s.hidden(s.doc.getElementById('stats-modal')), false);
  await settle();
  await settle();
  assert.deepEqual(s.be.paths(), ['/api/stats/me?range=30d', '/api/stats/work-time-histogram?range=all']);
  const cards = [...s.doc.querySelectorAll('.stats-card')].map((c) => [c.querySelector('.stats-card-icon').textContent, c.querySelector('.stats-card-value').textContent, c.querySelector('.stats-card-label').textContent]);
  assert.deepEqual(cards, [
    ['schedule', '125分', '作業時間'], ['keyboard', '12,345', '打鍵数'], ['play_arrow', '7', '実行'], ['save', '3', '保存'],
    ['error', '2', 'エラー'], ['smart_toy', '4', 'AI利用'], ['assignment', '1', '演習提出'],
  ]);
  const [daily, hist] = s.chart.live();
  assert.equal(daily.canvas.id, 'stats-chart-canvas');
  assert.equal(daily.config.type, 'line');
  assert.deepEqual(daily.config.data.labels, ['01-03', '01-04']);
  const line = daily.config.data.datasets[0];
  assert.deepEqual([line.label, line.data, line.borderColor, line.backgroundColor, line.tension, line.fill], ['作業時間（分）', [1, 60], '#112233', '#11223333', 0.3, true]);
  assert.equal(daily.config.options.maintainAspectRatio, false);
  assert.equal(daily.config.options.plugins.tooltip.callbacks.title([{ dataIndex: 1 }]), '2026-01-04');
  assert.equal(daily.config.options.plugins.tooltip.callbacks.label({ parsed: { y: 60 } }), '60分');
  assert.equal(daily.config.options.scales.y.ticks.callback(30), '30分');

  assert.equal(hist.canvas.id, 'stats-hist-canvas');
  assert.deepEqual(hist.config.data.labels, ['0-1h', '1-2h', '2h+']);
  const bars = hist.config.data.datasets[0];
  assert.deepEqual([bars.label, bars.data, bars.backgroundColor], ['ユーザー数', [3, 1, 2], ['#11223366', '#11223366', '#445566']]);
  const tip = hist.config.options.plugins.tooltip.callbacks;
  assert.deepEqual([tip.title([{ dataIndex: 0 }]), tip.label({ parsed: { y: 3 }, dataIndex: 0 }), tip.label({ parsed: { y: 2 }, dataIndex: 2 })], ['0-1h', '3人', '2人（あなたを含む）']);
  assert.deepEqual([...s.doc.querySelectorAll('#stats-hist-meta .stats-chip')].map((c) => [c.textContent, c.classList.contains('me')]), [['集計対象：6人', false], ['あなた：2時間5分', true]]);
  assert.equal(s.hidden(s.doc.getElementById('stats-hist-empty')), true);
  // Each chart sits in a box of its own, which gives it its height.
  assert.ok(s.box('stats-chart-canvas') && s.box('stats-hist-canvas') && s.box('stats-chart-canvas') !== s.box('stats-hist-canvas'));
});

test('a range change reloads only its own chart, and the old chart is gone first', async () => {
  const s = statsEnv(fullRoutes());
  await s.stats.openStats();
  const before = s.be.sent.length;
  const seven = s.doc.querySelector('#stats-daily-range [data-range="7d"]');
  seven.click();
  await settle();
  await settle();
  assert.deepEqual(s.be.paths().slice(before), ['/api/stats/me?range=7d']);
  assert.equal(s.text('stats-daily-title'), '直近7日の作業時間');
  assert.deepEqual([...s.doc.querySelectorAll('#stats-daily-range .stats-seg-btn')].map((b) => [b.dataset.range, b.classList.contains('active'), b.getAttribute('aria-selected')]), [
    ['all', false, 'false'], ['30d', false, 'false'], ['7d', true, 'true'],
  ]);
  assert.equal(s.chart.live().length, 2, 'one chart per canvas');
  assert.equal(s.text('stats-summary').includes('125分'), true, 'the cards stay');

  // The active button does nothing; the distribution's selector reloads the distribution only.
  seven.click();
  s.doc.querySelector('#stats-hist-range [data-range="30d"]').click();
  await settle();
  await settle();
  assert.deepEqual(s.be.paths().slice(before + 1), ['/api/stats/work-time-histogram?range=30d']);
  s.doc.querySelector('#stats-daily-range [data-range="all"]').click();
  await settle();
  assert.equal(s.text('stats-daily-title'), '作業時間（全期間）');
  assert.equal(s.be.paths().at(-1), '/api/stats/me?range=all');
});

test('two ranges without daily rows show one note; rows again bring the chart back', async () => {
  const empty = { body: { totals: TOTALS, daily: [] } };
  const s = statsEnv(fullRoutes({
    '/api/stats/me?range=30d': empty,
    '/api/stats/me?range=7d': empty,
    '/api/stats/me?range=all': { body: { totals: TOTALS, daily: [day('2026-01-01', 600)] } },
  }));
  await s.stats.openStats();
  await s.stats.pickRange(s.doc.querySelector('#stats-daily-range [data-range="7d"]'));
  assert.deepEqual([...s.doc.querySelectorAll('.stats-chart-empty')].map((n) => n.textContent), ['データがありません']);
  assert.equal(s.hidden(s.box('stats-chart-canvas')), true);
  assert.equal(s.chart.live().filter((c) => c.canvas.id === 'stats-chart-canvas').length, 0);
  // The export has nothing to write.
  await s.stats.exportCsv();
  assert.deepEqual(s.calls.dialogs, []);

  await s.stats.pickRange(s.doc.querySelector('#stats-daily-range [data-range="all"]'));
  assert.equal(s.doc.querySelector('.stats-chart-empty'), null);
  assert.equal(s.hidden(s.box('stats-chart-canvas')), false);
  assert.deepEqual(s.chart.live().find((c) => c.canvas.id === 'stats-chart-canvas').config.data.datasets[0].data, [10]);
});

test('replies out of order: the range chosen last is the one drawn', async () => {
  const held = {};
  const hold = (key) => new Promise((r) => { held[key] = r; });
  const s = statsEnv(fullRoutes({
    '/api/stats/me?range=all': () => hold('all'),
    '/api/stats/me?range=7d': () => hold('7d'),
    '/api/stats/work-time-histogram?range=7d': () => hold('h7'),
    '/api/stats/work-time-histogram?range=30d': () => hold('h30'),
  }));
  await s.stats.openStats();
  const dailyAll = s.stats.pickRange(s.doc.querySelector('#stats-daily-range [data-range="all"]'));
  const daily7 = s.stats.pickRange(s.doc.querySelector('#stats-daily-range [data-range="7d"]'));
  const hist7 = s.stats.pickRange(s.doc.querySelector('#stats-hist-range [data-range="7d"]'));
  const hist30 = s.stats.pickRange(s.doc.querySelector('#stats-hist-range [data-range="30d"]'));
  await settle();
  held['7d']({ body: { totals: TOTALS, daily: [day('2026-01-02', 420)] } });
  held.h30({ body: { ...HIST, totalUsers: 30 } });
  await Promise.all([daily7, hist30]);
  held.all({ body: { totals: TOTALS, daily: [day('2025-01-01', 60), day('2025-06-01', 60), day('2026-01-01', 60)] } });
  held.h7({ body: { ...HIST, buckets: [] } });
  await Promise.all([dailyAll, hist7]);
  const daily = s.chart.live().find((c) => c.canvas.id === 'stats-chart-canvas');
  assert.deepEqual(daily.config.data.labels, ['01-02']);
  assert.equal(s.text('stats-daily-title'), '直近7日の作業時間');
  assert.equal(s.text('stats-hist-meta').startsWith('集計対象：30人'), true);
  assert.equal(s.hidden(s.doc.getElementById('stats-hist-empty')), true);
  // The export takes the rows of the chart shown.
  s.env.dialogAnswer = () => '/w/s.csv';
  await s.stats.exportCsv();
  assert.match(s.calls.writes[0].content, /\n2026-01-02,420,7,/);
  assert.equal(s.calls.writes[0].content.split('\n').length, 2);
});

test('without Chart.js, or with a draw that throws, the texts and the distribution still come', async () => {
  const missing = statsEnv(fullRoutes(), { chartMissing: true });
  await missing.stats.openStats();
  assert.equal(missing.doc.querySelectorAll('.stats-card').length, 7);
  assert.equal(missing.text('stats-hist-meta'), '集計対象：6人あなた：2時間5分');
  assert.equal(missing.chart.made.length, 0);

  const failing = statsEnv(fullRoutes(), { chart: chartRecorder({ throwOn: (config) => config.type === 'line' }) });
  await failing.stats.openStats();
  assert.deepEqual(failing.chart.live().map((c) => c.canvas.id), ['stats-hist-canvas']);
  assert.deepEqual(failing.be.paths(), ['/api/stats/me?range=30d', '/api/stats/work-time-histogram?range=all']);
});

test('failures show in their place: summary, distribution, and no buckets', async () => {
  const cases = [
    [{ status: 500, body: {} }, { status: 500, body: {} }, '統計を取得できませんでした', 'ヒストグラムを取得できませんでした'],
    [{ status: 401, body: {} }, { body: { ...HIST, buckets: [] } }, '統計を取得できませんでした', '該当する作業ログがありません'],
    [new Error('refused'), { status: 200, body: 'not json' }, 'サーバーに接続できません', `サーバーの応答を読み取れませんでした（${jsonWords('not json')}）`],
    [{ status: 200, body: '<html>' }, new Error("error sending request for url (x): the reply's header is too large"),
      `サーバーの応答を読み取れませんでした（${jsonWords('<html>')}）`, 'サーバーの応答を読み取れませんでした（the reply\'s header is too large）'],
  ];
  for (const [me, hist, summary, note] of cases) {
    const s = statsEnv(fullRoutes({ '/api/stats/me': me, '/api/stats/work-time-histogram': hist }));
    await s.stats.openStats();
    assert.equal(s.text('stats-summary'), summary);
    assert.equal(s.text('stats-hist-empty'), note);
    assert.equal(s.hidden(s.doc.getElementById('stats-hist-empty')), false);
    assert.equal(s.hidden(s.box('stats-hist-canvas')), true);
    assert.equal(s.text('stats-hist-meta'), '');
    assert.equal(s.chart.live().length, 0);
  }
  // A failed range change leaves the chart shown as it was.
  const s = statsEnv(fullRoutes({ '/api/stats/me?range=7d': { status: 500, body: {} } }));
  await s.stats.openStats();
  await s.stats.pickRange(s.doc.querySelector('#stats-daily-range [data-range="7d"]'));
  assert.deepEqual(s.chart.live().find((c) => c.canvas.id === 'stats-chart-canvas').config.data.labels, ['01-03', '01-04']);
  assert.equal(s.text('stats-summary').includes('125分'), true);
});

test('a slow distribution shows its loading chip until it comes', async () => {
  let release;
  const s = statsEnv(fullRoutes({ '/api/stats/work-time-histogram': () => new Promise((r) => { release = r; }) }));
  const opening = s.stats.openStats();
  await settle();
  await settle();
  assert.equal(s.text('stats-hist-meta'), '読み込み中...');
  release({ body: HIST });
  await opening;
  assert.equal(s.text('stats-hist-meta'), '集計対象：6人あなた：2時間5分');
});

test('without a sign-in the statistics only show the notice', async () => {
  const s = statsEnv({}, { token: '' });
  s.doc.getElementById('btn-open-stats').click();
  await settle();
  assert.deepEqual(s.toasts, ['学習統計を見るにはログインが必要です']);
  assert.deepEqual(s.be.sent, []);
  assert.equal(s.hidden(s.doc.getElementById('stats-modal')), true);
});

test('the export asks where to save, writes the exact text and reloads the tree', async () => {
  const s = statsEnv(fullRoutes());
  await s.stats.openStats();
  s.env.dialogAnswer = () => '/w/out.csv';
  await s.stats.exportCsv();
  assert.deepEqual(s.calls.dialogs, [{ defaultPath: '/w/vermole-stats-2026-01-04.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }]);
  assert.deepEqual(s.calls.writes, [{
    path: '/w/out.csv',
    content: '\uFEFF日付,作業時間(秒),作業時間(分),打鍵数,実行回数,保存回数,エラー回数\n2026-01-03,89,1,10,1,1,0\n2026-01-04,3600,60,10,1,1,0',
  }]);
  assert.deepEqual(s.calls.trees, ['/w']);
  assert.deepEqual(s.calls.downloads, []);

  // Without a work folder the bare name is proposed and no tree reloads.
  const bare = statsEnv(fullRoutes(), { syncFolder: '' });
  await bare.stats.openStats();
  bare.env.dialogAnswer = () => '/tmp/x.csv';
  await bare.stats.exportCsv();
  assert.equal(bare.calls.dialogs[0].defaultPath, 'vermole-stats-2026-01-04.csv');
  assert.deepEqual(bare.calls.trees, []);
});

test('a cancelled export does nothing; a failed dialog or write downloads the same text', async () => {
  const s = statsEnv(fullRoutes());
  await s.stats.openStats();
  await s.stats.exportCsv();
  assert.deepEqual([s.calls.dialogs.length, s.calls.writes, s.calls.downloads, s.calls.trees], [1, [], [], []]);

  s.env.dialogAnswer = () => '/w/plain.txt/out.csv';
  s.env.writeFails = true;
  s.doc.getElementById('btn-export-csv').click();
  await settle();
  await settle();
  assert.equal(s.calls.writes.length, 1);
  assert.deepEqual(s.calls.trees, []);
  const [down] = s.calls.downloads;
  assert.deepEqual(down.link, { name: 'vermole-stats-2026-01-04.csv', href: 'blob:vermole://app/1' });
  assert.equal(down.blob.type, 'text/csv;charset=utf-8');
  assert.equal(Buffer.from(await down.blob.arrayBuffer()).toString('utf8'), s.calls.writes[0].content);
  assert.equal(s.doc.querySelector('a[download]'), null, 'the link is gone after its click');
  // The address is given up later, not before the web view has read it.
  assert.deepEqual(s.calls.revoked, []);
  s.timers.at(-1).fn();
  assert.deepEqual(s.calls.revoked, ['blob:vermole://app/1']);

  s.env.dialogAnswer = () => { throw 'dialog unavailable'; };
  await s.stats.exportCsv();
  assert.equal(s.calls.downloads.length, 2);
  assert.equal(s.calls.writes.length, 1);
});
