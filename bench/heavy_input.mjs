// How long the window stops answering on heavy input: opening and saving a 20 MB and a 200 MB
// file, a focus-return check with the 20 MB file open, a search whose hit lies in a 5 MB line,
// and keys in a 20-line against a 20,000-line file.
// Run on a display: tests/e2e/run.sh bench/heavy_input.mjs (VERMOLE_BUILD_DIR picks the build;
// HEAVY_BUILDS=name=dir,... compares builds, one after another; HEAVY_KEYS keys per file, 20).
// Per step, two figures:
//   window: the longest time the native window did not answer the window manager's ping (sent
//           from outside the process, one at a time, every 10 ms); GTK answers it from its main
//           loop, so this is the longest the window could neither repaint nor take input;
//   page:   the longest gap between the page's animation frames, the time the page's own thread
//           was held (its script, the editor laying out the text).
// The keys: key → paint through XTest, and the CPU time of the app's processes per key.
// The 20,000-file folder steps belong to the explorer's benchmark: `folderSteps` below is where
// they go; without them this benchmark says so and goes on.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..');
const KEYS = Number(process.env.HEAVY_KEYS ?? 20);
// HEAVY_SIZES=20 spares a machine a build without the size limit, which holds a 200 MB file
// several times over.
const SIZES = (process.env.HEAVY_SIZES ?? '20,200').split(',').map(Number);
const builds = (process.env.HEAVY_BUILDS ?? `current=${process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build')}`)
  .split(',').map((spec) => ({ name: spec.slice(0, spec.indexOf('=')), dir: path.resolve(spec.slice(spec.indexOf('=') + 1)) }));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-heavy-'));
const pingProbe = path.join(scratch, 'pingprobe');
const keyProbe = path.join(scratch, 'xprobe');
execFileSync('cc', ['-O2', '-o', pingProbe, path.join(here, 'heavy_input/pingprobe.c'), '-lX11']);
execFileSync('cc', ['-O2', '-o', keyProbe, path.join(here, 'editor_feel/xprobe.c'), '-lX11', '-lXtst']);

// Steps on a 20,000-file folder, each { name, prepare(work), run: page script body }; the
// explorer's benchmark fills these in.
const folderSteps = [];

/** A text file of about `mb` megabytes in lines of a log. */
function logFile(file, mb) {
  const line = (i) => `2026-12-16 12:00:${String(i % 60).padStart(2, '0')} INFO worker-${i % 8} handled request ${i} in ${i % 997} ms\n`;
  const fd = fs.openSync(file, 'w');
  let size = 0;
  let chunk = '';
  for (let i = 0; size < mb * 1024 * 1024; i += 1) {
    const l = line(i);
    chunk += l;
    size += l.length;
    if (chunk.length > 1 << 20) { fs.writeSync(fd, chunk); chunk = ''; }
  }
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
}

function cpuMs(pid) {
  let sum = 0;
  const byParent = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (!byParent.has(Number(f[1]))) byParent.set(Number(f[1]), []);
      byParent.get(Number(f[1])).push({ pid: Number(entry), cpu: (Number(f[11]) + Number(f[12])) * 10 });
    } catch { /* gone meanwhile */ }
  }
  const walk = (p) => { for (const c of byParent.get(p) ?? []) { sum += c.cpu; walk(c.pid); } };
  walk(pid);
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    sum += (Number(f[11]) + Number(f[12])) * 10;
  } catch { /* gone */ }
  return sum;
}

async function measure(build) {
  const app = await startApp({ name: `heavy-${build.name}`, build: build.dir, env: { VERMOLE_DRAWING: 'auto' } });
  const results = [];
  const probe = spawn(pingProbe, [String(Number(await app.xWindow())), '10'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const pongs = [];
  readline.createInterface({ input: probe.stdout }).on('line', (l) => {
    const [, sent, rtt] = l.split(' ');
    pongs.push({ sent: Number(sent), rtt: Number(rtt) });
  });
  try {
    const work = app.path('work');
    fs.mkdirSync(work, { recursive: true });
    for (const mb of SIZES) logFile(path.join(work, `log-${mb}mb.txt`), mb);
    // One line of 5 MB holding the query some 400,000 times.
    fs.writeFileSync(path.join(work, 'one-line.json'), `[${'{"needle":1},'.repeat(5 * 1024 * 1024 / 13)}{"needle":2}]`);
    fs.writeFileSync(path.join(work, 'small.py'), Array.from({ length: 20 }, (_, i) => `x${i} = ${i}`).join('\n'));
    fs.writeFileSync(path.join(work, 'long.py'), Array.from({ length: 20000 }, (_, i) => `x${i} = ${i}`).join('\n'));
    await app.script(`window.__gap = { last: performance.now(), max: 0 };
      const tick = (t) => { const g = window.__gap; g.max = Math.max(g.max, t - g.last); g.last = t; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);

    // One step: the page script `body` (explorer, editor, store, saving, work) runs and is awaited,
    // then two frames; the longest unanswered ping and frame gap over it are its figures.
    const step = async (name, body) => {
      await app.script('window.__gap.max = 0; window.__gap.last = performance.now();');
      const t0 = Date.now();
      const outcome = await app.asyncScript(`const done = arguments[arguments.length - 1];
        Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js'), import('/js/editor/saving.js')])
          .then(([explorer, editor, store, saving]) => (${body})(explorer, editor, store, saving, arguments[0]))
          .then((v) => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(v)))))
          .then((v) => done({ v: v ?? null }), (e) => done({ e: String(e) }));`, work);
      const t1 = Date.now();
      // A ping still out when the step ended counts up to its answer.
      await waitFor(() => pongs.some((p) => p.sent >= t1), { timeout: 600000, what: 'the window to answer again' });
      const during = pongs.filter((p) => p.sent + p.rtt >= t0 && p.sent <= t1);
      const windowMs = Math.max(0, ...during.map((p) => p.rtt));
      const pageMs = await app.script('return window.__gap.max');
      const r = { name, windowMs, pageMs, totalMs: t1 - t0, outcome: outcome.e ?? outcome.v };
      results.push(r);
      console.log(`${build.name}: ${name}: window ${windowMs.toFixed(0)} ms, page ${pageMs.toFixed(0)} ms, step ${r.totalMs} ms${r.outcome ? ` (${String(r.outcome).slice(0, 80)})` : ''}`);
    };

    const openBody = (file) => `async (explorer, _e, store, _s, w) => {
      await explorer.openFile(w + '/${file}');
      return store.openFiles.has(w + '/${file}') ? 'opened' : 'not opened';
    }`;
    const saveBody = (file) => `async (_x, editor, store, saving, w) => {
      const key = w + '/${file}';
      if (!store.openFiles.has(key)) return 'not open';
      editor.switchToFile(key, 1);
      store.editor.executeEdits('bench', [{ range: new monaco.Range(1, 1, 1, 1), text: '#' }]);
      return (await saving.saveCurrentFile(1)) ? 'saved' : 'not saved';
    }`;
    for (const mb of SIZES) {
      const file = `log-${mb}mb.txt`;
      await step(`open ${mb} MB`, openBody(file));
      await step(`save ${mb} MB`, saveBody(file));
    }
    await step('focus return, 20 MB open', `async (_x, _e, _s, saving) => {
      window.dispatchEvent(new Event('focus'));
      await saving.checkExternalChanges();
    }`);
    await step('search, hit in a 5 MB line', `async (explorer, _e, store, _s, w) => {
      store.settings.syncFolder = w;
      await explorer.performSearch('needle');
      return document.querySelectorAll('#search-results mark').length + ' marks';
    }`);
    if (folderSteps.length === 0) console.log(`${build.name}: 20,000-file folder: left to the explorer's benchmark (folderSteps)`);
    for (const s of folderSteps) {
      await s.prepare?.(work);
      await step(s.name, s.run);
    }

    // Keys: the same typing in a short and a long file, with nothing else open, so that no
    // other file's background work is counted.
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/editor/editor.js').then(async (editor) => {
        const store = await import('/js/store.js');
        for (const key of [...store.openFiles.keys()]) await editor.closeFile(key, 1, { force: true });
        done();
      });`);
    const pid = app.pid();
    for (const [file, label] of [['small.py', '20 lines'], ['long.py', '20,000 lines']]) {
      const strip = await app.asyncScript(`const done = arguments[arguments.length - 1];
        Promise.all([import('/js/explorer/explorer.js'), import('/js/store.js')]).then(async ([explorer, store]) => {
          await explorer.openFile(arguments[0]);
          const editor = store.editor;
          editor.updateOptions({ cursorBlinking: 'solid' });
          // Colouring is done in the background after opening: done here, before the keys.
          editor.getModel().tokenization?.forceTokenization?.(editor.getModel().getLineCount());
          const line = Math.min(10, editor.getModel().getLineCount());
          editor.setPosition({ lineNumber: line, column: 1 });
          editor.revealLine(line);
          editor.focus();
          editor.layout();
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const box = editor.getDomNode().getBoundingClientRect();
            const layout = editor.getLayoutInfo();
            done({ x: Math.round(box.left + layout.contentLeft), y: Math.round(box.top + editor.getTopForLineNumber(line) - editor.getScrollTop()),
              w: Math.round(layout.contentWidth - layout.minimap.minimapWidth - 20), h: editor.getOption(monaco.editor.EditorOption.lineHeight) });
          }));
        });`, path.join(work, file));
      const win = Number(await app.xWindow());
      const cpu0 = cpuMs(pid);
      const out = execFileSync(keyProbe, ['keys', String(win), String(strip.x), String(strip.y), String(strip.w), String(strip.h), String(KEYS), '120']).toString();
      const cpuPerKey = (cpuMs(pid) - cpu0) / KEYS;
      const keys = out.split('\n').filter((l) => l.startsWith('key ')).map((l) => Number(l.split(' ')[1]) / 1000).filter((v) => v >= 0).sort((a, b) => a - b);
      const median = keys[Math.floor(keys.length / 2)] ?? NaN;
      results.push({ name: `keys, ${label}`, keyMs: median, cpuPerKey });
      console.log(`${build.name}: keys in ${label}: key → paint median ${median.toFixed(1)} ms (n=${keys.length}), CPU ${cpuPerKey.toFixed(1)} ms per key`);
    }
  } finally {
    probe.stdin.end();
    probe.kill();
    await app.stop();
  }
  return results;
}

const all = [];
try {
  for (const build of builds) all.push([build, await measure(build)]);
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`\nload average (1, 5, 15 min): ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}; ${os.cpus().length} cores`);
for (const [build, results] of all) {
  console.log(`\n${build.name} (${build.dir}): longest time without an answer`);
  for (const r of results) {
    if (r.keyMs !== undefined) console.log(`  ${r.name.padEnd(30)} key → paint ${r.keyMs.toFixed(1)} ms, CPU ${r.cpuPerKey.toFixed(1)} ms per key`);
    else console.log(`  ${r.name.padEnd(30)} window ${String(Math.round(r.windowMs)).padStart(6)} ms   page ${String(Math.round(r.pageMs)).padStart(6)} ms   (step ${r.totalMs} ms${r.outcome ? `: ${String(r.outcome).slice(0, 60)}` : ''})`);
  }
}
process.exit(0);
