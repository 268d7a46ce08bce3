// The app shell on the page's real markup with a stand-in native side: resizers, zoom and its
// pop-up, the global keys, toggles and the activity bar, the shortcuts sheet, draggable
// dialogs, the window buttons, the other areas' buttons and the close request.
import './fixtures/page-libs.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { after, mock, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

register('./fixtures/shell-areas-loader.mjs', import.meta.url);

// The chat, the browser and the shared folder as stand-ins: each call is recorded and answered
// by the behaviour given for its name, if any.
const areaCalls = [];
const areaBehaviour = {};
globalThis.__shellAreas = {
  call: (name, args) => {
    areaCalls.push([name, ...args]);
    return areaBehaviour[name]?.(...args);
  },
};

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), {
  pretendToBeVisual: true, url: 'http://app.test/index.html',
});
const { window } = dom;
for (const name of ['document', 'window', 'requestAnimationFrame', 'HTMLElement', 'Node', 'MutationObserver', 'localStorage']) {
  globalThis[name] = window[name];
}
globalThis.ResizeObserver = class { observe() {} };

// The native side: every shell call is recorded; the window says whether it is maximized and
// the native question is answered from `answers`.
const calls = [];
const native = { maximized: false, answers: [], destroyFails: false };
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        calls.push([msg.service ?? 'cmd', msg.op ?? msg.cmd, msg.args]);
        let ok = null;
        if (msg.service === 'window' && msg.op === 'is_maximized') ok = native.maximized;
        if (msg.service === 'window' && msg.op === 'destroy' && native.destroyFails) return JSON.stringify({ err: 'gone' });
        if (msg.service === 'event' && msg.op === 'listen') ok = 1;
        if (msg.service === 'dialog') ok = native.answers.shift() ?? false;
        return JSON.stringify({ ok });
      },
    },
  },
};
const ops = (service) => calls.filter(([s]) => s === service).map(([, op, args]) => (args && Object.keys(args).length ? [op, args] : op));
const clearCalls = () => { calls.length = 0; };

const store = await import('../../web/js/store.js');
const shell = await import('../../web/js/app/app-shell.js');
const { closeRequestHandler } = await import('../../web/js/app/close-request.js');
const activity = await import('../../web/js/account/activity.js');
// The Run button counts a run, which starts the activity log's idle timer (three minutes); the
// page lives on past it, but here it would hold node's loop open after the last test.
after(() => activity.resetActivity());

const byId = (id) => document.getElementById(id);
const settle = () => new Promise((r) => setTimeout(r, 0));
const mouse = (target, type, init = {}) => {
  const event = new window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
};
const press = (k, mods = {}, target = document.body) => {
  const event = new window.KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event;
};
const rect = (id, box) => { byId(id).getBoundingClientRect = () => ({ left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, ...box }); };
const collapsed = (id) => byId(id).classList.contains('collapsed');
const active = (id) => byId(id).classList.contains('active');
const iconOf = (id) => byId(id).querySelector('img').getAttribute('src');

localStorage.setItem('appZoom', '1.3');
shell.initResizers();
shell.initAppShell();
await settle();

test('start-up restores the stored zoom and the maximized state, and listens for the close request', () => {
  assert.equal(byId('zoom-level').textContent, '130%');
  assert.deepEqual(ops('webview'), [['set_webview_zoom', { value: 1.3 }]]);
  assert.ok(ops('window').includes('is_maximized'));
  assert.deepEqual(calls.find(([s, op]) => s === 'event' && op === 'listen')[2], { event: 'vermole://close-requested' });
});

test('restoring a stored zoom takes only a number from 0.5 to 2.0', () => {
  const cases = [['abc', '100%', 1], ['3', '100%', 1], ['0.4', '100%', 1], ['', '100%', 1], ['1.1', '110%', 1.1], ['2', '200%', 2]];
  for (const [stored, shown, factor] of cases) {
    shell.resetZoom();
    localStorage.setItem('appZoom', stored);
    shell.restoreZoom();
    assert.deepEqual([byId('zoom-level').textContent, shell.getZoom()], [shown, factor], JSON.stringify(stored));
  }
  shell.resetZoom();
});

test('zoom keys step by 10 %, stop at the limits, store the factor and zoom the web view', async () => {
  shell.resetZoom();
  await settle();
  clearCalls();
  const steps = [
    [() => press('='), '110%', '1.1'],
    [() => press('+', { shiftKey: true }), '120%', '1.2'],
    [() => press('=', { shiftKey: true }), '120%', '1.2'], // Shift with "=" is no zoom
    [() => press(';'), '130%', '1.3'],
    [() => press('-'), '120%', '1.2'],
    [() => press('0'), '100%', '1'],
  ];
  for (const [act, shown, stored] of steps) {
    act();
    assert.deepEqual([byId('zoom-level').textContent, localStorage.getItem('appZoom')], [shown, stored]);
  }
  await settle();
  assert.deepEqual(ops('webview').map(([, a]) => a.value), [1.1, 1.2, 1.3, 1.2, 1]);
  for (let i = 0; i < 12; i += 1) press('=');
  assert.equal(byId('zoom-level').textContent, '200%');
  for (let i = 0; i < 20; i += 1) press('-');
  assert.equal(byId('zoom-level').textContent, '50%');
  shell.resetZoom();
});

test('the zoom pop-up lists the entries, marks the current one, zooms and closes', () => {
  const label = byId('zoom-level');
  shell.setZoom(1.1);
  label.click();
  const items = () => [...document.querySelectorAll('#zoom-popup .zoom-popup-item')];
  assert.deepEqual(items().map((i) => i.textContent), ['80%', '90%', '100%', '110%', '120%', '130%', '140%', '150%']);
  assert.deepEqual(items().filter((i) => i.classList.contains('active')).map((i) => i.textContent), ['110%']);
  assert.equal(byId('zoom-popup').className, 'zoom-popup');
  items()[4].click();
  assert.deepEqual([byId('zoom-popup'), byId('zoom-level').textContent], [null, '120%']);

  label.click();
  label.click();
  assert.equal(byId('zoom-popup'), null, 'a second click on the item closes it');
  label.click();
  mouse(byId('zoom-popup').firstChild, 'mousedown');
  assert.ok(byId('zoom-popup'), 'a press inside keeps it');
  mouse(byId('editor-area'), 'mousedown');
  assert.equal(byId('zoom-popup'), null, 'a press outside closes it');

  shell.setZoom(2);
  label.click();
  assert.equal(document.querySelectorAll('#zoom-popup .zoom-popup-item.active').length, 0, '200 is no entry');
  label.click();
  shell.resetZoom();
});

function drag(resizerId, moves) {
  mouse(byId(resizerId), 'mousedown');
  const during = { overlay: document.querySelector('.resize-overlay').style.display, resizing: byId(resizerId).classList.contains('resizing') };
  for (const [x, y] of moves) mouse(document, 'mousemove', { clientX: x, clientY: y });
  mouse(document, 'mouseup');
  return during;
}

test('the sidebar resizer: applied within 170..500, collapsed below 80 px, reopened past 128 px', () => {
  const sidebar = byId('sidebar');
  const during = drag('resizer-sidebar', [[348, 10]]);
  assert.deepEqual(during, { overlay: 'block', resizing: true });
  assert.equal(sidebar.style.width, '300px');
  assert.equal(document.querySelector('.resize-overlay').style.display, 'none');
  assert.equal(document.querySelectorAll('.resizing').length, 0);
  assert.equal(document.body.style.cursor, '');

  drag('resizer-sidebar', [[150, 10], [60, 10]]);
  assert.deepEqual([collapsed('sidebar'), collapsed('resizer-sidebar'), active('btn-toggle-sidebar')], [true, true, false]);
  assert.equal(iconOf('btn-toggle-sidebar'), '/icons/layout-sidebar-left-off.svg');
  assert.equal(sidebar.style.width, '170px', 'the last applied width stays');

  drag('resizer-sidebar', [[60, 10], [128, 10]]);
  assert.deepEqual([collapsed('sidebar'), active('btn-toggle-sidebar'), sidebar.style.width], [false, true, '170px']);
  assert.equal(iconOf('btn-toggle-sidebar'), '/icons/layout-sidebar-left.svg');
  drag('resizer-sidebar', [[900, 10]]);
  assert.equal(sidebar.style.width, '500px');
  sidebar.style.width = '';
});

test('the terminal, AI and split resizers apply inside their ranges and keep the last size outside', () => {
  rect('editor-wrapper', { bottom: 700 });
  rect('main-container', { right: 1200 });
  rect('editors-wrapper', { left: 50, width: 800 });
  const cases = [
    ['resizer-terminal', [[0, 500], [0, 150]], () => byId('panel').style.height, '200px'],
    ['resizer-terminal', [[0, 601]], () => byId('panel').style.height, '200px'],
    ['resizer-ai', [[900, 0], [1000, 0]], () => byId('ai-sidebar').style.width, '300px'],
    ['resizer-editor-split', [[350, 0], [760, 0]], () => [byId('editor-pane-1').style.width, byId('split-editor-container').style.width, byId('editor-pane-1').style.flexGrow], ['300px', '499px', '0']],
  ];
  for (const [id, moves, read, expected] of cases) {
    drag(id, moves);
    assert.deepEqual(read(), expected, id);
  }
  assert.equal(document.querySelector('.resize-overlay').style.cursor, '');
});

test('a resizer drag shows the overlay with the matching cursor, and only the left button starts one', () => {
  mouse(byId('resizer-terminal'), 'mousedown');
  assert.deepEqual([document.body.style.cursor, document.querySelector('.resize-overlay').style.cursor], ['row-resize', 'row-resize']);
  mouse(document, 'mouseup');
  mouse(byId('resizer-ai'), 'mousedown', { button: 2 });
  assert.equal(document.querySelector('.resize-overlay').style.display, 'none');
});

test('toggles: Ctrl+B and Ctrl+J collapse and restore their regions; Ctrl+Shift+B and a handled key do nothing', () => {
  const cases = [
    [() => press('b'), ['sidebar', 'resizer-sidebar'], 'btn-toggle-sidebar', '/icons/layout-sidebar-left-off.svg'],
    [() => press('b'), ['sidebar', 'resizer-sidebar'], 'btn-toggle-sidebar', '/icons/layout-sidebar-left.svg'],
    [() => press('j'), ['panel', 'resizer-terminal'], 'btn-toggle-panel', '/icons/layout-panel-off.svg'],
    [() => byId('btn-panel-close').click(), ['panel', 'resizer-terminal'], 'btn-toggle-panel', '/icons/layout-panel.svg'],
  ];
  for (const [act, regions, button, icon] of cases) {
    const before = collapsed(regions[0]);
    act();
    for (const r of regions) assert.equal(collapsed(r), !before, r);
    assert.deepEqual([active(button), iconOf(button)], [before, icon]);
  }
  const shifted = press('B', { shiftKey: true });
  assert.deepEqual([collapsed('sidebar'), shifted.defaultPrevented], [false, false]);
  // What the editor handled (it prevents the default) is not handled again by the page.
  const handled = new window.KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true });
  handled.preventDefault();
  document.body.dispatchEvent(handled);
  assert.equal(collapsed('sidebar'), false);
  assert.equal(press('b').defaultPrevented, true, 'a shortcut suppresses the default');
  press('b');
});

test('the AI sidebar: both buttons and the close button, the icon following', () => {
  const state = () => [collapsed('ai-sidebar'), collapsed('resizer-ai'), active('btn-toggle-ai'), active('btn-toggle-ai-activity'), iconOf('btn-toggle-ai')];
  const open = [false, false, true, true, '/icons/layout-sidebar-right.svg'];
  const closed = [true, true, false, false, '/icons/layout-sidebar-right-off.svg'];
  assert.deepEqual(state(), open);
  const steps = [
    [() => byId('btn-toggle-ai').click(), closed],
    [() => byId('btn-toggle-ai-activity').click(), open],
    [() => byId('btn-close-ai').click(), closed],
    [() => press('i'), open],
    [() => press('i'), closed],
    [() => shell.setAiSidebarOpen(true), open],
  ];
  for (const [act, expected] of steps) {
    act();
    assert.deepEqual(state(), expected);
  }
});

test('the activity bar: collapse the shown panel, bring it back, switch panels, focus the search field', () => {
  const explorer = document.querySelector('.activity-btn[data-panel="explorer"]');
  const search = document.querySelector('.activity-btn[data-panel="search"]');
  const shown = () => [...document.querySelectorAll('.sidebar-panel')].filter((p) => !p.classList.contains('hidden')).map((p) => p.id);
  const activeButtons = () => [...document.querySelectorAll('.activity-btn[data-panel].active')].map((b) => b.dataset.panel);
  const cases = [
    ['explorer shown: collapse', () => explorer.click(), { collapsed: true, active: [], shown: ['panel-explorer'] }],
    ['collapsed: bring it back', () => explorer.click(), { collapsed: false, active: ['explorer'], shown: ['panel-explorer'] }],
    ['another panel: switch', () => search.click(), { collapsed: false, active: ['search'], shown: ['panel-search'] }],
    ['Ctrl+Shift+E', () => press('E', { shiftKey: true }), { collapsed: false, active: ['explorer'], shown: ['panel-explorer'] }],
    ['toggle then Ctrl+Shift+F opens search', () => { byId('btn-toggle-sidebar').click(); press('F', { shiftKey: true }); },
      { collapsed: false, active: ['search'], shown: ['panel-search'] }],
    ['Ctrl+Shift+F again collapses', () => press('F', { shiftKey: true }), { collapsed: true, active: [], shown: ['panel-search'] }],
    ['Ctrl+Shift+X opens exercises', () => press('X', { shiftKey: true }), { collapsed: false, active: ['exercises'], shown: ['panel-exercises'] }],
  ];
  for (const [what, act, expected] of cases) {
    act();
    assert.deepEqual({ collapsed: collapsed('sidebar'), active: activeButtons(), shown: shown() }, expected, what);
  }
  search.click();
  assert.equal(document.activeElement, byId('search-input'));
  explorer.click();
  // The toggle and the activity buttons keep their own states.
  byId('btn-toggle-sidebar').classList.add('active');
});

test('the shortcuts sheet: its four sections and rows, rebuilt each time; the close button, backdrop and Escape hide it', () => {
  byId('btn-shortcuts').click();
  const modal = byId('shortcuts-modal');
  assert.equal(modal.classList.contains('hidden'), false);
  const sections = [...modal.querySelectorAll('#shortcuts-body .shortcuts-section')];
  assert.deepEqual(sections.map((s) => s.querySelector('h3').textContent), ['ファイル・パネル', 'エディタ', 'ターミナル', '表示']);
  assert.deepEqual(sections.map((s) => s.querySelectorAll('.shortcut-row').length), [6, 6, 9, 3]);
  const rows = (i) => [...sections[i].querySelectorAll('.shortcut-row')].map((r) => [r.firstChild.textContent, [...r.querySelectorAll('.shortcut-kbd')].map((k) => k.textContent)]);
  assert.deepEqual(rows(0)[0], ['ファイルを保存', ['Ctrl', 'S']]);
  assert.deepEqual(rows(1)[4], ['行を上下に移動', ['Alt', '↑ ↓']]);
  assert.deepEqual(rows(2)[8], ['補完', ['Tab']]);
  assert.deepEqual(rows(3), [['ズームイン', ['Ctrl', 'Shift', '=']], ['ズームアウト', ['Ctrl', '-']], ['ズームリセット', ['Ctrl', '0']]]);

  const hides = [
    () => byId('btn-close-shortcuts').click(),
    () => mouse(modal, 'click'),
    () => document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
  ];
  for (const hide of hides) {
    byId('btn-shortcuts').click();
    mouse(modal.querySelector('.modal-content'), 'click');
    assert.equal(modal.classList.contains('hidden'), false, 'a click in the sheet keeps it');
    hide();
    assert.equal(modal.classList.contains('hidden'), true);
  }
  document.body.classList.add('platform-macos');
  shell.showShortcutsModal();
  assert.equal(modal.querySelectorAll('.shortcuts-section').length, 4, 'built afresh, not added to');
  assert.deepEqual([...modal.querySelectorAll('.shortcut-row')][1].querySelector('.shortcut-keys').textContent, '⌘Enter');
  document.body.classList.remove('platform-macos');
  byId('btn-close-shortcuts').click();
});

test('a dialog dragged by its header comes back centred when it opens again', async () => {
  const modal = byId('settings-modal');
  const content = modal.querySelector('.modal-content');
  const header = modal.querySelector('.modal-header');
  // Opening and closing are the settings dialog's own; here only its class changes.
  modal.classList.remove('hidden');
  mouse(header, 'mousedown', { clientX: 100, clientY: 100 });
  mouse(document, 'mousemove', { clientX: 150, clientY: 130 });
  mouse(document, 'mouseup');
  assert.equal(content.style.transform, 'translate(50px, 30px)');
  mouse(document, 'mousemove', { clientX: 400, clientY: 400 });
  assert.equal(content.style.transform, 'translate(50px, 30px)', 'released: no longer follows');
  mouse(modal.querySelector('.modal-close'), 'mousedown', { clientX: 0, clientY: 0 });
  mouse(document, 'mousemove', { clientX: 40, clientY: 40 });
  mouse(document, 'mouseup');
  assert.equal(content.style.transform, 'translate(50px, 30px)', 'the close button does not drag');

  modal.classList.add('hidden');
  await settle();
  assert.equal(content.style.transform, '');
  modal.classList.remove('hidden');
  mouse(header, 'mousedown', { clientX: 0, clientY: 0 });
  mouse(document, 'mousemove', { clientX: 10, clientY: 10 });
  mouse(document, 'mouseup');
  assert.equal(content.style.transform, 'translate(10px, 10px)', 'the old offset is gone');
  modal.classList.add('hidden');
  await settle();
});

test('window buttons and the title bar: minimize, maximize or restore, close, move, double press', async () => {
  clearCalls();
  byId('btn-minimize').click();
  native.maximized = false;
  byId('btn-maximize').click();
  await settle();
  native.maximized = true;
  byId('btn-maximize').click();
  await settle();
  byId('btn-close').click();
  const bar = document.querySelector('.titlebar-drag');
  const down = mouse(bar, 'mousedown', { detail: 1 });
  assert.equal(down.defaultPrevented, true);
  mouse(bar, 'mousedown', { detail: 1, button: 2 });
  await settle();
  mouse(bar, 'mousedown', { detail: 2 });
  await settle();
  assert.deepEqual(ops('window'), ['minimize', 'is_maximized', 'maximize', 'is_maximized', 'unmaximize', 'close', 'start_dragging', 'is_maximized', 'unmaximize']);
});

test('the maximized class follows the window after each resize', async () => {
  const { deliver } = { deliver: globalThis.__vermoleDeliver };
  native.maximized = true;
  deliver('vermole://window-resized', { width: 1600, height: 1000 });
  await settle();
  assert.equal(document.body.classList.contains('maximized'), true);
  native.maximized = false;
  deliver('vermole://window-resized', { width: 1152, height: 648 });
  await settle();
  assert.equal(document.body.classList.contains('maximized'), false);
});

test('the main buttons reach the chat, the browser and the shared folder; a failing one stops nothing', async () => {
  // The shared folder started with the shell.
  assert.deepEqual(areaCalls.filter(([name]) => name === 'initSharedFolder'), [['initSharedFolder']]);
  areaCalls.length = 0;
  areaBehaviour.checkCode = () => { throw new Error('boom'); };
  areaBehaviour.showBrowserModal = async () => ({ url: 'https://example.com/', pane: 2 });
  const warn = mock.method(console, 'warn', () => {});
  // The AI area enables its buttons once a file is open.
  for (const id of ['btn-code-explain', 'btn-code-check']) byId(id).disabled = false;
  byId('btn-code-explain').click();
  byId('btn-code-check').click();
  byId('btn-ai-send').click();
  const ai = byId('ai-input');
  const enter = (init) => ai.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init }));
  enter({});
  enter({ shiftKey: true });
  enter({ isComposing: true });
  byId('btn-open-browser').click();
  await settle();
  globalThis.__vermoleDeliver('new-window-requested', 'https://example.org/');
  document.querySelector('.activity-btn[data-panel="shared"]').click();
  byId('btn-google-signin').click();
  byId('btn-run').click();
  byId('btn-save-2').click();
  byId('btn-new-file').click();
  byId('btn-clear-terminal').click();
  warn.mock.restore();
  assert.deepEqual(areaCalls, [
    ['explainCode'], ['checkCode'], ['sendAiMessage'], ['sendAiMessage'],
    ['showBrowserModal'], ['addBrowserHistory', 'https://example.com/'], ['openBrowser', 'https://example.com/', 2],
    ['openUrlInBrowserPane', 'https://example.org/'],
    ['loadSharedTree'],
  ]);
  document.querySelector('.activity-btn[data-panel="explorer"]').click();
  // The header's reset is the chat's own: the shell does not empty the list behind its back.
  byId('btn-clear-chat').click();
  assert.deepEqual(areaCalls.at(-1), ['resetChat']);
  assert.equal(byId('ai-chat-messages').children.length, 1);
});

test('the split button follows the split state after toggling', async () => {
  const button = byId('btn-split-editor');
  for (let i = 0; i < 2; i += 1) {
    const before = store.isSplit;
    button.click();
    await settle();
    assert.notEqual(store.isSplit, before, 'the click toggles the split');
    assert.equal(active('btn-split-editor'), store.isSplit);
  }
});

// ---- The close request

function closeFixture({ modified = false, answers = [], save = () => undefined } = {}) {
  const log = [];
  const handler = closeRequestHandler({
    flushAutoSaves: () => log.push('flushAutoSaves'),
    hasModifiedText: () => modified,
    confirmDiscard: async () => {
      log.push('ask');
      return answers.shift() ?? false;
    },
    flushActivityLog: () => log.push('activity'),
    saveSession: () => {
      log.push('save');
      return save();
    },
    destroy: async () => log.push('destroy'),
  });
  const event = () => {
    const e = { prevented: false, preventDefault() { this.prevented = true; } };
    return e;
  };
  return { log, handler, event };
}

test('the close handler: nothing modified, No, Yes', async () => {
  const cases = [
    ['nothing modified', { modified: false }, ['flushAutoSaves', 'activity', 'save', 'destroy']],
    ['modified, No', { modified: true, answers: [false] }, ['flushAutoSaves', 'ask']],
    ['modified, Yes', { modified: true, answers: [true] }, ['flushAutoSaves', 'ask', 'activity', 'save', 'destroy']],
    ['a failing save still closes', { save: () => Promise.reject(new Error('disk full')) }, ['flushAutoSaves', 'activity', 'save', 'destroy']],
  ];
  for (const [what, options, expected] of cases) {
    const { log, handler, event } = closeFixture(options);
    const e = event();
    await handler(e);
    assert.equal(e.prevented, true, what);
    assert.deepEqual(log, expected, what);
  }
  // After No the next request asks again.
  const { log, handler, event } = closeFixture({ modified: true, answers: [false, true] });
  await handler(event());
  await handler(event());
  assert.deepEqual(log.filter((s) => s === 'ask' || s === 'destroy'), ['ask', 'ask', 'destroy']);
});

test('the close handler: a save that never settles is given 5 s, then the window goes', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { log, handler, event } = closeFixture({ save: () => new Promise(() => {}) });
  const done = handler(event());
  // setImmediate is not mocked: it lets every pending promise step run.
  const drain = () => new Promise((r) => setImmediate(r));
  await drain();
  assert.deepEqual(log, ['flushAutoSaves', 'activity', 'save']);
  t.mock.timers.tick(4999);
  await drain();
  assert.equal(log.includes('destroy'), false);
  t.mock.timers.tick(1);
  await done;
  assert.deepEqual(log, ['flushAutoSaves', 'activity', 'save', 'destroy']);
});

test('the close handler: two requests while the question is open ask once', async () => {
  let answer;
  const log = [];
  const handler = closeRequestHandler({
    flushAutoSaves: () => {},
    hasModifiedText: () => true,
    confirmDiscard: () => { log.push('ask'); return new Promise((r) => { answer = r; }); },
    flushActivityLog: () => {},
    saveSession: () => {},
    destroy: async () => log.push('destroy'),
  });
  const first = handler({ preventDefault() {} });
  const second = { prevented: false, preventDefault() { this.prevented = true; } };
  await settle();
  await handler(second);
  assert.equal(second.prevented, true, 'the second request is held back too');
  answer(true);
  await first;
  await handler({ preventDefault() {} });
  assert.deepEqual(log, ['ask', 'destroy'], 'nor does a request after the destroy was asked for');
});

test("the page's close request asks the native question about a modified tab, and destroys on Yes only", async () => {
  store.openFiles.set('/w/a.py', { content: 'a', model: {}, modified: true });
  native.answers = [false, true];
  clearCalls();
  await shell.handleCloseRequest({ preventDefault() {} });
  assert.deepEqual(ops('dialog').map(([, a]) => [a.message, a.buttons]), [['保存されていない変更があります。閉じますか？', 'YesNo']]);
  assert.equal(ops('window').includes('destroy'), false);
  await shell.handleCloseRequest({ preventDefault() {} });
  assert.deepEqual(ops('dialog').length, 2);
  assert.equal(ops('window').at(-1), 'destroy');
  store.openFiles.delete('/w/a.py');
});
