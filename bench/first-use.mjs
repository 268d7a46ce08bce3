// The first use of each area of the window a learner can open: the time from the click that
// first opens it, in a freshly started app whose loading screen has gone, to its content on
// screen. Signed in (as tok-admin) against the fake backend on loopback; the built-in browser's
// page comes from the fixture server, also on loopback.
// Run on a display: tests/e2e/run.sh bench/first-use.mjs
//   VERMOLE_BUILD_DIR  the build to measure
//   BENCH_RUNS         runs, 3 by default; each run starts every group's app afresh
//   BENCH_ONLY         only the groups holding an area (or named) with a word that starts with
//                      one of these, comma-separated ("stats,browser")
//   BENCH_SETTLE_MS    how long after the loading screen has gone the first click comes,
//                      1000 by default (a learner's first click is not instant either)
//   BENCH_LIMIT_MS     how long an area may take before the run fails, 30000 by default
//   BENCH_DRAWING      the app's VERMOLE_DRAWING: `auto` by default, so the app draws as it does
//                      on this machine without the driver (on a machine without a GPU: without
//                      compositing); `driver` keeps the driver's own (compositing, as the tests)
// Prints, per run, each area's milliseconds, then a table of the median and the worst over the
// runs, with each area over 300 ms marked, and the load average before and after.
//
// What is measured, inside the page: a capturing click listener on the window takes the click
// event's own time stamp (the moment the input event was made; the listener's time when that
// stamp is not usable). From there each animation frame checks whether the area's content is
// there and visible (laid out with a size, nothing hidden or collapsed around it, and whatever
// the area loads: a chart drawn, a frame's page loaded, a picture decoded) with no web font
// still loading (its text would be drawn invisible). The frame that first finds it paints it;
// the figure ends at the next frame's callback, the first moment the content has been on
// screen, if it is still there and no font began to load meanwhile (else the search goes on).
// Checking in the frame callbacks forces no layout the frame would not do anyway, and nothing is
// observed between frames, so the page's own work goes at its own pace. A CSS fade or a chart's
// grow-in animation starts in that frame and is not waited for. Each run's line also gives the
// time to the click listener ("heard"), to the frame that found the content ("found") and the
// web fonts first asked for meanwhile, which is where a first opening's time often goes.
//
// Each group below is an app of its own, so that nothing one area loads on its first opening
// (a library, a font's slice of Japanese glyphs, styles) makes another one's first opening look
// cheap. Within a group the later areas are only reached through the earlier ones (the course
// view through the course list, the settings tabs through the dialog); theirs is the first use
// after that step.
import os from 'node:os';
import { By } from 'selenium-webdriver';
import { serveFixtures } from '../tests/e2e/fixture-server.mjs';
import { inPage, startApp, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 1000);
const LIMIT_MS = Number(process.env.BENCH_LIMIT_MS ?? 30000);
const DRAWING = process.env.BENCH_DRAWING || 'auto';
const ONLY = (process.env.BENCH_ONLY ?? '').split(',').map((w) => w.trim().toLowerCase()).filter(Boolean);
const SLOW_MS = 300;
// What hides a part of the window: the class "hidden", or a side panel or the console closed.
const HIDDEN = '.hidden, #sidebar.collapsed, #ai-sidebar.collapsed, #panel.collapsed';

const CHAT_FILE = 'work/loop.py';
const SPLIT_FILE = 'work/split_demo.py';
const SPLIT_TEXT = 'total = 0\nfor n in range(10):\n    total += n\nprint("split_view", total)\n';

const STATS_TOTALS = { workTimeMinutes: 900, keystrokes: 43210, runs: 120, saves: 80, errors: 15, aiUsage: 12, exerciseSubmits: 9 };
/** The daily rows of the statistics for the last `n` days up to today. */
function lastDays(n) {
  return Array.from({ length: n }, (_, i) => {
    const day = new Date(Date.now() - (n - 1 - i) * 86400000).toISOString().slice(0, 10);
    return { date: day, workTime: 600 + ((i * 737) % 3000), keystrokes: 200 + i * 13, runs: i % 7, saves: i % 4, errors: i % 3 };
  });
}

// The page's side: `arm(name, check)` makes the next click start the clock for an area; `check`
// is a function of the helpers below that answers whether the content is there (made by the
// driver's script, since the page's own policy allows no code made from text).
// `wait()` answers the area's figures once its content has been on screen, or why not.
const INSTRUMENT = `
  if (window.__firstUse) return true;
  const HIDDEN = arguments[0];
  // Shown: in the document, laid out with a size inside the window, no ancestor hidden nor a
  // closed side panel, visible. (A chapter folds with "collapsed" too, but keeps its header.)
  const shown = (target) => {
    const node = typeof target === 'string' ? document.querySelector(target) : target;
    if (!node || !node.isConnected || node.closest(HIDDEN)) return false;
    const box = node.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return false;
    if (box.right <= 0 || box.bottom <= 0 || box.left >= innerWidth || box.top >= innerHeight) return false;
    return getComputedStyle(node).visibility === 'visible';
  };
  const all = (css) => [...document.querySelectorAll(css)];
  // The web fonts asked for so far; a face is named by family and weight, "(Latin)" for the
  // small Latin piece beside a Japanese face (any face with a range of characters).
  const askedFaces = () => [...document.fonts].filter((f) => f.status !== 'unloaded');
  const faceName = (f) => f.family.replace(/"/g, '') + ' ' + f.weight + (/^U\\+0-10FFFF$/i.test(f.unicodeRange) ? '' : ' (Latin)');
  const w = (window.__firstUse = { current: null });
  // Frames whose page has loaded since the clock started, by the address they were given.
  const loaded = new Set();
  document.addEventListener('load', (e) => {
    if (e.target instanceof HTMLIFrameElement && w.current?.t0 != null) loaded.add(e.target.getAttribute('src'));
  }, true);
  w.arm = (name, check, limit) => {
    let finish;
    const finished = new Promise((resolve) => { finish = resolve; });
    w.current = { name, check, limit, t0: null, finish, finished };
    loaded.clear();
  };
  window.addEventListener('click', (event) => {
    const s = w.current;
    if (!s || s.t0 != null) return;
    const heard = performance.now();
    // The event's stamp is on the page's clock; a stamp from another clock is not used.
    const stamp = event.timeStamp;
    const usable = stamp > 0 && stamp <= heard && heard - stamp < 5000;
    s.t0 = usable ? stamp : heard;
    s.heard = heard - s.t0;
    s.facesBefore = new Set(askedFaces());
    const test = () => { try { return Boolean(s.check(shown, all, loaded)); } catch (e) { s.lastError = String(e); return false; } };
    // The frame whose callback first finds the content paints it; the next frame's callback
    // ends the figure, if the content is still there. Text whose font is still loading is laid
    // out but drawn invisible (the faces block), so neither frame counts while a font loads.
    let found = null;
    const frame = () => {
      const now = performance.now();
      const ready = test() && document.fonts.status !== 'loading';
      if (ready && found != null) {
        const fonts = [...new Set(askedFaces().filter((f) => !s.facesBefore.has(f)).map(faceName))];
        s.finish({ shown: now - s.t0, present: found - s.t0, heard: s.heard, stamped: usable, fonts });
        return;
      }
      found = ready ? now : null;
      if (now - s.t0 > s.limit) {
        s.finish({ error: 'its content never showed within ' + s.limit + ' ms of the click' + (s.lastError ? ' (the check threw: ' + s.lastError + ')' : '') });
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, true);
  w.wait = (limit) => {
    const s = w.current;
    return Promise.race([
      s.finished,
      new Promise((resolve) => setTimeout(() => {
        if (s.t0 == null) resolve({ error: 'the click never reached the page (' + limit + ' ms after arming)' });
      }, limit)),
    ]);
  };
  return true;`;

// ---- The areas, by group

const visible = (app, css) => app.script(`const n = document.querySelector(arguments[0]);
  return Boolean(n && !n.closest(arguments[1]) && n.getBoundingClientRect().width > 0)`, css, HIDDEN);

async function waitVisible(app, css, what) {
  const end = Date.now() + LIMIT_MS;
  while (!(await visible(app, css))) {
    if (Date.now() > end) throw new Error(`${what} (${css}) never showed`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * One area's first opening: arms the clock, clicks `css` through the driver as a learner clicks
 * it, and answers the figures, or throws with what did not show.
 */
async function measure(app, area, css, check) {
  await app.script(`window.__firstUse.arm(arguments[0], function (shown, all, loaded) { ${check} }, arguments[1])`, area, LIMIT_MS);
  let button;
  try {
    button = await app.driver.findElement(By.css(css));
  } catch (e) {
    throw new Error(`${area}: its button ${css} is not in the page (${e.message})`);
  }
  try {
    await button.click();
  } catch (e) {
    throw new Error(`${area}: the click on ${css} failed: ${e.message}`);
  }
  const r = await app.asyncScript(`const done = arguments[arguments.length - 1];
    window.__firstUse.wait(arguments[0]).then(done, (e) => done({ error: String(e) }));`, LIMIT_MS);
  if (r.error) throw new Error(`${area} (clicked ${css}): ${r.error}`);
  return r;
}

// Each group: its areas, the app it needs, and the steps that reach and open them.
const GROUPS = [
  {
    name: 'search',
    areas: ['search panel'],
    run: async (app) => ({
      'search panel': await measure(app, 'search panel', '.activity-btn[data-panel="search"]',
        "return shown('#panel-search .search-container') && document.activeElement === document.getElementById('search-input')"),
    }),
  },
  {
    name: 'shared',
    areas: ['shared folder panel'],
    run: async (app) => ({
      'shared folder panel': await measure(app, 'shared folder panel', '.activity-btn[data-panel="shared"]',
        "return shown('#panel-shared') && all('#shared-tree .shared-item').some((r) => shown(r))"),
    }),
  },
  {
    name: 'exercises',
    areas: ['exercises panel (course list)', 'course view', 'exercise detail (Markdown)'],
    run: async (app) => {
      const out = {};
      out['exercises panel (course list)'] = await measure(app, 'exercises panel (course list)', '.activity-btn[data-panel="exercises"]',
        "return all('#courses-list .course-card').some((c) => shown(c))");
      out['course view'] = await measure(app, 'course view', '#courses-list .course-card[data-id="python-basics"]',
        "return document.getElementById('course-title').textContent === 'Python入門' && all('#chapter-list .chapter-header').some((h) => shown(h))");
      const item = '.exercise-item[data-id="ex-hello"]';
      if (!(await visible(app, item))) {
        await app.find('#chapter-list > .chapter:first-child .chapter-header').click();
        await waitVisible(app, item, 'the first exercise in its chapter');
      }
      out['exercise detail (Markdown)'] = await measure(app, 'exercise detail (Markdown)', item,
        `const desc = document.getElementById('exercise-detail-desc');
         return shown(desc) && desc.querySelector('code.ex-inline-code') !== null && desc.querySelector('a') !== null
           && document.getElementById('exercise-detail-title').textContent === 'Hello, World!';`);
      return out;
    },
  },
  {
    name: 'ai-sidebar',
    areas: ['AI sidebar (closed at start)'],
    options: { session: { openFiles: [], layout: { aiSidebarHidden: true } } },
    run: async (app) => {
      await waitVisible(app, '#btn-toggle-ai', 'the title bar');
      if (await app.script("return !document.getElementById('ai-sidebar').classList.contains('collapsed')")) {
        throw new Error('AI sidebar: the session asked for it closed at start, but it is open');
      }
      return {
        'AI sidebar (closed at start)': await measure(app, 'AI sidebar (closed at start)', '#btn-toggle-ai',
          `const side = document.getElementById('ai-sidebar');
           return shown(side) && side.getBoundingClientRect().width >= 250 && all('#ai-chat-messages .chat-message').some((m) => shown(m))
             && all('#ai-sidebar .ai-action-btn').every((b) => shown(b));`),
      };
    },
  },
  {
    // The chat's own input row is hidden in this page, so a learner's first exchange is the
    // explanation of the open file; the fake backend answers at once.
    name: 'ai-chat',
    areas: ['AI chat, first answer (explain)'],
    options: { files: { [CHAT_FILE]: 'for i in range(3):\n    print(i)\n' } },
    run: async (app) => {
      await inPage(app, 'async (explorer, _store, p) => { await explorer.openFile(p); }', app.path(CHAT_FILE));
      await waitFor(() => app.script("return !document.getElementById('btn-code-explain').disabled"), { timeout: LIMIT_MS, what: 'the explain button enabled' });
      return {
        'AI chat, first answer (explain)': await measure(app, 'AI chat, first answer (explain)', '#btn-code-explain',
          `const messages = all('#ai-chat-messages > .chat-message');
           const asked = messages.findIndex((m) => m.classList.contains('tolvin') && m.querySelector('.chat-text')?.textContent.trim());
           if (asked < 0) return false;
           return messages.slice(asked + 1).some((m) => m.id !== 'loading-message' && !m.classList.contains('loading')
             && m.querySelector('.chat-text')?.textContent.trim() && shown(m));`),
      };
    },
  },
  {
    name: 'settings',
    areas: ['settings dialog', 'settings: project tab', 'settings: profile tab'],
    run: async (app) => {
      const out = {};
      out['settings dialog'] = await measure(app, 'settings dialog', '#btn-settings',
        "return shown('#settings-modal .settings-panel[data-panel=\"appearance\"]') && all('#theme-buttons .theme-btn').every((b) => shown(b))");
      out['settings: project tab'] = await measure(app, 'settings: project tab', '.settings-tab[data-tab="project"]',
        `const version = document.getElementById('python-version-display').textContent;
         return shown('#settings-modal .settings-panel[data-panel="project"]') && shown('#sync-folder') && version !== '確認中...';`);
      out['settings: profile tab'] = await measure(app, 'settings: profile tab', '.settings-tab[data-tab="profile"]',
        "return shown('#profile-edit-area') && all('#profile-icon-grid .profile-icon-btn').some((b) => shown(b)) && shown('#profile-preview-avatar')");
      return out;
    },
  },
  {
    name: 'profile',
    areas: ['account menu', 'profile (from the menu)'],
    run: async (app) => {
      const out = {};
      out['account menu'] = await measure(app, 'account menu', '#btn-user-menu-activity',
        "return shown('#user-dropdown-activity') && shown('#btn-edit-profile') && document.getElementById('user-email-activity').textContent !== ''");
      out['profile (from the menu)'] = await measure(app, 'profile (from the menu)', '#btn-edit-profile',
        "return shown('#profile-edit-area') && all('#profile-icon-grid .profile-icon-btn').some((b) => shown(b)) && shown('#setting-nickname')");
      return out;
    },
  },
  {
    name: 'shortcuts',
    areas: ['shortcuts dialog'],
    run: async (app) => ({
      'shortcuts dialog': await measure(app, 'shortcuts dialog', '#btn-shortcuts',
        "const body = document.getElementById('shortcuts-body'); return shown(body) && body.children.length > 0 && shown(body.firstElementChild)"),
    }),
  },
  {
    name: 'stats',
    areas: ['statistics dialog (charts)'],
    run: async (app) => {
      // A month of work, so the daily chart has a line to draw (a new user's is only a notice).
      app.backend.stats({ me: { '30d': { totals: STATS_TOTALS, daily: lastDays(30) } } });
      return {
        'statistics dialog (charts)': await measure(app, 'statistics dialog (charts)', '#btn-open-stats',
          `const chart = (id) => window.Chart?.getChart(document.getElementById(id));
           const histShown = chart('stats-hist-canvas') ? shown('#stats-hist-canvas') : shown('#stats-hist-empty');
           return shown('#stats-modal .stats-body') && all('#stats-summary .stats-card').some((c) => shown(c))
             && Boolean(chart('stats-chart-canvas')) && shown('#stats-chart-canvas') && histShown;`),
      };
    },
  },
  {
    name: 'ranking',
    areas: ['ranking dialog'],
    run: async (app) => ({
      'ranking dialog': await measure(app, 'ranking dialog', '#btn-open-ranking',
        "return shown('#ranking-modal') && all('#ranking-list .ranking-item').some((r) => shown(r))"),
    }),
  },
  {
    name: 'browser',
    areas: ['browser dialog', 'browser page (right pane)'],
    needsPages: true,
    run: async (app, { pages }) => {
      const out = {};
      out['browser dialog'] = await measure(app, 'browser dialog', '#btn-open-browser',
        "return shown('#browser-modal .browser-modal-url') && shown('#browser-modal .btn-confirm')");
      // The address is typed (not measured); the dialog's own pane choice, the right one, stays.
      const url = `${pages.origin}/browse-a.html`;
      const field = await app.find('#browser-modal .browser-modal-url');
      await field.clear();
      await field.sendKeys(url);
      out['browser page (right pane)'] = await measure(app, 'browser page (right pane)', '#browser-modal .btn-confirm',
        `return all('.browser-viewer .browser-iframe').some((f) => f.getAttribute('src') === ${JSON.stringify(url)}
           && loaded.has(${JSON.stringify(url)}) && shown(f));`);
      return out;
    },
  },
  {
    name: 'split',
    areas: ['split editor'],
    options: { files: { [SPLIT_FILE]: SPLIT_TEXT } },
    run: async (app) => {
      await inPage(app, 'async (explorer, _store, p) => { await explorer.openFile(p); }', app.path(SPLIT_FILE));
      await waitVisible(app, '#editor-container .view-lines', 'the file in the left pane');
      return {
        'split editor': await measure(app, 'split editor', '#btn-split-editor',
          "return shown('#editor-container-2 .monaco-editor') && all('#editor-container-2 .view-line').some((l) => l.textContent.includes('split_view') && shown(l))"),
      };
    },
  },
  {
    name: 'tour',
    areas: ['tour (welcome card)'],
    run: async (app) => ({
      'tour (welcome card)': await measure(app, 'tour (welcome card)', '#btn-tour',
        `const img = document.querySelector('#tutorial-welcome img');
         return shown('#tutorial-welcome') && Boolean(img) && img.complete && img.naturalWidth > 0 && shown(img);`),
    }),
  },
];

// A word picks a group or area whose name has a word starting with it ("ai" is not "detail").
const startsWord = (name, w) => name.toLowerCase().split(/[^a-z0-9]+/).some((part) => part.startsWith(w));
const wanted = (group) => !ONLY.length || ONLY.some((w) => startsWord(group.name, w) || group.areas.some((a) => startsWord(a, w)));
const groups = GROUPS.filter(wanted);
if (!groups.length) throw new Error(`BENCH_ONLY=${process.env.BENCH_ONLY} names no group (${GROUPS.map((g) => g.name).join(', ')})`);

// ---- Running

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => String(Math.round(ms));
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

async function runGroup(group, pages) {
  const env = DRAWING === 'driver' ? {} : { VERMOLE_DRAWING: DRAWING };
  const app = await startApp({ name: `bench-first-use-${group.name}`, backend: true, signedIn: true, env, ...group.options });
  let failed = true;
  try {
    await app.script(INSTRUMENT, HIDDEN);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const figures = await group.run(app, { pages });
    for (const area of group.areas) {
      if (!figures[area]) throw new Error(`${area}: no figure came back`);
    }
    failed = false;
    return figures;
  } finally {
    // The driver's screenshot never completes without compositing: a failed run then only
    // keeps its folder (and says where).
    if (failed && DRAWING !== 'driver') process.env.VERMOLE_KEEP_RUNS = '1';
    await app.stop({ failed: failed && DRAWING === 'driver' });
  }
}

const loadBefore = load();
console.log(`first use of each area: ${RUNS} run(s) of ${groups.length} group(s), the first click ${SETTLE_MS} ms after the loading screen`
  + ` has gone, drawing ${DRAWING}; load average ${loadBefore} on ${os.cpus().length} cores`);
const pages = groups.some((g) => g.needsPages) ? await serveFixtures() : null;
const results = new Map(groups.flatMap((g) => g.areas).map((a) => [a, []]));
try {
  for (let run = 1; run <= RUNS; run += 1) {
    for (const group of groups) {
      const figures = await runGroup(group, pages);
      const line = group.areas.map((a) => {
        const f = figures[a];
        results.get(a).push(f.shown);
        // Where the time went: to the click listener, to the frame that found the content.
        const fonts = f.fonts.length ? `, fonts loaded: ${f.fonts.join(', ')}` : '';
        return `${a} ${fmt(f.shown)} ms (heard ${fmt(f.heard)}, found ${fmt(f.present)}${f.stamped ? '' : ', from the listener'}${fonts})`;
      });
      console.log(`run ${run}, ${group.name}: ${line.join('; ')}`);
    }
  }
} finally {
  await pages?.close();
}

const rows = [...results].map(([area, xs]) => {
  const med = median(xs);
  const max = Math.max(...xs);
  const flag = med > SLOW_MS ? `SLOW (median over ${SLOW_MS} ms)` : max > SLOW_MS ? `over ${SLOW_MS} ms at worst` : '';
  return [area, fmt(med), fmt(max), flag];
});
const head = ['area', 'median ms', 'max ms', ''];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const show = (r) => r.map((c, i) => (i === 1 || i === 2 ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join('  ').trimEnd();
console.log(`\nfrom the click to the content on screen, over ${RUNS} run(s):`);
console.log(show(head));
for (const r of rows) console.log(show(r));
console.log(`load average before ${loadBefore}, after ${load()}`);
