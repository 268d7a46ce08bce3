// The first-run tour through the real executable, each case as a new user with no website data:
// the welcome card and its picture, the sample file, the seven steps inside a small window, every
// start after the first without a tour, and a work folder of the user's own left in place.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startFakeBackend } from '../fixtures/backend/server.mjs';
import { keptFolder, startApp, waitFor } from './harness.mjs';

// Start-up may be slow on a busy machine; the waits allow for it.
const SLOW = 60000;
const SMALL_WINDOW = { width: 800, height: 600, x: 20, y: 20, isMaximized: false };

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

/** The page's own modules, for reading what the user sees. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/store.js')])
      .then(([store]) => (${body})({ store }, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

/** The tour's button with this text, clicked as a user clicks it. */
async function clickTourButton(app, text) {
  const button = await waitFor(() => app.script(
    "return [...document.querySelectorAll('#tutorial-welcome button, #tutorial-tooltip button')].find((b) => b.textContent === arguments[0]) ?? null",
    text,
  ), { what: `the tour's "${text}" button`, timeout: SLOW });
  await button.click();
}

const tourElements = (app) => app.script(
  "return ['tutorial-overlay', 'tutorial-tooltip', 'tutorial-highlight', 'tutorial-welcome'].filter((id) => document.getElementById(id))",
);
const mark = (app) => app.script("return localStorage.getItem('vermole_tutorial_done')");
const activeFile = (app) => inPage(app, 'async ({ store }) => store.activeFile');

/** The welcome card once shown, with whether its picture was already loaded then. */
async function welcomeShown(app) {
  return waitFor(() => app.script(`
    const img = document.querySelector('#tutorial-welcome img');
    return img ? { loaded: img.complete && img.naturalWidth > 0, title: document.querySelector('#tutorial-welcome h2').textContent } : null;`),
  { what: 'the welcome card', timeout: SLOW });
}

// Where the current step stands: its counter, and whether the tooltip lies inside the window and
// the highlight covers the step's region (once the highlight has moved there).
const STEP_STATE = `
  const tip = document.getElementById('tutorial-tooltip');
  if (!tip) return null;
  const t = tip.getBoundingClientRect();
  const h = document.getElementById('tutorial-highlight').getBoundingClientRect();
  const target = document.querySelector(arguments[0]).getBoundingClientRect();
  return {
    counter: tip.querySelector('.tutorial-counter').textContent,
    inside: t.left >= 0 && t.top >= 0 && t.right <= innerWidth && t.bottom <= innerHeight,
    covers: h.left <= target.left && h.top <= target.top && h.right >= target.right && h.bottom >= target.bottom,
    shown: target.width > 0 && target.height > 0,
    tip: [t.left, t.top, t.right, t.bottom],
    view: [innerWidth, innerHeight],
  };`;
const TARGETS = ['#sidebar', '.editor-pane-header', '#editor-container', '#panel', '#ai-sidebar',
  ".activity-btn[data-panel='exercises']", '#btn-settings'];

test('a new user: welcome card, hello.py, seven steps in a small window; no tour after a restart', async (t) => {
  const home = keptFolder(t, 'tour-home-');
  const first = await startApp({ name: 'tour-first', home, firstRun: true, session: { openFiles: [], windowState: SMALL_WINDOW } });
  let second;
  try {
    const hello = path.join(first.appDir, 'data', 'hello.py');
    assert.equal(await first.script("return document.getElementById('loading-screen')"), null);
    assert.deepEqual(await welcomeShown(first), { loaded: true, title: 'VERMOLE Editor へようこそ！' });
    assert.equal(await activeFile(first), hello);
    assert.equal(await first.script("return document.querySelector('#tabs-container .tab.active, .tabs-container[data-pane=\"1\"] .tab.active')?.dataset.path ?? null"), hello);
    assert.ok(await first.script("return [...document.querySelectorAll('#file-tree .file-item')].some((r) => r.dataset.path === arguments[0])", hello),
      "hello.py's row in the explorer");
    await waitFor(async () => (await first.script('return [innerWidth, innerHeight]')).join() === '800,600', { what: 'the 800 × 600 window' });

    await clickTourButton(first, 'ツアーを開始');
    for (let n = 1; n <= 7; n += 1) {
      const state = await waitFor(async () => {
        const s = await first.script(STEP_STATE, TARGETS[n - 1]);
        return s && s.counter === `${n} / 7` && s.covers && s.inside ? s : null;
      }, { what: `step ${n} inside the window over its region`, timeout: SLOW });
      assert.equal(state.counter, `${n} / 7`);
      await clickTourButton(first, n < 7 ? '次へ' : '始める');
    }
    await waitFor(async () => (await tourElements(first)).length === 0, { what: 'the tour gone' });
    assert.equal(await mark(first), 'true');

    // Closed as a user closes it; the next start finds the same website data and session.
    await first.driver.close();
    await waitFor(() => fs.existsSync(first.exitFile), { what: 'the first app to end', timeout: SLOW });
    const sessionText = readIfThere(path.join(first.appDir, 'session.json'));
    assert.deepEqual(JSON.parse(sessionText).openFiles.map((f) => f.path), [hello]);

    second = await startApp({ name: 'tour-second', home, session: sessionText });
    assert.equal(await mark(second), 'true');
    // The session is restored only on a start without the tour.
    await waitFor(async () => (await activeFile(second)) === hello, { what: 'hello.py restored from the session', timeout: SLOW });
    assert.deepEqual(await tourElements(second), []);

    await second.find('#btn-tour').click();
    assert.equal((await welcomeShown(second)).loaded, true);
    await clickTourButton(second, 'スキップ');
    await waitFor(async () => (await tourElements(second)).length === 0, { what: 'the tour skipped' });
    assert.equal(await mark(second), 'true');
  } finally {
    await first.stop();
    await second?.stop();
  }
});

test("a work folder of the user's own stays the work folder through the tour and the settings dialog", async (t) => {
  const work = keptFolder(t, 'tour-work-');
  fs.writeFileSync(path.join(work, 'main.py'), 'print("mine")\n');
  fs.writeFileSync(path.join(work, 'hello.py'), 'print("my own hello")\n');
  const app = await startApp({ name: 'tour-own-folder', firstRun: true, settings: { syncFolder: work } });
  try {
    const settingsFile = path.join(app.appDir, 'settings.json');
    const dataHello = path.join(app.appDir, 'data', 'hello.py');
    await welcomeShown(app);
    assert.equal(await activeFile(app), dataHello, "the data folder's hello.py, not the user's");
    const rows = await app.script("return [...document.querySelectorAll('#file-tree .file-item')].map((r) => r.dataset.path)");
    assert.deepEqual(rows.sort(), [path.join(work, 'hello.py'), path.join(work, 'main.py')]);
    await clickTourButton(app, 'スキップ');
    await waitFor(async () => (await tourElements(app)).length === 0, { what: 'the tour skipped' });

    await app.find('#btn-settings').click();
    await app.find('.theme-btn[data-theme="dark"]').click();
    await waitFor(() => JSON.parse(readIfThere(settingsFile) ?? '{}').theme === 'dark', { what: 'the theme saved' });
    assert.equal(JSON.parse(readIfThere(settingsFile)).syncFolder, work);
    await app.find('#btn-save-settings').click();
    await waitFor(() => app.script("return document.getElementById('settings-modal').classList.contains('hidden')"),
      { what: 'the settings dialog closed' });
    await waitFor(() => JSON.parse(readIfThere(settingsFile)).syncFolder === work, { what: 'the saved work folder' });
    assert.equal(JSON.parse(readIfThere(settingsFile)).syncFolder, work);
  } finally {
    await app.stop();
  }
});

test('the tour keeps its own colours in the dark theme', async (t) => {
  const app = await startApp({ name: 'tour-dark', firstRun: true, settings: { theme: 'dark' } });
  try {
    await welcomeShown(app);
    assert.equal(await app.script("return document.documentElement.getAttribute('data-theme')"), 'dark');
    await clickTourButton(app, 'ツアーを開始');
    await waitFor(() => app.script("return document.getElementById('tutorial-tooltip')"), { what: 'the first step' });
    const colours = await app.script(`
      const tip = getComputedStyle(document.getElementById('tutorial-tooltip'));
      return [tip.backgroundColor, tip.color, getComputedStyle(document.querySelector('#tutorial-tooltip .tutorial-next')).backgroundColor];`);
    assert.deepEqual(colours, ['rgb(253, 248, 243)', 'rgb(61, 48, 40)', 'rgb(122, 82, 76)']);
  } finally {
    await app.stop();
  }
});

test('a replayed tour opens each closed panel for its step and closes it again after', async (t) => {
  const closed = { sidebarCollapsed: true, aiSidebarHidden: true, panelCollapsed: true };
  const app = await startApp({ name: 'tour-closed-panels', session: { openFiles: [], layout: closed } });
  try {
    const collapsed = () => app.script("return ['sidebar', 'panel', 'ai-sidebar'].filter((id) => document.getElementById(id).classList.contains('collapsed'))");
    await waitFor(async () => (await collapsed()).length === 3, { what: 'the closed panels restored', timeout: SLOW });
    // A file open, so that the editor (step 3) shows.
    const hello = path.join(app.appDir, 'data', 'hello.py');
    await inPage(app, 'async ({ store }, file) => { const x = await import("/js/explorer/explorer.js"); await x.openFile(file); return store.activeFile; }', hello);
    await app.find('#btn-tour').click();
    await welcomeShown(app);
    await clickTourButton(app, 'ツアーを開始');
    const openFor = { 1: 'sidebar', 4: 'panel', 5: 'ai-sidebar' };
    for (let n = 1; n <= 7; n += 1) {
      let last;
      await waitFor(async () => {
        last = await app.script(STEP_STATE, TARGETS[n - 1]);
        return last && last.counter === `${n} / 7` && last.covers && last.shown && last.inside;
      }, { what: `step ${n} over its region, shown`, timeout: SLOW }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
      assert.deepEqual(await collapsed(), ['sidebar', 'panel', 'ai-sidebar'].filter((id) => id !== openFor[n]), `step ${n}`);
      await clickTourButton(app, n < 7 ? '次へ' : '始める');
    }
    await waitFor(async () => (await tourElements(app)).length === 0, { what: 'the tour gone' });
    assert.deepEqual(await collapsed(), ['sidebar', 'panel', 'ai-sidebar']);
    assert.deepEqual(await app.script("return ['btn-toggle-sidebar', 'btn-toggle-panel', 'btn-toggle-ai', 'btn-toggle-ai-activity'].filter((id) => document.getElementById(id).classList.contains('active'))"), []);
  } finally {
    await app.stop();
  }
});

// The page records when the answer to is_portable, the last question before the offer, has been
// handled, and whether a question was ever put up while the tour covered the window.
const WATCH_OFFER = `
  window.__portableAnswered = false;
  window.__askedUnderTour = false;
  const handler = webkit.messageHandlers.vermole;
  const send = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const reply = send(message);
    if (JSON.parse(message).cmd === 'is_portable') reply.finally(() => setTimeout(() => { window.__portableAnswered = true; }, 0));
    return reply;
  };
  new MutationObserver(() => {
    if (document.getElementById('confirm-modal') && document.getElementById('tutorial-overlay')) window.__askedUnderTour = true;
  }).observe(document.body, { childList: true });`;

test("on a first start the update offer waits for the tour's end, and Enter under the tour installs nothing", async (t) => {
  const fake = await startFakeBackend();
  t.after(() => fake.close());
  fake.update({ version: '1.4.0' });
  const app = await startApp({
    name: 'tour-update', firstRun: true, waitForStartup: false, appFiles: { 'uninstall.exe': '' },
    env: { VERMOLE_UPDATE_ENDPOINT: `${fake.url}/update.json` },
  });
  try {
    await app.script(WATCH_OFFER);
    await welcomeShown(app);
    await waitFor(() => app.script('return window.__portableAnswered'), { what: 'the start-up check up to its offer', timeout: SLOW });
    assert.equal(await app.script("return document.getElementById('confirm-modal')"), null, 'no question under the tour');
    await app.sendKeys(Key.ENTER);
    await clickTourButton(app, 'スキップ');
    await waitFor(() => app.script("return document.querySelector('#confirm-modal .confirm-title')?.textContent === 'アップデートがあります'"),
      { what: 'the offer after the tour', timeout: SLOW });
    assert.equal(await app.script('return window.__askedUnderTour'), false);
    assert.deepEqual(fake.requests({ path: '/update/package' }), [], 'nothing downloaded');
    await app.script("document.querySelector('#confirm-modal .btn-cancel').click()");
    await waitFor(() => app.script("return document.getElementById('confirm-modal') === null"), { what: 'the offer declined' });
  } finally {
    await app.stop();
  }
});
