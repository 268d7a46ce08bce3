// The first-run tour on the page's real markup: where its tooltip goes, the walk through the
// steps, every way out, and the sample project over a stand-in native side and explorer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { defaultSettings } from '../../web/js/store.js';
import { DATA, fakeEnv } from './settings-fakes.mjs';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = fs.readFileSync(path.join(top, 'web/index.html'), 'utf8');
const dom = new JSDOM(html, { pretendToBeVisual: true, url: 'http://localhost/' });
const { window } = dom;
for (const name of ['document', 'window', 'requestAnimationFrame', 'HTMLElement', 'Node']) globalThis[name] = window[name];
globalThis.ResizeObserver = class { observe() {} };

const tutorial = await import('../../web/js/app/tutorial.js');
const { endTutorial, placeTooltip, setupSampleProject, shouldShowTutorial, startTutorial } = tutorial;

const { document } = window;
const $ = (css) => document.querySelector(css);
const click = (node) => node.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
const TOUR_IDS = ['tutorial-overlay', 'tutorial-tooltip', 'tutorial-highlight', 'tutorial-welcome'];
const tourElements = () => TOUR_IDS.filter((id) => document.getElementById(id));
const buttonNamed = (text) => [...document.querySelectorAll('#tutorial-tooltip button, #tutorial-welcome button')]
  .find((b) => b.textContent === text);

// Images load at once here, as they would from the page's own cache.
class LoadedImage {
  set src(v) { this.value = v; queueMicrotask(() => this.onload?.()); }
  get src() { return this.value; }
}
const tourWindow = { innerWidth: 1280, innerHeight: 800, Image: LoadedImage };

beforeEach(() => {
  endTutorial();
  window.localStorage.clear();
  document.body.innerHTML = new JSDOM(html).window.document.body.innerHTML;
});

async function startTour() {
  await startTutorial({ doc: document, storage: window.localStorage, win: tourWindow });
  assert.ok($('#tutorial-welcome'), 'the welcome card shows');
}

function stepShown() {
  const tip = $('#tutorial-tooltip');
  return {
    counter: tip.querySelector('.tutorial-counter').textContent,
    title: tip.querySelector('.tutorial-title').textContent,
    buttons: [...tip.querySelectorAll('.tutorial-buttons button')].map((b) => b.textContent),
    dots: [...tip.querySelectorAll('.tutorial-dot')].map((d) => d.classList.contains('active')),
  };
}

test('the tooltip by position, and kept 8 px inside the window', () => {
  const box = (t, l, w, h) => ({ top: t, left: l, right: l + w, bottom: t + h });
  const middle = box(300, 500, 200, 100); // middle at (600, 350)
  const size = { width: 340, height: 180 };
  const big = { width: 1280, height: 800 };
  const cases = [
    ['right', middle, size, big, { top: 260, left: 716 }],
    ['left', middle, size, big, { top: 260, left: 144 }],
    ['top', middle, size, big, { top: 104, left: 430 }],
    ['bottom', middle, size, big, { top: 412, left: 430 }],
    ['center', middle, size, big, { top: 260, left: 430 }],
    ['somewhere', middle, size, big, { top: 416, left: 500 }],
    // Left of an AI sidebar at the right edge of 800 × 600: pushed back inside.
    ['left', box(0, 500, 300, 600), size, { width: 800, height: 600 }, { top: 210, left: 144 }],
    ['left', box(0, 300, 500, 600), size, { width: 800, height: 600 }, { top: 210, left: 8 }],
    // A target at the bottom edge: the tooltip above the window's edge.
    ['bottom', box(560, 100, 200, 40), size, { width: 800, height: 600 }, { top: 412, left: 30 }],
    ['right', box(560, 700, 100, 40), size, { width: 800, height: 600 }, { top: 412, left: 452 }],
    // A window smaller than the tooltip: 8 wins.
    ['right', middle, size, { width: 300, height: 150 }, { top: 8, left: 8 }],
  ];
  for (const [position, target, s, view, expected] of cases) {
    assert.deepEqual(placeTooltip(position, target, s, view), expected, `${position} in ${view.width} × ${view.height}`);
  }
});

test('the walk: counter, dots and buttons; a missing region is passed over but still counted', async () => {
  $('#panel').remove(); // step 4's region
  await startTour();
  const card = $('#tutorial-welcome');
  assert.equal(card.querySelector('img').getAttribute('src'), '/vermole/vermole-wink.png');
  assert.equal(card.querySelector('img').alt, 'ぺるも君');
  assert.equal(card.querySelector('.tutorial-welcome-title').textContent, 'VERMOLE Editor へようこそ！');
  assert.ok($('#tutorial-overlay').classList.contains('dim'));
  click(buttonNamed('ツアーを開始'));
  assert.equal($('#tutorial-welcome'), null);
  assert.ok(!$('#tutorial-overlay').classList.contains('dim'), 'the steps leave the overlay clear');

  const seen = [stepShown()];
  assert.deepEqual(seen[0], { counter: '1 / 7', title: 'エクスプローラー', buttons: ['次へ'], dots: [true, false, false, false, false, false, false] });
  while (stepShown().buttons.at(-1) === '次へ') {
    click(buttonNamed('次へ'));
    seen.push(stepShown());
  }
  assert.deepEqual(seen.map((s) => s.counter), ['1 / 7', '2 / 7', '3 / 7', '5 / 7', '6 / 7', '7 / 7']);
  for (const s of seen) assert.equal(s.dots.filter(Boolean).length, 1);
  assert.deepEqual(seen.at(-1), { counter: '7 / 7', title: '設定', buttons: ['戻る', '始める'], dots: [false, false, false, false, false, false, true] });

  // Back from step 5 meets the missing step 4 and stays on step 5.
  click(buttonNamed('戻る'));
  click(buttonNamed('戻る'));
  assert.equal(stepShown().counter, '5 / 7');
  click(buttonNamed('戻る'));
  assert.equal(stepShown().counter, '5 / 7');
  assert.equal(window.localStorage.getItem('vermole_tutorial_done'), null, 'walking ends nothing');
});

test('the highlight covers the target with its padding', async () => {
  const target = $(".activity-btn[data-panel='exercises']");
  target.getBoundingClientRect = () => ({ top: 100, left: 10, right: 50, bottom: 140, width: 40, height: 40 });
  await startTour();
  click(buttonNamed('ツアーを開始'));
  for (let i = 0; i < 5; i += 1) click(buttonNamed('次へ'));
  assert.equal(stepShown().title, '演習問題');
  const { style } = $('#tutorial-highlight');
  assert.deepEqual([style.top, style.left, style.width, style.height], ['96px', '6px', '48px', '48px']);
});

test('every way out marks the tour as seen and removes all of it; clicks inside end nothing', async () => {
  const ways = [
    ['× at step 3', async () => {
      click(buttonNamed('ツアーを開始'));
      click(buttonNamed('次へ'));
      click(buttonNamed('次へ'));
      assert.equal(stepShown().counter, '3 / 7');
      click(buttonNamed('×'));
    }],
    ['スキップ', () => click(buttonNamed('スキップ'))],
    ['the dim area around the card', () => {
      click($('#tutorial-welcome .tutorial-welcome-text'));
      click($('#tutorial-welcome'));
      assert.equal(tourElements().length, 2, 'clicks inside the card end nothing');
      click($('#tutorial-overlay'));
    }],
    ['the overlay during a step', () => {
      click(buttonNamed('ツアーを開始'));
      click($('#tutorial-tooltip .tutorial-text'));
      click($('#tutorial-tooltip'));
      assert.equal(tourElements().length, 3, 'clicks inside the tooltip end nothing');
      click($('#tutorial-overlay'));
    }],
    ['始める', () => {
      click(buttonNamed('ツアーを開始'));
      for (let i = 0; i < 6; i += 1) click(buttonNamed('次へ'));
      click(buttonNamed('始める'));
    }],
  ];
  for (const [what, leave] of ways) {
    window.localStorage.clear();
    await startTour();
    assert.equal(window.localStorage.getItem('vermole_tutorial_done'), null, what);
    await leave();
    assert.equal(window.localStorage.getItem('vermole_tutorial_done'), 'true', what);
    assert.deepEqual(tourElements(), [], what);
  }
});

test('replaying starts again from the welcome card, and any stored mark counts as seen', async () => {
  await startTour();
  click(buttonNamed('ツアーを開始'));
  click(buttonNamed('次へ'));
  await startTour();
  assert.equal($('#tutorial-tooltip'), null);
  assert.equal(document.querySelectorAll('#tutorial-welcome').length, 1);
  for (const [value, due] of [[null, true], ['true', false], ['', false], ['false', false]]) {
    const storage = { getItem: () => value };
    assert.equal(shouldShowTutorial(storage), due, String(value));
  }
});

// ---- The sample project

function sampleEnv({ syncFolder = '', dataFolder = DATA, rows = [], openFails = false, fail = {} } = {}) {
  const base = fakeEnv({ dataFolder, fail });
  const record = { ...defaultSettings(), syncFolder };
  base.setSettings(record);
  const opened = [];
  const trees = [];
  return {
    opened,
    trees,
    record,
    invoke: base.invoke,
    doc: document,
    getSettings: base.getSettings,
    async loadFileTree(folder) {
      trees.push(folder);
      $('#file-tree').innerHTML = rows.map((p) => `<div class="file-item" data-path="${p}" data-is-folder="false"></div>`).join('');
    },
    async openFile(p) {
      if (openFails) throw new Error('ファイルを開けませんでした');
      opened.push(p);
    },
  };
}

test('the sample project: which folder the explorer shows and which hello.py opens', async () => {
  const OWN = `${DATA}-own/work`;
  const cases = [
    ['no work folder yet', { syncFolder: '', rows: [`${DATA}/sub/hello.py`, `${DATA}/hello.py`] },
      { answer: true, syncFolder: DATA, trees: [DATA], opened: [`${DATA}/sub/hello.py`] }],
    ['the data folder already', { syncFolder: DATA, rows: [`${DATA}/myhello.py`, `${DATA}/hello.py`] },
      { answer: true, syncFolder: DATA, trees: [DATA], opened: [`${DATA}/hello.py`] }],
    ["the user's own folder", { syncFolder: OWN, rows: [`${OWN}/hello.py`] },
      { answer: true, syncFolder: OWN, trees: [], opened: [`${DATA}/hello.py`] }],
    ['no data folder', { dataFolder: '' }, { answer: false, syncFolder: '', trees: [], opened: [] }],
    ['no data folder command', { fail: { get_default_data_folder: 'データフォルダを作成できません' } },
      { answer: false, syncFolder: '', trees: [], opened: [] }],
    ['an open that fails', { openFails: true, rows: [`${DATA}/hello.py`] },
      { answer: false, syncFolder: DATA, trees: [DATA], opened: [] }],
    ['no hello.py row', { rows: [`${DATA}/other.py`] },
      { answer: true, syncFolder: DATA, trees: [DATA], opened: [`${DATA}/hello.py`] }],
    ['a folder name with a backslash', { dataFolder: '/srv/a\\b/data' },
      { answer: true, syncFolder: '/srv/a\\b/data', trees: ['/srv/a\\b/data'], opened: ['/srv/a\\b/data/hello.py'] }],
  ];
  for (const [what, given, expected] of cases) {
    const env = sampleEnv(given);
    const before = { ...env.record };
    const answer = await setupSampleProject(env);
    assert.deepEqual(
      { answer, syncFolder: env.getSettings().syncFolder, trees: env.trees, opened: env.opened },
      expected,
      what,
    );
    if (given.syncFolder && given.syncFolder !== DATA) assert.deepEqual(env.getSettings(), before, `${what}: the record is unchanged`);
  }
});

test("a closed panel is opened for its step and closed again after; one that stays closed is passed over", async () => {
  // The toggles as the app shell wires them: each flips its region.
  const wire = (button, region) => $(button).addEventListener('click', () => $(region).classList.toggle('collapsed'));
  wire('#btn-toggle-sidebar', '#sidebar');
  wire('#btn-toggle-ai', '#ai-sidebar');
  for (const id of ['#sidebar', '#ai-sidebar', '#panel']) $(id).classList.add('collapsed');
  const closed = () => ['#sidebar', '#ai-sidebar', '#panel'].filter((id) => $(id).classList.contains('collapsed'));

  await startTour();
  click(buttonNamed('ツアーを開始'));
  const walk = [];
  for (;;) {
    walk.push([stepShown().counter, closed()]);
    if (stepShown().buttons.at(-1) !== '次へ') break;
    click(buttonNamed('次へ'));
  }
  // The terminal's toggle does nothing here, so its step is passed over.
  assert.deepEqual(walk, [
    ['1 / 7', ['#ai-sidebar', '#panel']],
    ['2 / 7', ['#sidebar', '#ai-sidebar', '#panel']],
    ['3 / 7', ['#sidebar', '#ai-sidebar', '#panel']],
    ['5 / 7', ['#sidebar', '#panel']],
    ['6 / 7', ['#sidebar', '#ai-sidebar', '#panel']],
    ['7 / 7', ['#sidebar', '#ai-sidebar', '#panel']],
  ]);
  // Back onto a step opens its panel again; ending the tour there closes it.
  for (let i = 0; i < 2; i += 1) click(buttonNamed('戻る'));
  assert.deepEqual([stepShown().counter, closed()], ['5 / 7', ['#sidebar', '#panel']]);
  click($('#tutorial-tooltip .tutorial-close'));
  assert.deepEqual(closed(), ['#sidebar', '#ai-sidebar', '#panel']);
});
