// A long afternoon in a few minutes: the learner's clicks on the real window, over and over,
// with the memory of each of the app's processes, its open descriptors, threads and children
// read every 25 rounds, and the longest time the window did not answer.
// Run: node bench/soak.mjs (without DISPLAY it starts Xvfb and openbox of its own, as the
// end-to-end tests do; the test runner's per-file limit is too short for it)
//   SOAK_PARTS    which parts, in this order (default all): switch (500 tab clicks between 5
//                 open files), cycles (150 times: open 5 files from the explorer, close their
//                 tabs), runs (300 runs of a small script with the run button), split (30 times
//                 split on and off)
//   SOAK_SCALE    multiplies every count (0.2 for a quick look)
//   SOAK_OPTS     editor options set on both editors first, as name~value pairs joined by "+"
//                 (a dotted name sets a nested option; true, false and numbers are taken as
//                 such), e.g. SOAK_OPTS=minimap.enabled~false+stickyScroll.enabled~false
//   VERMOLE_BUILD_DIR  the build to run (default build/)
// "Did not answer" is the longest delay of a 50 ms timer in the page, which a busy main thread
// of the web process holds back (a synchronous command holds it too, as the page waits).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';
import { childrenByParent } from './proc-tree.mjs';
import { ensureDisplay } from './own-display.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.VERMOLE_BUILD_DIR ?? path.join(here, '..', 'build'));
const SCALE = Number(process.env.SOAK_SCALE ?? 1);
const count = (n) => Math.max(1, Math.round(n * SCALE));
const PARTS = (process.env.SOAK_PARTS ?? 'switch,cycles,runs,split').split(',');
const EVERY = 25;
const FILES = 5;

await ensureDisplay();

// ---- the process tree, read from /proc

/** Each process of the app's tree: name, PSS and anonymous PSS (MiB), descriptors, threads. */
function processes(rootPid) {
  const byParent = childrenByParent();
  const out = [];
  const walk = (pid, depth) => {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (label) => Number(new RegExp(`^${label}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      out.push({
        pid, depth,
        name: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(),
        pss: kb('Pss') / 1024,
        anon: kb('Pss_Anon') / 1024,
        fds: fs.readdirSync(`/proc/${pid}/fd`).length,
        threads: Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0),
      });
    } catch { /* gone meanwhile */ }
    for (const c of byParent.get(pid) ?? []) walk(c, depth + 1);
  };
  walk(rootPid, 0);
  return out;
}

const mib = (x) => `${x.toFixed(1)}`;
const rows = [];
function sample(app, part, round) {
  const procs = processes(app.pid());
  const total = procs.reduce((s, p) => s + p.pss, 0);
  const line = procs.map((p) => `${p.name}[${p.pid}] ${mib(p.pss)} MiB (anon ${mib(p.anon)}) fds ${p.fds} thr ${p.threads}`).join('; ');
  console.log(`${part} ${round}: tree ${mib(total)} MiB, ${procs.length - 1} descendants | ${line}`);
  const row = { part, round, total, procs };
  rows.push(row);
  return row;
}

// ---- the page

const inPage = (app, body, ...args) => app.asyncScript(`
  const done = arguments[arguments.length - 1];
  const args = [...arguments].slice(0, -1);
  Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js'), import('/js/bridge.js')])
    .then(([explorer, editor, store, bridge]) => (${body})({ explorer, editor, store, bridge }, ...args))
    .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
  .then((r) => {
    if (r.error) throw new Error(r.error);
    return r.value;
  });

function parseOpts(text) {
  const opts = {};
  for (const pair of (text ?? '').split('+').filter(Boolean)) {
    const [name, raw] = pair.split('~');
    const value = raw === 'true' ? true : raw === 'false' ? false : Number.isNaN(Number(raw)) ? raw : Number(raw);
    const keys = name.split('.');
    let at = opts;
    for (const k of keys.slice(0, -1)) at = at[k] ??= {};
    at[keys.at(-1)] = value;
  }
  return opts;
}

// A file as a learner's: a few dozen lines of ordinary Python.
const source = (i) => `# exercise ${i}\nimport math\n\n\ndef area(r):\n    return math.pi * r ** 2\n\n\n`
  + Array.from({ length: 40 }, (_, n) => `values_${n} = [area(x) for x in range(${n + 1})]  # (${i}, ${n})\n`).join('')
  + `\nprint("done", ${i})\n`;

const files = Object.fromEntries(Array.from({ length: FILES }, (_, i) => [`work/ex${i + 1}.py`, source(i + 1)]));
const app = await startApp({ name: 'bench-soak', build, files });
let longest = 0;
try {
  const work = app.path('work');
  const paths = Array.from({ length: FILES }, (_, i) => path.join(work, `ex${i + 1}.py`));
  await inPage(app, `async ({ explorer, store, bridge }, w, opts) => {
    store.settings.syncFolder = w;
    await explorer.loadFileTree(w);
    await explorer.watchSyncFolder();
    if (Object.keys(opts).length) {
      window.__soakOpts = opts;
      store.editor.updateOptions(opts);
    }
    // The longest delay of a 50 ms timer: how long the page's thread could not answer.
    window.__soakLate = 0;
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.__soakLate = Math.max(window.__soakLate, now - last - 50);
      last = now;
    }, 50);
    window.__soakRuns = 0;
    bridge.listen('python-complete', () => { window.__soakRuns += 1; });
  }`, work, parseOpts(process.env.SOAK_OPTS));
  const late = async () => {
    const ms = await app.script('const v = window.__soakLate; window.__soakLate = 0; return v;');
    longest = Math.max(longest, ms);
    return ms;
  };

  const clickRow = async (p) => {
    const row = await waitFor(() => app.script(
      "return [...document.querySelectorAll('#file-tree .file-item')].find((r) => r.dataset.path === arguments[0]) ?? false;", p), { what: `the row of ${p}` });
    await row.click();
  };
  const tab = (p, pane = 1) => app.script(
    "return document.querySelector(`.tabs-container[data-pane=\"${arguments[1]}\"] .tab[data-path=\"${CSS.escape(arguments[0])}\"]`);", p, pane);
  const openAll = async () => {
    for (const p of paths) {
      await clickRow(p);
      await waitFor(async () => (await tab(p)) !== null, { what: `the tab of ${p}` });
    }
  };
  const shown = (p) => app.script('return document.querySelector(\'.tabs-container[data-pane="1"] .tab.active\')?.dataset.path === arguments[0];', p);

  sample(app, 'start', 0);
  for (const part of PARTS) {
    const t0 = Date.now();
    if (part === 'switch') {
      await openAll();
      const n = count(500);
      const first = sample(app, part, 0);
      for (let i = 1; i <= n; i += 1) {
        const p = paths[i % FILES];
        // A narrow window scrolls the tab row; a learner scrolls to the tab first.
        const el = await tab(p);
        await app.script("arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' })", el);
        await el.click();
        await waitFor(() => shown(p), { what: 'the clicked tab' });
        if (i % EVERY === 0 || i === n) sample(app, part, i);
      }
      const last = rows.at(-1);
      console.log(`switch: ${n} tab clicks grew the tree by ${mib(last.total - first.total)} MiB`
        + ` (web process ${mib(webPss(last) - webPss(first))} MiB); longest unanswered ${Math.round(await late())} ms`);
      for (const p of paths) await inPage(app, 'async ({ editor }, p) => editor.closeFile(p, 1, { force: true })', p);
    } else if (part === 'cycles') {
      const n = count(150);
      const first = sample(app, part, 0);
      for (let i = 1; i <= n; i += 1) {
        await openAll();
        for (const p of paths) {
          const close = await app.script('return document.querySelector(`.tabs-container[data-pane="1"] .tab[data-path="${CSS.escape(arguments[0])}"] .close-btn`);', p);
          // The cross is transparent until the pointer is over its tab, which the driver takes
          // for a hidden element: its click is given in the page.
          await app.script('arguments[0].click()', close);
          await waitFor(async () => (await tab(p)) === null, { what: `the tab of ${p} to close` });
        }
        if (i % EVERY === 0 || i === n) sample(app, part, i);
      }
      const last = rows.at(-1);
      console.log(`cycles: ${n} open/close cycles of ${FILES} files grew the tree by ${mib(last.total - first.total)} MiB`
        + ` (web process ${mib(webPss(last) - webPss(first))} MiB); longest unanswered ${Math.round(await late())} ms`);
    } else if (part === 'runs') {
      const n = count(300);
      await clickRow(paths[0]);
      await waitFor(async () => (await tab(paths[0])) !== null, { what: 'the file to run' });
      const first = sample(app, part, 0);
      for (let i = 1; i <= n; i += 1) {
        const before = await app.script('return window.__soakRuns');
        await app.find('#btn-run').click();
        await waitFor(async () => (await app.script('return window.__soakRuns')) > before, { what: `run ${i} to end` });
        if (i % EVERY === 0 || i === n) sample(app, part, i);
      }
      const last = rows.at(-1);
      console.log(`runs: ${n} runs grew the tree by ${mib(last.total - first.total)} MiB; longest unanswered ${Math.round(await late())} ms`);
      await inPage(app, 'async ({ editor }, p) => editor.closeFile(p, 1, { force: true })', paths[0]);
    } else if (part === 'split') {
      const n = count(30);
      await openAll();
      const first = sample(app, part, 0);
      for (let i = 1; i <= n; i += 1) {
        await app.find('#btn-split-editor').click();
        await waitFor(() => inPage(app, 'async ({ store }) => store.isSplit && store.activeFile2 !== null'), { what: 'the split' });
        await inPage(app, 'async ({ editor }) => editor.toggleSplitEditor()');
        await waitFor(() => inPage(app, 'async ({ store }) => !store.isSplit'), { what: 'the split to end' });
        if (i % EVERY === 0 || i === n) sample(app, part, i);
      }
      const last = rows.at(-1);
      console.log(`split: ${n} times on and off grew the tree by ${mib(last.total - first.total)} MiB; longest unanswered ${Math.round(await late())} ms`);
      for (const p of paths) await inPage(app, 'async ({ editor }, p) => editor.closeFile(p, 1, { force: true })', p);
    }
    console.log(`${part}: ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  }
  const end = sample(app, 'end', 0);
  console.log(`soak: tree ${mib(rows[0].total)} -> ${mib(end.total)} MiB; longest time the window did not answer ${Math.round(Math.max(longest, await late()))} ms`);
} finally {
  await app.stop();
}

function webPss(row) {
  return row.procs.filter((p) => p.name.startsWith('WebKitWebProces')).reduce((s, p) => s + p.pss, 0);
}
