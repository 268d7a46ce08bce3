// The update check on the page, with a fake update service, scripted dialog answers and a
// fake storage: what each outcome shows, stores, downloads and restarts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { JSDOM } from 'jsdom';
import { SKIPPED_VERSION_KEY, percentOf, runUpdateCheck } from '../../web/js/settings/update-flow.js';

const UPDATE = { version: '1.4.0', currentVersion: '1.3.0', date: null, body: null, rawJson: {} };

function memoryStorage(initial = {}, { refuseWrites = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (refuseWrites) throw new Error('QuotaExceededError');
      data.set(k, String(v));
    },
  };
}

// One run of the check: `answers` are the dialog answers in order; `events` the download's notices.
async function run({
  silent = false, update = UPDATE, checkFails = false, portable = false, answers = [],
  events = [], installFails = false, storage = memoryStorage(), restartConfirmed = true, whenFree,
} = {}) {
  const { document } = new JSDOM('<body></body>').window;
  const seen = { dialogs: [], opened: 0, downloads: 0, restarts: 0, warnings: [], progress: [] };
  const queue = [...answers];
  await runUpdateCheck(silent, {
    doc: document,
    updater: {
      check: async () => {
        if (checkFails) throw 'error sending request';
        return update;
      },
      downloadAndInstall: async (onEvent) => {
        seen.downloads += 1;
        for (const e of events) {
          onEvent(e);
          const bar = document.querySelector('.update-progress-modal .update-progress-bar');
          const text = document.querySelector('.update-progress-modal .update-progress-text');
          seen.progress.push([bar.style.width, text.textContent]);
        }
        if (installFails) throw 'the update\'s signature does not match the package';
      },
    },
    isPortable: async () => portable,
    confirm: async (options) => {
      seen.dialogs.push(options);
      return queue.length ? queue.shift() : false;
    },
    openDownloadPage: async () => { seen.opened += 1; },
    // Stands for the close sequence: declined at the unsaved-edits question, nothing restarts.
    restart: async () => { if (restartConfirmed) seen.restarts += 1; },
    storage,
    log: { warn: (...a) => seen.warnings.push(a) },
    whenFree,
  });
  seen.titles = seen.dialogs.map((d) => d.title);
  seen.leftover = document.querySelectorAll('.update-progress-modal').length;
  return seen;
}

const started = (contentLength) => ({ event: 'Started', data: contentLength === undefined ? {} : { contentLength } });
const chunk = (n) => ({ event: 'Progress', data: { chunkLength: n } });
const finished = { event: 'Finished', data: {} };

test('every outcome of the check', async (t) => {
  const cases = [
    {
      name: 'no newer version, from the button: one OK',
      opts: { update: null },
      expect: (s) => {
        assert.deepEqual(s.titles, ['最新バージョンです']);
        assert.equal(s.dialogs[0].cancelText, '');
        assert.equal(s.dialogs[0].confirmText, 'OK');
      },
    },
    { name: 'no newer version, at start-up: nothing', opts: { silent: true, update: null }, expect: (s) => assert.deepEqual(s.titles, []) },
    {
      name: 'no network from the button: the error dialog',
      opts: { checkFails: true },
      expect: (s) => {
        assert.deepEqual(s.titles, ['更新チェックエラー']);
        assert.equal(s.dialogs[0].type, 'error');
        assert.equal(s.warnings.length, 1);
      },
    },
    { name: 'no network at start-up: only a warning', opts: { silent: true, checkFails: true }, expect: (s) => { assert.deepEqual(s.titles, []); assert.equal(s.warnings.length, 1); } },
    {
      name: 'skipped version at start-up: nothing',
      opts: { silent: true, storage: memoryStorage({ [SKIPPED_VERSION_KEY]: '1.4.0' }) },
      expect: (s) => assert.deepEqual(s.titles, []),
    },
    {
      name: 'skipped version from the button: still offered',
      opts: { storage: memoryStorage({ [SKIPPED_VERSION_KEY]: '1.4.0' }) },
      expect: (s) => assert.deepEqual(s.titles, ['アップデートがあります']),
    },
    {
      name: 'portable, confirmed: the download page, no download',
      opts: { portable: true, answers: [true] },
      expect: (s) => {
        assert.equal(s.opened, 1);
        assert.equal(s.downloads, 0);
        assert.equal(s.dialogs[0].confirmText, 'ダウンロードページを開く');
        assert.match(s.dialogs[0].message, /v1\.4\.0 が利用可能です。\nポータブル版/);
      },
    },
    {
      name: 'installed, neutral: the version is stored as skipped',
      opts: { answers: ['neutral'], storage: memoryStorage() },
      expect: (s, o) => {
        assert.equal(o.storage.data.get(SKIPPED_VERSION_KEY), '1.4.0');
        assert.equal(s.downloads, 0);
      },
    },
    {
      name: 'installed, neutral with storage refusing: a warning and nothing else',
      opts: { answers: ['neutral'], storage: memoryStorage({}, { refuseWrites: true }) },
      expect: (s) => { assert.equal(s.warnings.length, 1); assert.deepEqual(s.titles, ['アップデートがあります']); },
    },
    { name: 'installed, later: nothing downloads', opts: { answers: [false] }, expect: (s) => assert.equal(s.downloads, 0) },
    {
      name: 'installed, 1 of 3 bytes is 33 %',
      opts: { answers: [true, false], events: [started(3), chunk(1), chunk(2), finished] },
      expect: (s) => {
        assert.deepEqual(s.progress, [
          ['0%', 'ダウンロード中...'], ['33%', 'ダウンロード中... 33%'],
          ['100%', 'ダウンロード中... 100%'], ['100%', 'インストール中...'],
        ]);
        assert.deepEqual(s.titles, ['アップデートがあります', 'アップデート完了']);
        assert.equal(s.leftover, 0);
        assert.equal(s.restarts, 0);
      },
    },
    {
      name: 'no content length: no per cent until installing',
      opts: { answers: [true, false], events: [started(), chunk(5), chunk(5), finished] },
      expect: (s) => assert.deepEqual(s.progress, [
        ['0%', 'ダウンロード中...'], ['0%', 'ダウンロード中...'], ['0%', 'ダウンロード中...'], ['100%', 'インストール中...'],
      ]),
    },
    {
      name: 'installed, restart confirmed: one restart',
      opts: { answers: [true, true], events: [started(1), chunk(1), finished] },
      expect: (s) => assert.equal(s.restarts, 1),
    },
    {
      name: '"再起動" declined at the unsaved-edits question restarts nothing',
      opts: { answers: [true, true], events: [started(1), chunk(1), finished], restartConfirmed: false },
      expect: (s) => assert.equal(s.restarts, 0),
    },
    {
      name: 'a failed signature check: the dialog goes, the error shows',
      opts: { answers: [true], events: [started(2), chunk(2), finished], installFails: true },
      expect: (s) => {
        assert.equal(s.leftover, 0);
        assert.deepEqual(s.titles, ['アップデートがあります', '更新チェックエラー']);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const opts = { ...c.opts };
      const seen = await run(opts);
      c.expect(seen, opts);
    });
  }
});

test('an offer waits until nothing covers the page, the portable one too; no offer waits for nothing', async () => {
  for (const portable of [false, true]) {
    let free;
    const waiting = new Promise((resolve) => { free = resolve; });
    let asked = 0;
    const shown = run({ silent: true, portable, whenFree: () => { asked += 1; return waiting; } });
    let settled = false;
    shown.then(() => { settled = true; });
    // Long enough for every step before the offer; none is put up (and answered) while covered.
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual([asked, settled], [1, false]);
    free();
    assert.deepEqual((await shown).titles, ['アップデートがあります'], `portable: ${portable}`);
  }
  let asked = 0;
  const none = await run({ silent: true, update: null, whenFree: () => { asked += 1; return new Promise(() => {}); } });
  assert.deepEqual([none.titles, asked], [[], 0]);
});

test('per cent of the download', () => {
  for (const [done, total, expected] of [[1, 3, 33], [2, 3, 67], [3, 3, 100], [5, 0, null]]) {
    assert.equal(percentOf(done, total), expected);
  }
});
