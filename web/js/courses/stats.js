// The learning statistics dialog: the learner's seven totals as cards, the daily work time as a
// line chart, everybody's total work time as a bar chart with the learner's bar highlighted,
// and the CSV export of the daily rows. Arithmetic and texts are in stats-rules.js.
//
// Each chart has its own load counter: a reply to an older load (a range clicked away, a
// slower server) is dropped, so the range shown is always the range chosen. Drawing is guarded
// on its own, so a chart that cannot be drawn stops neither the other chart nor the texts.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { loadChart } from '../core/chart-loader.js';
import { save as saveDialog } from '../shell/dialog.js';
import * as explorer from '../explorer/explorer.js';
import { backendGet, notGotText } from './backend-get.js';
import { showLoginToast } from './login-toast.js';
import {
  bucketLabels, csvFileName, dailySeries, dailyTitle, minutesText, num, statsCsv, withAlpha,
} from './stats-rules.js';

const CARDS = [
  ['作業時間', 'workTimeMinutes', 'schedule', (v) => `${num(v)}分`],
  ['打鍵数', 'keystrokes', 'keyboard', (v) => num(v).toLocaleString('ja-JP')],
  ['実行', 'runs', 'play_arrow'],
  ['保存', 'saves', 'save'],
  ['エラー', 'errors', 'error'],
  ['AI利用', 'aiUsage', 'smart_toy'],
  ['演習提出', 'exerciseSubmits', 'assignment'],
];

export const CSV_TYPE = 'text/csv;charset=utf-8';

/**
 * The dialog over the parts it is handed (`env`): doc, win (getComputedStyle, URL, Blob,
 * setTimeout), invoke, serverUrl, store { authToken, settings }, loadChart() (answers the
 * Chart constructor or fails), saveDialog(options), loadFileTree(folder), now() (a Date),
 * toast(text).
 */
export function createStats(env) {
  const el = (id) => env.doc.getElementById(id);
  const state = { rows: [], charts: { daily: null, hist: null }, dailyLoads: 0, summaryLoad: 0, histLoads: 0 };

  const get = (path) => backendGet({ invoke: env.invoke, serverUrl: env.serverUrl, token: env.store.authToken }, path);
  const activeRange = (group, fallback) => el(group)?.querySelector('.stats-seg-btn.active')?.dataset.range || fallback;
  const show = (node, on) => node?.classList.toggle('hidden', !on);
  const boxOf = (canvas) => canvas?.closest('.stats-chart-box') ?? canvas;

  function themeColors() {
    const style = env.win.getComputedStyle(env.doc.documentElement);
    const pick = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
    const accent = pick('--accent', '#d4956a');
    return {
      accent,
      light: pick('--accent-light', accent),
      text: pick('--text-secondary', '#888'),
      border: pick('--border-color', '#333'),
    };
  }

  function destroyChart(kind) {
    const chart = state.charts[kind];
    state.charts[kind] = null;
    try {
      chart?.destroy();
    } catch (e) {
      console.warn('Failed to remove a statistics chart:', e);
    }
  }

  // Draws a chart when Chart.js is there and the load is still the latest one.
  async function drawChart(kind, canvas, config, current) {
    let Chart;
    try {
      Chart = await env.loadChart();
    } catch (e) {
      console.warn('Chart.js is not available, no chart drawn:', e);
      return;
    }
    if (!current() || !canvas) return;
    destroyChart(kind);
    try {
      // A chart left on the canvas by anyone else would make Chart.js refuse it.
      Chart.getChart?.(canvas)?.destroy();
      state.charts[kind] = new Chart(canvas, config);
    } catch (e) {
      console.warn('Failed to draw a statistics chart:', e);
    }
  }

  // ---- Summary cards

  function summaryMessage(text) {
    const line = env.doc.createElement('div');
    line.className = 'stats-summary-message';
    line.textContent = text;
    el('stats-summary')?.replaceChildren(line);
  }

  function renderCards(totals) {
    const t = totals && typeof totals === 'object' ? totals : {};
    el('stats-summary')?.replaceChildren(...CARDS.map(([label, key, icon, format = (v) => String(num(v))]) => {
      const card = env.doc.createElement('div');
      card.className = 'stats-card';
      const glyph = env.doc.createElement('span');
      glyph.className = 'material-symbols-outlined stats-card-icon';
      glyph.textContent = icon;
      const value = env.doc.createElement('div');
      value.className = 'stats-card-value';
      value.textContent = format(t[key]);
      const name = env.doc.createElement('div');
      name.className = 'stats-card-label';
      name.textContent = label;
      card.append(glyph, value, name);
      return card;
    }));
  }

  // ---- Daily chart

  function removeDailyNote() {
    el('stats-chart-empty')?.remove();
  }

  function dailyNote(canvas) {
    removeDailyNote();
    const note = env.doc.createElement('div');
    note.id = 'stats-chart-empty';
    note.className = 'stats-chart-empty';
    note.textContent = 'データがありません';
    boxOf(canvas).after(note);
  }

  async function renderDaily(daily, current) {
    const rows = Array.isArray(daily) ? daily : [];
    state.rows = rows;
    destroyChart('daily');
    const canvas = el('stats-chart-canvas');
    if (!canvas) return;
    if (rows.length === 0) {
      show(boxOf(canvas), false);
      dailyNote(canvas);
      return;
    }
    removeDailyNote();
    show(boxOf(canvas), true);
    const { labels, minutes } = dailySeries(rows);
    const c = themeColors();
    const grid = withAlpha(c.border, '40');
    await drawChart('daily', canvas, {
      type: 'line',
      data: {
        labels,
        datasets: [{
          label: '作業時間（分）',
          data: minutes,
          borderColor: c.accent,
          backgroundColor: withAlpha(c.accent, '33'),
          pointBackgroundColor: c.accent,
          fill: true,
          tension: 0.3,
          pointRadius: 3,
          pointHoverRadius: 6,
        }],
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: { duration: 600, easing: 'easeOutQuart' },
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              title: (items) => String(rows[items[0]?.dataIndex]?.date ?? ''),
              label: (item) => `${item.parsed.y}分`,
            },
          },
        },
        scales: {
          x: { ticks: { color: c.text, font: { size: 10 }, maxRotation: 0, minRotation: 0 }, grid: { color: grid } },
          y: { beginAtZero: true, ticks: { color: c.text, font: { size: 11 }, callback: (v) => `${v}分` }, grid: { color: grid } },
        },
      },
    }, current);
  }

  /** Loads the daily rows of the chosen range; with the summary, the cards too. */
  async function loadDaily(withSummary) {
    const load = ++state.dailyLoads;
    if (withSummary) state.summaryLoad = load;
    const range = activeRange('stats-daily-range', '30d');
    const title = el('stats-daily-title');
    if (title) title.textContent = dailyTitle(range);
    const got = await get(`/api/stats/me?range=${encodeURIComponent(range)}`);
    if (withSummary && load === state.summaryLoad) {
      if (got.ok) renderCards(got.data.totals);
      else summaryMessage(notGotText(got, '統計を取得できませんでした'));
    }
    const current = () => load === state.dailyLoads;
    if (!got.ok || !current()) return;
    try {
      await renderDaily(got.data.daily, current);
    } catch (e) {
      console.warn('Failed to show the daily work time:', e);
    }
  }

  // ---- Distribution chart

  function histEmpty(text) {
    destroyChart('hist');
    show(boxOf(el('stats-hist-canvas')), false);
    const note = el('stats-hist-empty');
    if (note) {
      note.textContent = text;
      show(note, true);
    }
    el('stats-hist-meta')?.replaceChildren();
  }

  function chip(text, own = false) {
    const c = env.doc.createElement('span');
    c.className = own ? 'stats-chip me' : 'stats-chip';
    c.textContent = text;
    return c;
  }

  async function renderHist(data, current) {
    const buckets = Array.isArray(data.buckets) ? data.buckets : [];
    if (buckets.length === 0) {
      histEmpty('該当する作業ログがありません');
      return;
    }
    show(el('stats-hist-empty'), false);
    const canvas = el('stats-hist-canvas');
    show(boxOf(canvas), true);
    el('stats-hist-meta')?.replaceChildren(
      chip(`集計対象：${num(data.totalUsers)}人`),
      chip(`あなた：${minutesText(data.myTotalMinutes)}`, true),
    );
    const labels = bucketLabels(buckets, data.bucketMinutes);
    const mine = Number.isInteger(data.myBucketIndex) ? data.myBucketIndex : -1;
    const c = themeColors();
    const grid = withAlpha(c.border, '40');
    const others = withAlpha(c.accent, '66');
    await drawChart('hist', canvas, {
      type: 'bar',
      data: {
        labels,
        datasets: [{
          label: 'ユーザー数',
          data: buckets.map((b) => num(b?.count)),
          backgroundColor: buckets.map((_, i) => (i === mine ? c.light : others)),
          borderColor: buckets.map((_, i) => (i === mine ? c.light : 'transparent')),
          borderWidth: 2,
          borderRadius: 3,
        }],
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: { duration: 400, easing: 'easeOutQuart' },
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              title: (items) => labels[items[0]?.dataIndex] ?? '',
              label: (item) => `${item.parsed.y}人${item.dataIndex === mine ? '（あなたを含む）' : ''}`,
            },
          },
        },
        scales: {
          x: { ticks: { color: c.text, font: { size: 10 }, maxRotation: 0, minRotation: 0 }, grid: { display: false } },
          y: {
            beginAtZero: true,
            ticks: { color: c.text, font: { size: 11 }, stepSize: 1, precision: 0, callback: (v) => `${v}人` },
            grid: { color: grid },
          },
        },
      },
    }, current);
  }

  /** Loads everybody's work-time distribution for the chosen range. */
  async function loadHist() {
    const load = ++state.histLoads;
    const range = activeRange('stats-hist-range', 'all');
    const meta = el('stats-hist-meta');
    if (meta && meta.textContent.trim() === '') meta.replaceChildren(chip('読み込み中...'));
    show(el('stats-hist-empty'), false);
    const got = await get(`/api/stats/work-time-histogram?range=${encodeURIComponent(range)}`);
    const current = () => load === state.histLoads;
    if (!current()) return;
    try {
      if (got.ok) await renderHist(got.data, current);
      else histEmpty(notGotText(got, 'ヒストグラムを取得できませんでした'));
    } catch (e) {
      console.warn('Failed to show the work-time distribution:', e);
    }
  }

  // ---- Opening, ranges

  async function openStats() {
    if (!env.store.authToken) {
      env.toast('学習統計を見るにはログインが必要です');
      return;
    }
    show(el('stats-modal'), true);
    summaryMessage('読み込み中...');
    removeDailyNote();
    await loadDaily(true);
    await loadHist();
  }

  function closeStats() {
    show(el('stats-modal'), false);
  }

  function pickRange(button) {
    const group = button.closest('.stats-seg');
    if (!group || button.classList.contains('active')) return null;
    for (const b of group.querySelectorAll('.stats-seg-btn')) {
      const on = b === button;
      b.classList.toggle('active', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    return group.id === 'stats-hist-range' ? loadHist() : loadDaily(false);
  }

  // ---- Export

  function download(text, name) {
    const blob = new env.win.Blob([text], { type: CSV_TYPE });
    const url = env.win.URL.createObjectURL(blob);
    const link = env.doc.createElement('a');
    link.href = url;
    link.download = name;
    link.style.display = 'none';
    env.doc.body.append(link);
    link.click();
    link.remove();
    // The web view reads the blob after the click has returned: the address stays valid a while.
    env.win.setTimeout(() => env.win.URL.revokeObjectURL(url), 60000);
  }

  async function exportCsv() {
    if (!state.rows.length) return;
    const text = statsCsv(state.rows);
    const name = csvFileName(env.now());
    const folder = env.store.settings?.syncFolder || '';
    let target;
    try {
      target = await env.saveDialog({ defaultPath: folder ? `${folder}/${name}` : name, filters: [{ name: 'CSV', extensions: ['csv'] }] });
    } catch (e) {
      console.warn('Failed to ask where to save the statistics, downloading them:', e);
      download(text, name);
      return;
    }
    if (!target) return;
    try {
      await env.invoke('write_file', { path: target, content: text });
    } catch (e) {
      console.warn('Failed to write the statistics, downloading them:', e);
      download(text, name);
      return;
    }
    if (folder) {
      try {
        await env.loadFileTree(folder);
      } catch (e) {
        console.warn('Failed to reload the file tree:', e);
      }
    }
  }

  function bind() {
    el('btn-open-stats')?.addEventListener('click', () => { openStats(); });
    el('btn-close-stats')?.addEventListener('click', closeStats);
    const modal = el('stats-modal');
    modal?.addEventListener('click', (event) => {
      if (event.target === modal) closeStats();
    });
    for (const id of ['stats-daily-range', 'stats-hist-range']) {
      for (const b of el(id)?.querySelectorAll('.stats-seg-btn') ?? []) b.addEventListener('click', () => { pickRange(b); });
    }
    el('btn-export-csv')?.addEventListener('click', () => { exportCsv(); });
  }

  return { openStats, closeStats, loadDaily, loadHist, pickRange, exportCsv, bind, state };
}

let stats = null;

/** Binds the statistics dialog: its opener, close buttons, range selectors and the export. */
export function initStats() {
  stats = createStats({
    get doc() { return document; },
    win: globalThis,
    invoke,
    serverUrl: store.AI_SERVER_URL,
    store,
    loadChart: () => loadChart(),
    saveDialog: (options) => saveDialog(options),
    loadFileTree: (folder) => explorer.loadFileTree(folder),
    now: () => new Date(),
    toast: (text) => showLoginToast(text),
  });
  stats.bind();
}

/** Opens the statistics (a signed-in learner only) and loads them. */
export function openStats() {
  return stats?.openStats();
}
