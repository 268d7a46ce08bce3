// The ranking and the learning statistics through the real executable, signed in against the
// fake backend, with every request off the machine recorded: rows and the own row, the avatar
// picture, both charts drawn by the shipped Chart.js, a range change, and the CSV export into
// the work folder or, when it cannot be written there, into the download folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { png } from './png.mjs';
import { inPage, keptFolder, recordingProxy, waitFor, withApp } from './harness.mjs';

const CSV_HEADER = '日付,作業時間(秒),作業時間(分),打鍵数,実行回数,保存回数,エラー回数';
const isHidden = (app, id) => app.script(`return document.getElementById('${id}').classList.contains('hidden')`);

async function uploadAvatar(app) {
  const image = `data:image/png;base64,${png(8, 8, [200, 60, 60]).toString('base64')}`;
  const res = await fetch(`${app.backend.url}/api/profile/avatar`, {
    method: 'POST', headers: { Authorization: 'Bearer tok-admin', 'Content-Type': 'application/json' }, body: JSON.stringify({ image }),
  });
  return (await res.json()).avatarUrl;
}

const DAILY = (dates) => dates.map((date, i) => ({ date, workTime: 600 * (i + 1), keystrokes: 100 + i, runs: i, saves: 1, errors: 0 }));
const TOTALS = { workTimeMinutes: 125, keystrokes: 4321, runs: 9, saves: 4, errors: 2, aiUsage: 3, exerciseSubmits: 1 };

test('the ranking shows 100 rows, "...", the own row highlighted with its avatar, all from this machine', async (t) => {
  const proxy = await recordingProxy(t);
  await withApp(t, { backend: true, signedIn: true, env: proxy.env }, async (app) => {
    const avatarUrl = await uploadAvatar(app);
    app.backend.ranking({ count: 150, myPlace: 120 });
    await (await app.waitForElement('#btn-open-ranking')).click();
    assert.equal(await isHidden(app, 'ranking-modal'), false);
    await waitFor(() => app.script("return document.querySelectorAll('#ranking-list .ranking-item').length === 101"), { what: 'the ranking rows' });
    const view = await app.script(`
      const items = [...document.querySelectorAll('#ranking-list > div')];
      const me = document.querySelector('.ranking-item.ranking-me');
      return {
        first: items[0].querySelector('.ranking-name').textContent,
        medal: items[0].querySelector('.ranking-medal')?.textContent,
        hundredth: items[99].querySelector('.ranking-rank').textContent,
        separator: items[100].className + ' ' + items[100].textContent,
        me: [me.querySelector('.ranking-rank').textContent, me.querySelector('.ranking-name').textContent, me.querySelector('.ranking-score').textContent],
        meIsLast: items.at(-1) === me,
        tint: getComputedStyle(me).backgroundColor !== getComputedStyle(items[5]).backgroundColor,
        tabs: [...document.querySelectorAll('.ranking-tab')].map((b) => b.textContent),
      };`);
    assert.deepEqual(view, {
      first: '学習者1', medal: 'emoji_events', hundredth: '100', separator: 'ranking-separator ...',
      me: ['120', 'いちろう', '310pt'], meIsLast: true, tint: true, tabs: ['総合', 'Python入門', 'データ分析入門', '練習問題', 'コース4', 'コース5', 'コース6', 'コース7'],
    });
    // The picture came from the backend itself, without the token.
    const picture = await waitFor(() => app.script(`
      const img = document.querySelector('.ranking-me .ranking-avatar-img');
      return img && img.complete && img.naturalWidth > 0 && img.getAttribute('src');`), { what: 'the avatar picture' });
    assert.equal(picture, `${app.backend.url}${avatarUrl}`);
    const fetched = app.backend.requests({ method: 'GET', path: avatarUrl });
    assert.ok(fetched.length >= 1);
    assert.equal(fetched[0].headers.authorization, undefined);

    // A course tab, kept for the next opening.
    await app.find('.ranking-tab[data-ranking="data-intro"]').click();
    assert.equal(await app.script("return localStorage.getItem('vermole_ranking_tab')"), 'data-intro');
    await app.find('#btn-close-ranking').click();
    assert.equal(await isHidden(app, 'ranking-modal'), true);
    assert.deepEqual(proxy.seen, []);
  });
});

test('the statistics draw seven cards and both charts offline; a range change reloads its chart only', async (t) => {
  const proxy = await recordingProxy(t);
  await withApp(t, { backend: true, signedIn: true, env: proxy.env }, async (app) => {
    app.backend.stats({
      me: {
        '30d': { totals: TOTALS, daily: DAILY(['2026-12-14', '2026-12-15']) },
        '7d': { totals: TOTALS, daily: DAILY(['2026-12-15']) },
      },
    });
    await (await app.waitForElement('#btn-open-stats')).click();
    await waitFor(() => app.script("return document.querySelectorAll('#stats-summary .stats-card').length === 7"), { what: 'the cards' });
    const charts = () => app.script(`
      const chart = (id) => window.Chart?.getChart(document.getElementById(id));
      const daily = chart('stats-chart-canvas');
      const hist = chart('stats-hist-canvas');
      return daily && hist && {
        daily: [daily.config.type, daily.data.labels, daily.canvas.clientHeight],
        hist: [hist.config.type, hist.data.labels.length],
      };`);
    const drawn = await waitFor(charts, { what: 'both charts' });
    assert.deepEqual(drawn.daily.slice(0, 2), ['line', ['12-14', '12-15']]);
    assert.equal(drawn.daily[2], 220, 'the chart fills its box');
    assert.deepEqual(drawn.hist, ['bar', 5]);
    assert.equal(await app.script("return document.getElementById('stats-summary').textContent.includes('4,321')"), true);
    assert.match(await app.script("return document.getElementById('stats-hist-meta').textContent"), /^集計対象：8人あなた：/);
    // Chart.js is the app's own copy.
    assert.deepEqual(await app.script(`return [...document.querySelectorAll('script[src]')].map((s) => s.src).filter((s) => s.includes('chart'))`),
      ['vermole://app/lib/chart.umd.min.js']);

    const before = { me: app.backend.requests({ path: '/api/stats/me' }).length, hist: app.backend.requests({ path: '/api/stats/work-time-histogram' }).length };
    await app.find('#stats-daily-range [data-range="7d"]').click();
    await waitFor(async () => (await charts())?.daily[1].length === 1, { what: 'the 7-day chart' });
    const me = app.backend.requests({ path: '/api/stats/me' });
    assert.deepEqual(me.slice(before.me).map((r) => r.query), ['range=7d']);
    assert.equal(app.backend.requests({ path: '/api/stats/work-time-histogram' }).length, before.hist);
    assert.equal(await app.script("return document.getElementById('stats-daily-title').textContent"), '直近7日の作業時間');

    // The backdrop closes it.
    await app.script("document.getElementById('stats-modal').click()");
    assert.equal(await isHidden(app, 'stats-modal'), true);
    assert.deepEqual(proxy.seen, []);
  });
});

test('the export writes the CSV into the work folder, or downloads it when the target cannot be written', async (t) => {
  const home = keptFolder(t, 'vermole-stats-home-');
  const downloads = path.join(home, 'Received');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config/user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const files = { 'work/notes.txt': 'a plain file\n' };
  await withApp(t, { backend: true, signedIn: true, home, files, dialogAnswers: { save: [] } }, async (app) => {
    const work = app.path('work');
    app.setDialogAnswers({ save: [path.join(work, 'stats.csv'), path.join(work, 'notes.txt', 'stats.csv')] });
    await inPage(app, 'async (explorer, store, w) => { store.settings.syncFolder = w; await explorer.loadFileTree(w); }', work);
    app.backend.stats({ me: { '30d': { totals: TOTALS, daily: DAILY(['2026-12-14', '2026-12-15']) } } });
    await app.script('window.__stillHere = true');
    await (await app.waitForElement('#btn-open-stats')).click();
    await waitFor(() => app.script("return !!window.Chart?.getChart(document.getElementById('stats-chart-canvas'))"), { what: 'the daily chart' });

    await app.find('#btn-export-csv').click();
    const written = path.join(work, 'stats.csv');
    await waitFor(() => fs.existsSync(written), { what: 'the CSV in the work folder' });
    const bytes = fs.readFileSync(written);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.toString('utf8'), `\uFEFF${CSV_HEADER}\n2026-12-14,600,10,100,0,1,0\n2026-12-15,1200,20,101,1,1,0`);
    const [asked] = app.dialogRequests();
    assert.equal(asked.kind, 'save');
    assert.match(asked.args.defaultPath, new RegExp(`^${work.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/vermole-stats-\\d{4}-\\d{2}-\\d{2}\\.csv$`));
    assert.deepEqual(asked.args.filters, [{ name: 'CSV', extensions: ['csv'] }]);
    await waitFor(() => app.script(`return [...document.querySelectorAll('#file-tree [data-path]')].some((r) => r.dataset.path === arguments[0])`, written),
      { what: 'the CSV in the explorer' });

    // A target below a plain file cannot be written, whoever runs the app: the download takes it.
    await app.find('#btn-export-csv').click();
    const name = path.basename(asked.args.defaultPath);
    const landed = path.join(downloads, name);
    await waitFor(() => fs.existsSync(landed) && fs.statSync(landed).size === bytes.length, { what: 'the download' });
    assert.deepEqual(fs.readFileSync(landed), bytes);
    // Again: a second name, the first file kept.
    app.setDialogAnswers({ save: [path.join(work, 'notes.txt', 'again.csv')] });
    await app.find('#btn-export-csv').click();
    const second = path.join(downloads, name.replace(/\.csv$/, ' (1).csv'));
    await waitFor(() => fs.existsSync(second) && fs.statSync(second).size === bytes.length, { what: 'the second download' });
    assert.deepEqual(fs.readFileSync(landed), bytes);
    assert.equal(fs.readFileSync(path.join(work, 'notes.txt'), 'utf8'), 'a plain file\n');

    // The page never left for the file.
    assert.equal(await app.script('return window.__stillHere === true && location.href'), 'vermole://app/index.html');
    assert.equal(await isHidden(app, 'stats-modal'), false);
  });
});

test('signed out, the openers only say that a sign-in is needed', async (t) => {
  await withApp(t, { backend: true }, async (app) => {
    await (await app.waitForElement('#btn-open-ranking')).click();
    const toast = await waitFor(() => app.script("const t = document.getElementById('login-toast'); return t?.classList.contains('show') && t.textContent"), { what: 'the notice' });
    assert.equal(toast, 'lockランキングを見るにはログインが必要です');
    await app.find('#btn-open-stats').click();
    await waitFor(() => app.script("return document.querySelectorAll('#login-toast').length === 1 && document.getElementById('login-toast').textContent.includes('学習統計')"), { what: 'the second notice' });
    assert.equal(await isHidden(app, 'ranking-modal'), true);
    assert.equal(await isHidden(app, 'stats-modal'), true);
    await waitFor(() => app.script("return document.getElementById('login-toast') === null"), { what: 'the notice to go' });
    assert.deepEqual(app.backend.requests().filter((r) => /ranking|stats/.test(r.path)), []);
  });
});
