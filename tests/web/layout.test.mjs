// The page's markup: the elements the modules hang on, the order of the head, and the early
// theme script that runs before the first paint.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const html = fs.readFileSync(path.join(top, 'web/index.html'), 'utf8');
const { document } = new JSDOM(html).window;
const byId = (id) => document.getElementById(id);

// id, then what it must carry: its title, its own text, classes, and whether it starts hidden.
const ELEMENTS = [
  ['loading-screen', { text: '読み込み中...' }],
  ['app', {}],
  ['titlebar', {}],
  ['btn-toggle-sidebar', { title: 'サイドバー (Ctrl+B)', classes: ['active'] }],
  ['btn-toggle-panel', { title: 'ターミナル (Ctrl+J)', classes: ['active'] }],
  ['btn-toggle-ai', { title: 'AIアシスタント (Ctrl+I)', classes: ['active'] }],
  ['btn-minimize', {}],
  ['btn-maximize', {}],
  ['btn-close', { classes: ['close'] }],
  ['main-container', {}],
  ['activitybar', {}],
  ['btn-open-ranking', { title: 'ランキング', classes: ['activity-btn'] }],
  ['btn-open-stats', { title: '学習統計', classes: ['activity-btn'] }],
  ['btn-open-browser', { title: 'ブラウザ', classes: ['activity-btn'] }],
  ['btn-toggle-ai-activity', { title: 'AIアシスタント (Ctrl+I)', classes: ['activity-btn', 'active'] }],
  ['auth-user-activity', {}],
  ['btn-user-menu-activity', { title: 'アカウント', classes: ['activity-btn', 'user-btn'] }],
  ['user-dropdown-activity', { hidden: true }],
  ['btn-settings', { title: '設定 (Ctrl+,)' }],
  ['sidebar', {}],
  ['panel-explorer', { classes: ['sidebar-panel'] }],
  ['panel-search', { classes: ['sidebar-panel'], hidden: true }],
  ['panel-shared', { classes: ['sidebar-panel'], hidden: true }],
  ['panel-exercises', { classes: ['sidebar-panel'], hidden: true }],
  ['folder-section-header', { classes: ['section-header'] }],
  ['folder-name', { text: 'フォルダを開く' }],
  ['btn-new-file', { title: '新規ファイル' }],
  ['btn-new-folder', { title: '新規フォルダ' }],
  ['btn-upload-file', { title: 'ファイルをアップロード' }],
  ['btn-refresh', { title: '更新' }],
  ['file-tree', {}],
  ['search-input', {}],
  ['search-results', {}],
  ['shared-tree', {}],
  ['btn-shared-refresh', { title: '更新' }],
  ['btn-refresh-exercises', { title: '更新' }],
  ['resizer-sidebar', { classes: ['resizer', 'vertical'] }],
  ['editor-wrapper', {}],
  ['editor-area', {}],
  ['editors-wrapper', {}],
  ['editor-pane-1', { classes: ['editor-pane'] }],
  ['split-editor-container', { hidden: true }],
  ['resizer-editor-split', {}],
  ['editor-pane-2', { classes: ['editor-pane'] }],
  ['btn-split-editor', { title: 'エディタを右に分割' }],
  ['btn-save', { title: '保存 (Ctrl+S)', classes: ['btn-save-file'] }],
  ['btn-save-2', { title: '保存 (Ctrl+S)', classes: ['btn-save-file'] }],
  ['btn-run', { title: '実行 (Ctrl+Enter)' }],
  ['btn-run-2', { title: '実行 (Ctrl+Enter)', classes: ['btn-run-pane'] }],
  ['editor-container', { classes: ['editor-container'] }],
  ['editor-container-2', { classes: ['editor-container'] }],
  ['image-viewer-1', { classes: ['image-viewer'], hidden: true }],
  ['image-viewer-2', { classes: ['image-viewer'], hidden: true }],
  ['browser-viewer-1', { classes: ['browser-viewer'], hidden: true }],
  ['browser-viewer-2', { classes: ['browser-viewer'], hidden: true }],
  ['resizer-terminal', { classes: ['resizer', 'horizontal'] }],
  ['panel', {}],
  ['btn-clear-terminal', { title: 'クリア' }],
  ['btn-panel-close', { title: 'パネルを閉じる' }],
  ['terminal-container', {}],
  ['resizer-ai', { classes: ['resizer', 'vertical'] }],
  ['ai-sidebar', {}],
  ['btn-clear-chat', { title: '会話をリセット', classes: ['ai-close-btn'] }],
  ['btn-close-ai', { title: '閉じる', classes: ['ai-close-btn'] }],
  ['auth-area', {}],
  ['btn-google-signin', { classes: ['auth-btn', 'google'] }],
  ['btn-code-explain', { text: 'コード解説' }],
  ['btn-code-check', { text: 'コードチェック' }],
  ['ai-chat-messages', {}],
  ['ai-input', {}],
  ['btn-ai-send', { title: '送信' }],
  ['statusbar', {}],
  ['python-info', { title: 'Python環境' }],
  ['python-version', { text: 'Python' }],
  ['run-status', { text: '' }],
  ['zoom-level', { title: 'ズーム', text: '100%' }],
  ['cursor-position', { text: '行 1, 列 1' }],
  ['encoding', { text: 'UTF-8' }],
  ['file-type', { text: 'Python' }],
  ['btn-shortcuts', { title: 'ショートカットキー' }],
  ['btn-tour', { title: 'チュートリアル' }],
  ['settings-modal', { classes: ['modal'], hidden: true }],
  ['theme-buttons', {}],
  ['app-version', { text: 'VERMOLE Editor' }],
  ['btn-check-update', { text: '更新を確認' }],
  ['btn-save-settings', { text: '閉じる', classes: ['btn-primary'] }],
  ['shortcuts-modal', { classes: ['modal'], hidden: true }],
  ['shortcuts-body', {}],
  ['stats-modal', { classes: ['modal'], hidden: true }],
  ['ranking-modal', { classes: ['modal'], hidden: true }],
  ['best-code-modal', { classes: ['modal'], hidden: true }],
  ['consent-modal', { classes: ['modal'], hidden: true }],
];

test('the elements the page modules use are there, as the markup gives them', () => {
  for (const [id, want] of ELEMENTS) {
    const el = byId(id);
    assert.ok(el, `#${id} exists`);
    if (want.title !== undefined) assert.equal(el.getAttribute('title'), want.title, `#${id} title`);
    if (want.text !== undefined) assert.equal(el.textContent.trim(), want.text, `#${id} text`);
    for (const c of want.classes ?? []) assert.ok(el.classList.contains(c), `#${id} has .${c}`);
    assert.equal(el.classList.contains('hidden'), Boolean(want.hidden), `#${id} starts ${want.hidden ? 'hidden' : 'shown'}`);
  }
});

test('no id is used twice', () => {
  const ids = [...document.querySelectorAll('[id]')].map((el) => el.id);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
});

test('the head: inline style and the early theme script (a file: no inline script) come before every stylesheet and the page module', () => {
  const head = [...document.head.children];
  const at = (pred) => head.findIndex(pred);
  assert.equal(head[0].getAttribute('charset')?.toUpperCase(), 'UTF-8');
  assert.equal(document.documentElement.lang, 'ja');
  assert.equal(document.title, 'VERMOLE Editor');
  assert.match(document.querySelector('meta[name=viewport]').content, /width=device-width, initial-scale=1/);
  const style = at((el) => el.tagName === 'STYLE');
  const early = at((el) => el.tagName === 'SCRIPT' && el.getAttribute('src') === 'js/core/early-theme.js');
  // The one inline script is the import map, which runs nothing; the shell allows it by its hash.
  assert.deepEqual(head.filter((el) => el.tagName === 'SCRIPT' && !el.getAttribute('src')).map((el) => el.type), ['importmap'], 'no inline script');
  const firstSheet = at((el) => el.tagName === 'LINK' && el.rel === 'stylesheet');
  const module = at((el) => el.tagName === 'SCRIPT' && el.type === 'module');
  assert.ok(style >= 0 && early > style, 'style, then the theme script');
  assert.ok(firstSheet > early, 'fonts and sheets after the theme script');
  assert.equal(head[module].getAttribute('src'), 'js/main.js');
  assert.ok(module > early);
  const sheets = head.filter((el) => el.rel === 'stylesheet').map((el) => el.getAttribute('href'));
  assert.equal(sheets.at(-1), 'css/style.css', 'the page stylesheet comes last');
  assert.ok(sheets.indexOf('codicon.css') > sheets.indexOf('fonts/noto-sans-jp.css'));
});

test('activity bar: the top group in its order, then the user menu and the settings', () => {
  const top = [...document.querySelectorAll('.activity-top > .activity-btn')].map((b) => b.dataset.panel ?? b.id);
  assert.deepEqual(top, ['explorer', 'search', 'exercises', 'shared', 'btn-open-ranking', 'btn-open-stats',
    'btn-open-browser', 'btn-toggle-ai-activity']);
  const titles = [...document.querySelectorAll('.activity-top > [data-panel]')].map((b) => b.title);
  assert.deepEqual(titles, ['エクスプローラー (Ctrl+Shift+E)', '検索 (Ctrl+Shift+F)', '演習 (Ctrl+Shift+X)', '共有フォルダ']);
  assert.deepEqual([...document.querySelectorAll('.activity-top > .active')].map((b) => b.dataset.panel ?? b.id),
    ['explorer', 'btn-toggle-ai-activity']);
  const persona = document.querySelector('#btn-toggle-ai-activity img');
  assert.deepEqual([persona.getAttribute('src'), persona.width, persona.height], ['/vermole.png', 28, 28]);
  assert.deepEqual([...document.querySelector('.activity-bottom').children].map((el) => el.id),
    ['auth-user-activity', 'btn-settings']);
});

test('the frame regions stand in their order', () => {
  const kids = (id) => [...byId(id).children].map((el) => el.id || el.className);
  assert.deepEqual(kids('app'), ['titlebar', 'main-container', 'statusbar']);
  assert.deepEqual(kids('main-container'), ['activitybar', 'sidebar', 'resizer-sidebar', 'editor-wrapper', 'resizer-ai', 'ai-sidebar']);
  assert.deepEqual(kids('editor-wrapper'), ['editor-area', 'resizer-terminal', 'panel']);
  assert.deepEqual(kids('editors-wrapper'), ['editor-pane-1', 'split-editor-container']);
  assert.deepEqual(kids('split-editor-container'), ['resizer-editor-split', 'editor-pane-2']);
  assert.deepEqual(kids('sidebar'), ['panel-explorer', 'panel-search', 'panel-shared', 'panel-exercises']);
  // the dialogs come after the application, all hidden
  const after = [...document.body.children].slice([...document.body.children].indexOf(byId('app')) + 1);
  assert.deepEqual(after.map((el) => el.id), ['settings-modal', 'shortcuts-modal', 'stats-modal', 'ranking-modal', 'best-code-modal', 'consent-modal']);
  for (const header of document.querySelectorAll('.sidebar-panel')) {
    assert.ok(header.firstElementChild.classList.contains('sidebar-header'), `${header.id} begins with its header`);
  }
});

test('layout toggles carry their on and off icons', () => {
  for (const [id, name] of [['btn-toggle-sidebar', 'layout-sidebar-left'], ['btn-toggle-panel', 'layout-panel'], ['btn-toggle-ai', 'layout-sidebar-right']]) {
    const img = byId(id).querySelector('img.codicon-svg');
    assert.equal(img.dataset.iconOn, `/icons/${name}.svg`);
    assert.equal(img.dataset.iconOff, `/icons/${name}-off.svg`);
    assert.equal(img.getAttribute('src'), img.dataset.iconOn, 'active at start, so the on picture shows');
  }
  for (const id of ['btn-run', 'btn-run-2']) {
    const icon = byId(id).querySelector('.run-icon');
    assert.deepEqual([icon.dataset.iconPlay, icon.dataset.iconStop], ['/icons/play-green.svg', '/icons/stop.svg']);
  }
});

test('theme buttons: four in order, each with its swatch and label', () => {
  const buttons = [...byId('theme-buttons').querySelectorAll('.theme-btn')];
  assert.deepEqual(buttons.map((b) => [b.dataset.theme, b.title, b.textContent.trim(), b.querySelector('.theme-preview').classList[1]]), [
    ['vermole', 'VERMOLE', 'VERMOLE', 'vermole-preview'],
    ['light', 'ライト', 'ライト', 'light-preview'],
    ['dark', 'ダーク', 'ダーク', 'dark-preview'],
    ['choco', 'チョコ', 'チョコ', 'choco-preview'],
  ]);
});

// The early script, run on its own in a page whose storage is given.
function runEarlyScript(storage) {
  const dom = new JSDOM('<!DOCTYPE html><html><head></head></html>', { url: 'vermole://app/', runScripts: 'outside-only' });
  Object.defineProperty(dom.window, 'localStorage', { get: storage });
  dom.window.eval(fs.readFileSync(path.join(top, 'web/js/core/early-theme.js'), 'utf8'));
  return dom.window.document.documentElement.getAttribute('data-theme');
}

test('the early theme script applies the cached theme, and nothing when there is none', () => {
  const store = (value) => () => ({ getItem: (key) => (key === 'vermole-theme' ? value : null) });
  assert.equal(runEarlyScript(store('choco')), 'choco');
  assert.equal(runEarlyScript(store('someone-elses')), 'someone-elses', 'the stylesheet treats unknown names as dark');
  assert.equal(runEarlyScript(store(null)), null);
  assert.equal(runEarlyScript(store('')), null);
  assert.equal(runEarlyScript(() => { throw new Error('storage disabled'); }), null, 'a storage failure is ignored');
});

test('the import map is the one made from lib0 exports, before the page module', async () => {
  const { yjsModules } = await import('../../scripts/yjs-modules.mjs');
  const { map, files } = yjsModules();
  const script = document.querySelector('script[type=importmap]');
  assert.deepEqual(JSON.parse(script.textContent), { imports: map });
  const head = [...document.head.children];
  assert.ok(head.indexOf(script) < head.findIndex((el) => el.type === 'module'));
  const assets = JSON.parse(fs.readFileSync(path.join(top, 'scripts/web-assets.json'), 'utf8')).files;
  for (const [to, from] of Object.entries(files)) assert.equal(assets[to], from, to);
  for (const url of Object.values(map)) assert.ok(url.slice(1) in assets, url);
});
