import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  hideLoadingScreen, installGlobalHandlers, isQuietRejection, showStatusPythonVersion, startApp,
} from '../../web/js/app/startup.js';

const STEP_NAMES = [
  'initEditor', 'initTabDrag', 'initFileDrag', 'setupSidebarFocusHandling', 'initTerminal',
  'initResizers', 'initAppShell', 'initPythonEventListeners', 'loadSettings', 'initThemeButtons',
  'initFontSizeControls', 'loadAuthState', 'updateAuthUI', 'initUserDropdown', 'initExercises',
  'initProfile', 'initActivityTracking', 'shouldShowTutorial', 'preloadTutorialImages',
  'setupSampleProject', 'startTutorial', 'restoreSession', 'setupSessionAutoSave', 'checkForUpdates',
];
const AWAITED = new Set(['initEditor', 'initPythonEventListeners', 'loadSettings', 'loadAuthState', 'setupSampleProject', 'restoreSession']);

function fakeElement(id, doc) {
  return {
    id, textContent: '', title: '', removed: false,
    classList: { set: new Set(), add(c) { this.set.add(c); }, contains(c) { return this.set.has(c); } },
    remove() { this.removed = true; doc.elements.delete(id); },
  };
}

function fakeDocument(ids = ['loading-screen', 'python-version', 'python-info', 'app-version']) {
  const doc = { elements: new Map() };
  for (const id of ids) doc.elements.set(id, fakeElement(id, doc));
  doc.getElementById = (id) => doc.elements.get(id) ?? null;
  doc.body = fakeElement('body', doc);
  doc.elements.get('app-version') && (doc.elements.get('app-version').textContent = 'VERMOLE Editor');
  return doc;
}

// Every step is an async recorder that takes a few ticks, so awaiting shows in the log.
function setup({ firstRun = false, override = {}, settings = { pythonSource: 'bundled' }, version = async () => '1.3.0', platformName = 'linux' } = {}) {
  const log = [];
  const doc = fakeDocument();
  const timers = [];
  const calls = [];
  const steps = {};
  for (const name of STEP_NAMES) {
    steps[name] = override[name] ?? (name === 'shouldShowTutorial'
      ? () => { log.push('shouldShowTutorial'); return firstRun; }
      : async (...args) => {
        log.push(name);
        if (args.length) calls.push([name, ...args]);
        await new Promise((r) => setImmediate(r));
        log.push(`${name}:end`);
      });
  }
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'get_python_version') return 'Python 3.11.2';
    throw 'unexpected';
  };
  const schedule = (fn, ms) => { timers.push({ fn, ms }); log.push(`schedule:${ms}`); };
  const hiddenAt = () => log.indexOf('loading-hidden');
  const screen = doc.getElementById('loading-screen');
  const origAdd = screen.classList.add.bind(screen.classList);
  screen.classList.add = (c) => { if (c === 'hidden') log.push('loading-hidden'); origAdd(c); };
  const run = () => startApp({ steps, doc, schedule, invoke, settings: () => settings, platform: () => platformName, appVersion: version });
  return { log, doc, timers, calls, run, hiddenAt };
}

const starts = (log) => log.filter((e) => !e.includes(':'));

test('the steps start in order and only the awaited ones are waited for', async () => {
  const s = setup();
  await s.run();
  assert.deepEqual(starts(s.log), [
    'initEditor', 'initTabDrag', 'initFileDrag', 'setupSidebarFocusHandling', 'initTerminal',
    'initResizers', 'initAppShell', 'initPythonEventListeners', 'loadSettings', 'initThemeButtons',
    'initFontSizeControls', 'loadAuthState', 'updateAuthUI', 'initUserDropdown', 'initExercises',
    'initProfile', 'initActivityTracking', 'shouldShowTutorial', 'restoreSession', 'setupSessionAutoSave',
    'loading-hidden',
  ]);
  const order = starts(s.log);
  for (const [i, name] of order.entries()) {
    const end = s.log.indexOf(`${name}:end`);
    const next = order[i + 1];
    if (!next || end < 0) continue;
    const nextStart = s.log.indexOf(next);
    if (AWAITED.has(name)) assert.ok(end < nextStart, `${name} is finished before ${next} starts`);
    else assert.ok(end > nextStart, `${name} is not waited for`);
  }
});

test('a later run restores the session before the loading screen goes', async () => {
  const s = setup({ firstRun: false });
  await s.run();
  assert.ok(s.log.indexOf('restoreSession:end') < s.hiddenAt());
  const update = s.timers.find((t) => t.ms === 3000);
  assert.deepEqual(s.timers.map((t) => t.ms).sort(), [300, 3000], 'update check and loading-screen removal');
  update.fn();
  assert.deepEqual(s.calls.find((c) => c[0] === 'checkForUpdates'), ['checkForUpdates', true]);
});

test('a first run hides the loading screen before the tour, which starts 300 ms later', async () => {
  const s = setup({ firstRun: true });
  await s.run();
  assert.ok(!s.log.includes('restoreSession'), 'no session is restored on a first run');
  const after = starts(s.log).slice(starts(s.log).indexOf('shouldShowTutorial'));
  assert.deepEqual(after, ['shouldShowTutorial', 'preloadTutorialImages', 'setupSampleProject', 'loading-hidden', 'setupSessionAutoSave']);
  assert.ok(s.log.indexOf('setupSampleProject:end') < s.hiddenAt());
  assert.deepEqual(s.timers.map((t) => t.ms), [300, 300, 3000], 'loading-screen removal, tour, update check');
  assert.ok(!s.log.includes('startTutorial'), 'the tour waits for its timer');
  for (const t of s.timers.filter((t) => t.ms === 300)) t.fn();
  assert.ok(s.log.indexOf('startTutorial') > s.hiddenAt());
  assert.equal(s.log.filter((e) => e === 'loading-hidden').length, 1, 'hidden once');
});

test('a failing step ends start-up there and still removes the loading screen', async () => {
  const cases = [
    ['initTerminal', () => { throw new Error('boom'); }, 'initResizers'],
    ['loadSettings', async () => { throw 'no settings'; }, 'initThemeButtons'],
    ['restoreSession', async () => { throw 'bad session'; }, 'setupSessionAutoSave'],
  ];
  for (const [name, failing, notRun] of cases) {
    const s = setup({ override: { [name]: failing } });
    await assert.rejects(s.run());
    assert.ok(!s.log.includes(notRun), `${notRun} does not run after ${name} fails`);
    assert.ok(s.hiddenAt() >= 0, `the loading screen goes after ${name} fails`);
  }
});

test('a step that is not waited for fails on its own', async () => {
  let rejected;
  const s = setup({
    override: {
      initExercises: () => {
        rejected = Promise.reject('offline');
        rejected.catch(() => {}); // the page reports it on its own; the test only needs it settled
        return rejected;
      },
    },
  });
  await s.run();
  await assert.rejects(rejected);
  assert.ok(s.log.includes('restoreSession'));
});

test('status bar version, app version and platform', async () => {
  const s = setup({ settings: { pythonSource: '' }, platformName: 'macos' });
  await s.run();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(s.calls.find((c) => c[0] === 'get_python_version'), ['get_python_version', { source: 'bundled' }]);
  assert.equal(s.doc.getElementById('python-version').textContent, 'Python 3.11.2');
  assert.equal(s.doc.getElementById('python-info').title, 'Python Python 3.11.2');
  assert.equal(s.doc.getElementById('app-version').textContent, 'VERMOLE Editor v1.3.0');
  assert.ok(s.doc.body.classList.contains('platform-macos'));

  const failing = setup({ version: async () => { throw 'no app service'; } });
  await failing.run();
  await new Promise((r) => setImmediate(r));
  assert.equal(failing.doc.getElementById('app-version').textContent, 'VERMOLE Editor');
  assert.ok(!failing.doc.body.classList.contains('platform-macos'));
});

test('a failing version probe shows N/A', async () => {
  const doc = fakeDocument();
  await showStatusPythonVersion({ doc, invoke: async () => { throw 'システムにPythonが見つかりません。'; }, settings: () => ({ pythonSource: 'system' }) });
  assert.equal(doc.getElementById('python-version').textContent, 'N/A');
  assert.equal(doc.getElementById('python-info').title, 'Python環境が見つかりません');
  await showStatusPythonVersion({ doc: fakeDocument([]), invoke: async () => assert.fail('not asked'), settings: () => ({}) });
});

test('the loading screen fades, then leaves the page', () => {
  const doc = fakeDocument();
  const timers = [];
  hideLoadingScreen({ doc, schedule: (fn, ms) => timers.push({ fn, ms }) });
  const screen = doc.getElementById('loading-screen');
  assert.ok(screen.classList.contains('hidden'));
  assert.equal(timers[0].ms, 300);
  timers[0].fn();
  assert.ok(screen.removed);
  hideLoadingScreen({ doc, schedule: () => assert.fail('nothing to remove') });
});

test('only the two link-opening refusals are silenced', () => {
  const cases = [
    ['shell.open not allowed: file:///etc/passwd', true],
    [new Error('opener.open not allowed for ftp://x'), true],
    ['Command read_file not found', false],
    [undefined, false],
    ['shell.open is not allowed', false],
  ];
  for (const [reason, quiet] of cases) assert.equal(isQuietRejection(reason), quiet, String(reason));

  const handlers = {};
  const target = () => ({ addEventListener: (type, fn) => { handlers[type] = fn; } });
  installGlobalHandlers(target(), target());
  const event = (reason) => ({ reason, prevented: false, preventDefault() { this.prevented = true; } });
  const quiet = event('opener.open not allowed');
  handlers.unhandledrejection(quiet);
  assert.ok(quiet.prevented);
  const loud = event('boom');
  handlers.unhandledrejection(loud);
  assert.ok(!loud.prevented);
  const drop = event();
  handlers.drop(drop);
  assert.ok(drop.prevented, 'a drop from outside is never opened');
});
