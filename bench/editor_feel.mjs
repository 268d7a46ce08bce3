// How the editor feels, measured from outside the page (a driver inside it would slow what it
// measures): start-up on the display, idle memory, and key-to-paint latency.
// Run: node bench/editor_feel.mjs (without DISPLAY it starts Xvfb and openbox of its own, as the
// end-to-end tests do; the test runner's per-file limit is too short for it)
//   FEEL_BUILDS   name=dir[:VAR=value...],... the builds to compare, interleaved run by run (the
//                 order turning each run), each with extra environment if given (default:
//                 VERMOLE_BUILD_DIR, else build/)
//   FEEL_RUNS     starts per build and kind (5), FEEL_KEYS keys per typing figure (30)
//   FEEL_PARTS    start,typing (both)
//   FEEL_OPTS     in a build's extra environment: editor options set before the keys, as
//                 name~value pairs joined by "+" (a dotted name sets a nested option, a value
//                 true, false or a number is taken as such), e.g. FEEL_OPTS=minimap.enabled~false
//   FEEL_MARKS    1: also the page's own start-up marks and navigation times per start (as the
//                 window prints them under VERMOLE_STARTUP_TRACE), in ms since the start
//   FEEL_FLOOR    0: leave the engine's floor out (it runs with the start part by default)
// The floor (bench/floor.cpp, build/bench_floor) is one GTK window of the editor's size with one
// web view drawn as the editor draws: b, a page of the editor's own Monaco bundle with one editor
// of a 20-line Python file, and a, a page of one line of text. Both start in each run between the
// builds' starts, in the same turning order, and are measured as a start is, their "shown" (a
// frame painted after the editor or the text is there, from the floor's stderr) standing for the
// loading screen gone. They run from the first build listed that has bench_floor, with that
// build's web-bundle: one floor for all builds, so each build is set against the same page. Beside
// each start-up and memory figure of a build the report gives floor b's, the build's over it and
// less it (medians of the ratios and differences within each run, which count more than figures
// from separate runs on a shared machine), and floor a's. The editor's first non-blank frame is
// its window's own loading screen, the floor's is its page: that ratio is below 1 by design.
// Per start (a first one in a fresh HOME and folder, which shows the first-run tour, then a warm
// one in the same, with website data in which the tour was seen, as a returning learner has it):
// the window mapped (_NET_CLIENT_LIST), the first non-blank frame, the loading screen gone (as the
// window reports it on stderr under VERMOLE_STARTUP_TRACE, when the page's own starts to fade),
// visually complete (the last frame that changed more than
// a blinking cursor does), and PSS and RSS of the whole process tree 15 s after the start (and
// PSS again at the end of the watch, FEEL_WATCH_MS, 30 s by default, with its anonymous part,
// which other processes sharing the libraries do not shift).
// Typing: "a" through XTest into pane 1 until the typed line's strip changes, idle and during a
// run that prints 200,000 lines into the console; and the CPU time the app's processes spent over
// the idle keys, per key, which a busy machine does not change as it changes the latency.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { APP_ID, seenTourWebData, startApp, waitFor } from '../tests/e2e/harness.mjs';
import { childrenByParent } from './proc-tree.mjs';
import { ensureDisplay } from './own-display.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');
const RUNS = Number(process.env.FEEL_RUNS ?? 5);
const KEYS = Number(process.env.FEEL_KEYS ?? 30);
const PARTS = new Set((process.env.FEEL_PARTS ?? 'start,typing').split(','));
const MEMORY_AT_MS = 15000;
// A busy machine can hold the loading screen past 15 s: the frames are watched for longer, and
// the memory is read again at the end, when the page is sure to be idle.
const WATCH_MS = Number(process.env.FEEL_WATCH_MS ?? 30000);
const builds = (process.env.FEEL_BUILDS ?? `current=${process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build')}`)
  .split(',').map((spec) => {
    const [name, rest] = [spec.slice(0, spec.indexOf('=')), spec.slice(spec.indexOf('=') + 1)];
    const [dir, ...vars] = rest.split(':');
    return { name, dir: path.resolve(dir), env: Object.fromEntries(vars.map((v) => v.split('='))) };
  });

// The floor runs from the first build that has it, with that build's Monaco bundle.
const FLOOR_KINDS = ['monaco', 'text'];
const floor = (() => {
  if (process.env.FEEL_FLOOR === '0' || !PARTS.has('start')) return null;
  const dir = builds.map((b) => b.dir).find((d) => fs.existsSync(path.join(d, 'bench_floor')) && fs.existsSync(path.join(d, 'web-bundle/monaco/editor.js')));
  if (!dir) {
    console.log('no build has bench_floor and its web-bundle: the floor is left out');
    return null;
  }
  return { exe: path.join(dir, 'bench_floor'), bundle: path.join(dir, 'web-bundle') };
})();

await ensureDisplay();

const probe = path.join(os.tmpdir(), `vermole-xprobe-${process.pid}`);
execFileSync('cc', ['-O2', '-o', probe, path.join(here, 'editor_feel/xprobe.c'), '-lX11', '-lXtst']);

// --- process tree and memory ---

function tree(pid) {
  const byParent = childrenByParent();
  const out = [];
  const walk = (p) => { out.push(p); for (const c of byParent.get(p) ?? []) walk(c); };
  walk(pid);
  return out;
}

// What a process of the tree is, the same for the editor and the floor: the window's own
// process, WebKit's web and network processes, or another (a sandbox's, a run's).
function roleOf(isRoot, name) {
  if (isRoot) return 'main';
  if (name.startsWith('WebKitWebProces')) return 'web';
  if (name.startsWith('WebKitNetworkPr')) return 'network';
  return 'other';
}

function memory(pid) {
  const procs = [];
  for (const p of tree(pid)) {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (label) => Number(new RegExp(`^${label}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      // Anonymous memory is the process's own: unlike PSS it does not shift with how many other
      // processes (other apps' web engines) share the same library pages.
      procs.push({ name, role: roleOf(p === pid, name), pss: kb('Pss') / 1024, rss: kb('Rss') / 1024, anon: kb('Pss_Anon') / 1024 });
    } catch { /* a kernel thread or gone */ }
  }
  return procs;
}

// CPU time (ms) the app's whole tree has used so far: a cost per key that a busy machine delays
// but does not change, unlike the latency.
function cpuMs(pid) {
  const tick = 1000 / 100;  // USER_HZ
  let sum = 0;
  for (const p of tree(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += (Number(f[11]) + Number(f[12])) * tick;
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

function appPid(exe) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === exe) return Number(entry);
    } catch { /* not ours or gone */ }
  }
  return null;
}

// --- one start without a driver ---

function prepareFolder(build, root) {
  const appDir = path.join(root, 'app');
  fs.mkdirSync(appDir, { recursive: true });
  fs.copyFileSync(path.join(build.dir, 'vermole-editor'), path.join(appDir, 'vermole-editor'));
  fs.chmodSync(path.join(appDir, 'vermole-editor'), 0o755);
  const resources = path.join(build.dir, 'resources');
  if (fs.existsSync(resources)) {
    fs.mkdirSync(path.join(appDir, 'resources'), { recursive: true });
    for (const entry of fs.readdirSync(resources)) {
      const from = path.join(resources, entry);
      const to = path.join(appDir, 'resources', entry);
      if (entry === 'python') fs.symlinkSync(fs.realpathSync(from), to);
      else fs.cpSync(from, to, { recursive: true, verbatimSymlinks: true });
    }
  }
  fs.mkdirSync(path.join(root, 'work'), { recursive: true });
  return appDir;
}

// The environment of a start: a HOME and XDG folders of its own under root, no session bus.
function startEnv(root, extra) {
  const home = path.join(root, 'home');
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    ...extra,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
    fs.mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return env;
}

// Starts exe, watches its window's frames for WATCH_MS and reads its tree's memory at 15 s and
// at the end, then ends it. Answers the figures and what it printed meanwhile (times in ms since
// the start, the printed text as it is).
async function watchStart(exe, args, env, logFile) {
  const log = fs.openSync(logFile, 'a');
  const logStart = fs.fstatSync(log).size;
  const t0 = Date.now();
  const app = spawn(exe, args, { env, stdio: ['ignore', log, log] });
  const watcher = spawn(probe, ['start', String(app.pid), String(WATCH_MS)]);
  let procs15 = [];
  const at15 = setTimeout(() => { procs15 = memory(app.pid); }, MEMORY_AT_MS - (Date.now() - t0));
  const frames = [];
  let mapped = null;
  readline.createInterface({ input: watcher.stdout }).on('line', (line) => {
    const f = line.split(' ');
    if (f[0] === 'mapped') mapped = Number(f[1]) - t0;
    else if (f[0] === 'frame') frames.push({ t: Number(f[1]) - t0, distinct: Number(f[2]), changed: Number(f[3]), top: f[4], bottom: f[5] });
  });
  await new Promise((resolve) => watcher.on('exit', resolve));
  clearTimeout(at15);
  const procs = memory(app.pid);
  const all = tree(app.pid);
  app.kill('SIGTERM');
  const ended = await Promise.race([
    new Promise((resolve) => app.on('exit', () => resolve(true))),
    new Promise((resolve) => setTimeout(() => resolve(false), 5000)),
  ]);
  for (const p of ended ? all.slice(1) : all) { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } }
  fs.closeSync(log);

  const firstNonBlank = frames.find((f) => f.distinct >= 4)?.t ?? null;
  // A blank frame once something was shown is a flash the learner sees.
  const blankAfter = firstNonBlank === null ? 0 : frames.filter((f) => f.t > firstNonBlank && f.distinct < 4).length;
  const complete = firstNonBlank === null ? null : frames.filter((f) => f.changed > 0.003).at(-1)?.t ?? null;
  return {
    t0,
    printed: fs.readFileSync(logFile).subarray(logStart).toString('utf8'),
    figures: {
      mapped,
      firstNonBlank,
      visuallyComplete: complete,
      blankAfter,
      pss: procs15.reduce((s, p) => s + p.pss, 0),
      rss: procs15.reduce((s, p) => s + p.rss, 0),
      pssEnd: procs.reduce((s, p) => s + p.pss, 0),
      anonEnd: procs.reduce((s, p) => s + p.anon, 0),
      procsEnd: procs,
      procs: procs15,
    },
  };
}

async function measureStart(build, root) {
  const appDir = path.join(root, 'app');
  const env = startEnv(root, { ...build.env, VERMOLE_STARTUP_TRACE: '1' });
  const { t0, printed, figures } = await watchStart(path.join(appDir, 'vermole-editor'), [], env, path.join(root, 'app.log'));
  // The loading screen looks like the app's frame (title and status bars in the theme's colours),
  // and the first-run tour dims the whole window: only the window itself knows when it went.
  const said = /^vermole-startup loading-gone (\d+)$/m.exec(printed);
  const marks = {};
  for (const m of printed.matchAll(/^vermole-startup (time-origin|nav \S+|mark \S+|native \S+) (\d+)$/gm)) {
    marks[m[1].replace(/^(nav|mark) /, '')] = Number(m[2]) - t0;
  }
  return { ...figures, loadingGone: said ? Number(said[1]) - t0 : null, marks };
}

// The floor of one kind, in a fresh HOME of its own: its "shown" stands where the editor's
// loading screen goes.
async function measureFloor(kind, root) {
  const env = startEnv(root, {});
  const log = path.join(root, 'floor.log');
  const { t0, printed, figures } = await watchStart(floor.exe, [kind, '--bundle', floor.bundle], env, log);
  const marks = {};
  for (const m of printed.matchAll(/^floor-startup (\S+) (\d+)$/gm)) marks[m[1]] = Number(m[2]) - t0;
  if (marks.shown === undefined) console.log(`floor ${kind}: never shown; it printed:\n${printed.trim()}`);
  return { ...figures, loadingGone: marks.shown ?? null, marks };
}

// --- typing ---

const RUN_SCRIPT = 'for i in range(200000):\n    print(i, "the quick brown fox jumps over the lazy dog")\n';

// FEEL_OPTS's pairs as an options object for the editor.
function editorOptionsOf(spec) {
  const options = {};
  for (const pair of (spec ?? '').split('+').filter(Boolean)) {
    const [name, raw] = pair.split('~');
    const value = raw === 'true' ? true : raw === 'false' ? false : Number.isNaN(Number(raw)) ? raw : Number(raw);
    const keys = name.split('.');
    let at = options;
    for (const key of keys.slice(0, -1)) at = at[key] ??= {};
    at[keys.at(-1)] = value;
  }
  return options;
}

async function measureTyping(build) {
  const lines = Array.from({ length: 30 }, (_, i) => `# line ${i + 1}`).join('\n');
  const app = await startApp({
    // The driver keeps WebKit's compositing for its screenshots; the keys are measured as the
    // app draws on this machine without the driver (a build's own VERMOLE_DRAWING wins).
    name: `feel-${build.name}`, build: build.dir, env: { VERMOLE_DRAWING: 'auto', ...build.env },
    files: { 'work/main.py': `${lines}\n\n`, 'work/spam.py': RUN_SCRIPT },
  });
  try {
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((m) => m.openFile(arguments[0])).then(() => done());`, app.path('work/main.py'));
    await waitFor(() => app.script("return performance.getEntriesByName('vermole-first-file-painted', 'mark').length > 0"),
      { timeout: 30000, what: 'the file painted' });
    // The cursor on the empty line 16, its strip across the editor's width.
    const strip = await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/store.js').then(({ editor }) => {
        // A blinking cursor would change the strip without any key.
        editor.updateOptions({ ...arguments[0], cursorBlinking: 'solid' });
        editor.setPosition({ lineNumber: 16, column: 1 });
        editor.revealLine(16);
        editor.focus();
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const box = editor.getDomNode().getBoundingClientRect();
          const top = editor.getTopForLineNumber(16) - editor.getScrollTop();
          const layout = editor.getLayoutInfo();
          done({ x: Math.round(box.left + layout.contentLeft), y: Math.round(box.top + top),
            w: Math.round(layout.contentWidth - layout.minimap.minimapWidth - 20),
            h: editor.getOption(monaco.editor.EditorOption.lineHeight), ratio: devicePixelRatio });
        }));
      });`, editorOptionsOf(build.env.FEEL_OPTS));
    const win = Number(await app.xWindow());
    const keys = async () => {
      const out = execFileSync(probe, ['keys', String(win), String(strip.x), String(strip.y), String(strip.w), String(strip.h),
        String(KEYS), '120']).toString();
      return out.split('\n').filter((l) => l.startsWith('key ')).map((l) => Number(l.split(' ')[1]) / 1000);
    };
    const pid = appPid(app.path('app', 'vermole-editor'));
    const cpuBefore = pid ? cpuMs(pid) : null;
    const idle = await keys();
    const cpuPerKey = pid ? (cpuMs(pid) - cpuBefore) / KEYS : null;
    // The run's output goes to the console through the page's run control; a page without one
    // gets each event written to the console as it comes.
    await app.script(`const [file, folder] = arguments;
      import('/js/bridge.js').then(async ({ invoke, listen }) => {
        const store = await import('/js/store.js');
        const runControl = await import('/js/console/run-control.js');
        const own = typeof runControl.runCurrentFile !== 'function';
        window.__feelDone = false;
        window.__feelOutput = 0;
        listen('python-output', (p) => { window.__feelOutput += 1; if (own) store.terminal.write(p.output); });
        listen('python-complete', () => { window.__feelDone = true; });
        invoke('run_python_venv', { filePath: file, workFolder: folder });
      });`, app.path('work/spam.py'), app.path('work'));
    await waitFor(() => app.script('return window.__feelOutput > 0'), { timeout: 60000, what: 'the run\'s output' });
    const busy = await keys();
    const finished = await app.script('return window.__feelDone');
    return { idle, busy, cpuPerKey, runStillGoing: !finished };
  } finally {
    await app.stop();
  }
}

// --- report ---

const sorted = (xs) => xs.filter((x) => x !== null && x >= 0).sort((a, b) => a - b);
const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(xs.length * p))];
function line(label, values, unit, digits = 0) {
  const xs = sorted(values);
  const f = (v) => (v === undefined ? '-' : v.toFixed(digits));
  const missing = values.length - xs.length;
  console.log(`  ${label.padEnd(34)} median ${f(pct(xs, 0.5))} ${unit}, min–max ${f(xs[0])}–${f(xs.at(-1))} (n=${xs.length}${missing ? `, ${missing} not seen` : ''})`);
}
function keyLine(label, values) {
  const xs = sorted(values);
  const f = (v) => (v === undefined ? '-' : v.toFixed(1));
  const lost = values.length - xs.length;
  console.log(`  ${label.padEnd(34)} median ${f(pct(xs, 0.5))} ms, p95 ${f(pct(xs, 0.95))} ms, min–max ${f(xs[0])}–${f(xs.at(-1))} ms (n=${xs.length}${lost ? `, ${lost} no paint within 1 s` : ''})`);
}

const results = new Map(builds.map((b) => [b.name, { first: [], warm: [], idle: [], busy: [], cpu: [] }]));
const floorResults = { monaco: [], text: [] };
// What each start is set against: the floor's two pages, started between the builds' starts.
const subjects = [...builds.map((build) => ({ build })), ...(floor ? FLOOR_KINDS.map((kind) => ({ kind })) : [])];
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const loads = [load()];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-feel-'));
const shown = (s) => JSON.stringify({ ...s, procs: undefined, procsEnd: undefined, marks: process.env.FEEL_MARKS ? s.marks : undefined });
try {
  for (let run = 0; run < RUNS; run += 1) {
    // The order turns every run, so no build is always the one started right after another ended.
    for (const { build, kind } of run % 2 ? [...subjects].reverse() : subjects) {
      if (kind) {
        const root = fs.mkdtempSync(path.join(scratch, `floor-${kind}-`));
        const s = await measureFloor(kind, root);
        floorResults[kind].push(s);
        console.log(`run ${run + 1} floor ${kind}: ${shown(s)}`);
        fs.rmSync(root, { recursive: true, force: true });
        loads.push(load());
        continue;
      }
      const r = results.get(build.name);
      if (PARTS.has('start')) {
        const root = fs.mkdtempSync(path.join(scratch, `${build.name}-`));
        prepareFolder(build, root);
        const first = await measureStart(build, root);
        // The learner has closed the tour by the next start.
        // Its storage whole, never mixed with the first start's (a database beside another's log).
        const webData = path.join(root, 'home/.local/share', APP_ID);
        fs.rmSync(webData, { recursive: true, force: true });
        fs.cpSync(await seenTourWebData(build.dir), webData, { recursive: true });
        const warm = await measureStart(build, root);
        r.first.push(first);
        r.warm.push(warm);
        console.log(`run ${run + 1} ${build.name}: first ${shown(first)}`);
        console.log(`run ${run + 1} ${build.name}: warm  ${shown(warm)}`);
        fs.rmSync(root, { recursive: true, force: true });
      }
      if (PARTS.has('typing') && run < Math.max(1, Math.ceil(RUNS / 2))) {
        // A start that the harness gives up on (a very busy machine) costs this run's keys only.
        const t = await measureTyping(build).catch((e) => {
          console.log(`run ${run + 1} ${build.name}: typing not measured: ${String(e.message).split('\n')[0]}`);
          return null;
        });
        if (!t) continue;
        r.idle.push(...t.idle);
        r.busy.push(...t.busy);
        if (t.cpuPerKey !== null) r.cpu.push(t.cpuPerKey);
        console.log(`run ${run + 1} ${build.name}: keys idle ${t.idle.map((v) => v.toFixed(0)).join(' ')}; during the run ${t.busy.map((v) => v.toFixed(0)).join(' ')}${t.runStillGoing ? '' : ' (the run ended before the last key)'}`);
      }
      loads.push(load());
    }
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.rmSync(probe, { force: true });
}

// The figures of one start, as [label, value of a start, unit, set against the floor].
const inTree = (list, role) => list.filter((p) => p.role === role).reduce((a, p) => a + p.pss, 0);
const anonIn = (list, role) => list.filter((p) => p.role === role).reduce((a, p) => a + p.anon, 0);
const FIGURES = [
  ['start → window mapped', (s) => s.mapped, 'ms', true],
  ['start → first non-blank frame', (s) => s.firstNonBlank, 'ms', true],
  ['start → loading screen gone', (s) => s.loadingGone, 'ms', true],
  ['start → visually complete', (s) => s.visuallyComplete, 'ms', true],
  ['blank frames after the first shown', (s) => s.blankAfter, '', false],
  ['PSS of the tree at 15 s', (s) => s.pss, 'MiB', true],
  ['RSS of the tree at 15 s', (s) => s.rss, 'MiB', true],
  [`PSS of the tree at ${WATCH_MS / 1000} s`, (s) => s.pssEnd, 'MiB', true],
  [`anonymous PSS at ${WATCH_MS / 1000} s`, (s) => s.anonEnd, 'MiB', true],
];

// Beside a build's figure: floor b's (the Monaco page) and, per run, the build's figure over it
// and less it, then floor a's (the text page). Each ratio pairs the starts of one run, which the
// machine's load of the moment touched alike.
function floorLine(samples, value, unit) {
  if (!floor) return;
  const b = floorResults.monaco;
  const pairs = samples.map((s, i) => [value(s), b[i] ? value(b[i]) : null]).filter(([v, f]) => v !== null && f !== null);
  const ratios = pairs.filter(([, f]) => f > 0).map(([v, f]) => v / f).sort((x, y) => x - y);
  const diffs = pairs.map(([v, f]) => v - f).sort((x, y) => x - y);
  const med = (xs) => pct(sorted(xs), 0.5);
  const f = (v, digits = 0) => (v === undefined ? '-' : v.toFixed(digits));
  const signed = (v) => (v === undefined ? '-' : `${v >= 0 ? '+' : ''}${v.toFixed(0)}`);
  const u = unit ? ` ${unit}` : '';
  const ratio = ratios.length ? `×${f(pct(ratios, 0.5), 2)} (${f(ratios[0], 2)}–${f(ratios.at(-1), 2)})` : '×-';
  const diff = diffs.length ? `${signed(pct(diffs, 0.5))}${u} (${signed(diffs[0])}–${signed(diffs.at(-1))})` : '-';
  console.log(`  ${''.padEnd(34)} floor b ${f(med(b.map(value)))}${u}; build ÷ floor b ${ratio}, build − floor b ${diff} (n=${pairs.length}); floor a ${f(med(floorResults.text.map(value)))}${u}`);
}

// A start's figures; with floorSide, each set against the floor's.
function figureLines(samples, floorSide, shownLabel) {
  for (const [label, value, unit, compared] of FIGURES) {
    line(label === 'start → loading screen gone' && shownLabel ? shownLabel : label, samples.map(value), unit);
    if (floorSide && compared) floorLine(samples, value, unit);
  }
  if (process.env.FEEL_MARKS) {
    const marks = [...new Set(samples.flatMap((s) => Object.keys(s.marks)))];
    const at = (name) => sorted(samples.map((s) => s.marks[name]))[Math.floor(samples.length / 2)] ?? Infinity;
    for (const name of marks.sort((a, b) => at(a) - at(b))) line(`  page: ${name}`, samples.map((s) => s.marks[name] ?? null), 'ms');
  }
  const names = [...new Set(samples.flatMap((s) => s.procs.map((p) => p.name)))];
  for (const name of names) {
    // The floor's processes of the same part (its own main process stands for the window's).
    const role = samples.flatMap((s) => s.procs).find((p) => p.name === name).role;
    const compared = floorSide && role !== 'other';
    line(`  PSS ${name}`, samples.map((s) => s.procs.filter((p) => p.name === name).reduce((a, p) => a + p.pss, 0)), 'MiB');
    if (compared) floorLine(samples, (s) => inTree(s.procs, role), 'MiB');
    line(`  anonymous ${name} at ${WATCH_MS / 1000} s`, samples.map((s) => s.procsEnd.filter((p) => p.name === name).reduce((a, p) => a + p.anon, 0)), 'MiB');
    if (compared) floorLine(samples, (s) => anonIn(s.procsEnd, role), 'MiB');
  }
}

console.log(`\nload average (1, 5, 15 min) during the runs: ${loads.join(' | ')}; ${os.cpus().length} cores`);
if (floor) {
  for (const kind of FLOOR_KINDS) {
    console.log(`\nfloor ${kind === 'monaco' ? 'b: the Monaco bundle, one editor' : 'a: one line of text'} (${floor.exe} ${kind}, bundle ${floor.bundle})`);
    figureLines(floorResults[kind], false, 'start → shown');
  }
}
for (const build of builds) {
  const r = results.get(build.name);
  console.log(`\n${build.name} (${build.dir})`);
  for (const kind of ['first', 'warm']) {
    if (!r[kind].length) continue;
    console.log(` ${kind === 'first' ? 'first start, fresh HOME' : 'warm start'}:`);
    figureLines(r[kind], true);
  }
  if (r.idle.length) {
    console.log(' typing (key → painted):');
    keyLine('idle', r.idle);
    keyLine('during a 200,000-line run', r.busy);
    // Includes the blinking of other cursors and timers over the keys' span, the same for all builds.
    line('CPU of the tree per idle key', r.cpu, 'ms', 1);
  }
}
// The display's processes hold the event loop open: end here, which stops them.
process.exit(0);
