// How long Stop takes to end a run: the Run button (a stop button while a run goes) is clicked
// through the driver while a script floods the console with 200,000 lines, and for reference
// while a script only loops; the time runs from the moment this process hands the click to the
// driver to the script's process being dead (a zombie or gone) and to its being reaped (gone
// from /proc), as a thread of this process sees it polling /proc every quarter millisecond.
// Besides: when the page saw the press and ran the click, when it sent the stop to the native
// side and had the answer. After each stop the console must hold the numbered lines in order
// and the stop notice after the last of them.
// Run on a display: tests/e2e/run.sh bench/run_stop.mjs (VERMOLE_BUILD_DIR picks the build,
// RUN_STOP_RUNS the runs of each script and way to click, 7 by default; RUN_STOP_AFTER_MS how
// long after the first line the flood is stopped, 400 by default; RUN_STOP_ONLY=flood or loop
// for one script; RUN_STOP_TRACE=1 for what the page's thread did before each click). Prints
// milliseconds.
import fs from 'node:fs';
import { Worker } from 'node:worker_threads';
import { By } from 'selenium-webdriver';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';
import { childrenByParent } from './proc-tree.mjs';

const RUNS = Number(process.env.RUN_STOP_RUNS ?? 7);
const AFTER_MS = Number(process.env.RUN_STOP_AFTER_MS ?? 400);
const TRACE = process.env.RUN_STOP_TRACE === '1';
const LINES = 200000;
const FLOOD = `for i in range(${LINES}):\n    print(i, "the quick brown fox jumps over the lazy dog")\n`;
const LOOP = 'print(0, "the quick brown fox jumps over the lazy dog")\nwhile True:\n    pass\n';
const NOTICE = 'プロセスを強制終了しました';

const now = () => performance.timeOrigin + performance.now();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => (ms == null || Number.isNaN(ms) ? '-' : ms.toFixed(1));

// A thread of its own watches the script's process, so the driver's calls on this thread never
// delay what it sees. It answers the times (ms since the epoch) the process was first seen dead
// and gone.
const WATCH = `
  const { parentPort, workerData } = require('node:worker_threads');
  const fs = require('node:fs');
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const now = () => performance.timeOrigin + performance.now();
  let dead = null;
  for (;;) {
    let stat;
    try { stat = fs.readFileSync('/proc/' + workerData + '/stat', 'utf8'); } catch { stat = null; }
    const t = now();
    if (stat == null) { parentPort.postMessage({ dead: dead ?? t, gone: t }); break; }
    if (dead == null && stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z') dead = t;
    Atomics.wait(pause, 0, 0, 0.25);
  }`;

function watchProcess(pid) {
  const worker = new Worker(WATCH, { eval: true, workerData: pid });
  return new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  }).finally(() => worker.terminate());
}

/** The app's python process that runs `script`, once it is there. */
function scriptProcess(appPid, script) {
  const stack = [appPid];
  const byParent = childrenByParent();
  while (stack.length) {
    const pid = stack.pop();
    for (const child of byParent.get(pid) ?? []) {
      try {
        const cmd = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0');
        if (/python/.test(cmd[0]) && cmd.some((a) => a.endsWith(script))) return child;
      } catch { /* gone meanwhile */ }
      stack.push(child);
    }
  }
  return null;
}

// With RUN_STOP_TRACE=1 the page also keeps the spans of xterm.js's parsing, of animation
// frames' callbacks, of the output events' handlers and the moments of the pointer's events
// (with the time the event was stamped); what none of them covers is the engine's own work
// (layout, painting, the scripts' parsing) or idle time.
const TRACE_PAGE = `
  const done = arguments[arguments.length - 1];
  Promise.all([import('/js/store.js'), import('/js/bridge.js')]).then(([store, bridge]) => {
    const at = () => performance.timeOrigin + performance.now();
    const t = (window.__trace = { spans: [], on: false });
    const span = (kind, fn) => function spanned(...args) {
      const start = at();
      try { return fn.apply(this, args); } finally { if (t.on) t.spans.push([kind, start, at()]); }
    };
    const buffer = store.terminal._core._writeBuffer;
    buffer._innerWrite = span('parse', buffer._innerWrite);
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => raf(span('frame', fn));
    let deliveryStart = null;
    bridge.listen('python-output', () => {
      if (deliveryStart != null) return;
      deliveryStart = at();
      queueMicrotask(() => { if (t.on) t.spans.push(['events', deliveryStart, at()]); deliveryStart = null; });
    });
    for (const kind of ['mousedown', 'mouseup', 'click']) {
      window.addEventListener(kind, (e) => { if (t.on) t.spans.push([kind + ' (stamped ' + (performance.timeOrigin + e.timeStamp).toFixed(1) + ')', at(), at()]); }, true);
    }
    done(true);
  }, (e) => done(String(e && e.stack || e)));`;

// The page's side: when the press and the click came and when the stop went to the native side
// and was answered, in ms since the epoch; and how many numbered lines xterm.js has taken in.
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  import('/js/store.js').then((store) => {
    const w = (window.__stop = { reset() { Object.assign(w, { press: null, pressStamp: null, click: null, sent: null, answered: null, lines: 0, tail: '' }); } });
    w.reset();
    const at = () => performance.timeOrigin + performance.now();
    window.addEventListener('mousedown', (e) => {
      if (w.press == null) { w.press = at(); w.pressStamp = performance.timeOrigin + e.timeStamp; }
    }, true);
    window.addEventListener('click', () => { if (w.click == null) w.click = at(); }, true);
    const handler = window.webkit.messageHandlers.vermole;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      let stop = false;
      try { stop = JSON.parse(message).cmd === 'kill_process'; } catch {}
      if (!stop) return post(message);
      w.sent = at();
      return post(message).finally(() => { w.answered = at(); });
    };
    const term = store.terminal;
    const write = term.write.bind(term);
    term.write = (data, callback) => write(data, () => {
      if (typeof data === 'string') {
        const parts = (w.tail + data).split('\\n');
        w.tail = parts.pop().slice(-200);
        for (const line of parts) if (/^\\d+ the quick/.test(line)) w.lines += 1;
      }
      if (callback) callback();
    });
    done(true);
  }, (e) => done(String(e && e.stack || e)));`;

// After the stop: the numbered lines the console holds before the stop notice, in order and
// each whole but the last (the kill may cut the script's last print short). The scrollback
// keeps only the latest lines, so the first one shown may be any.
const CHECK = `
  const done = arguments[arguments.length - 1];
  import('/js/store.js').then((store) => {
    const buffer = store.terminal.buffer.active;
    const rows = [];
    for (let y = 0; y < buffer.length; y += 1) {
      const line = buffer.getLine(y);
      const text = line.translateToString(true);
      if (line.isWrapped && rows.length) rows[rows.length - 1] += text; else rows.push(text);
    }
    const notice = rows.findLastIndex((row) => row.includes(arguments[0]));
    if (notice < 0) return done({ problem: 'no stop notice' });
    const numbered = rows.slice(0, notice).filter((row) => /^\\d+/.test(row));
    if (rows.slice(notice + 1).some((row) => /^\\d+/.test(row))) return done({ problem: 'a line after the notice' });
    let last = null;
    const LINE = ' the quick brown fox jumps over the lazy dog';
    for (const [i, row] of numbered.entries()) {
      // The last may be the start of the line that was due: the kill cuts where it cuts.
      if (i === numbered.length - 1 && last != null && row !== String(last + 1) + LINE && (String(last + 1) + LINE).startsWith(row)) break;
      const n = Number(/^\\d+/.exec(row)[0]);
      if (last != null && n !== last + 1) return done({ problem: 'line ' + n + ' after ' + last });
      if (row !== n + LINE) return done({ problem: 'line ' + n + ' not whole' });
      last = n;
    }
    done({ problem: null, last, lines: numbered.length });
  }, (e) => done({ problem: String(e) }));`;

const app = await startApp({ name: 'bench-run-stop', appFiles: { 'data/flood.py': FLOOD, 'data/loop.py': LOOP } });
try {
  await waitFor(() => app.script(`return !!document.querySelector('#terminal-container .xterm-rows')`), { what: 'the console' });
  const ok = await app.asyncScript(INSTRUMENT);
  if (ok !== true) throw new Error(ok);
  if (TRACE) {
    const traced = await app.asyncScript(TRACE_PAGE);
    if (traced !== true) throw new Error(traced);
  }
  const page = () => app.script('return { ...window.__stop, reset: undefined }');
  const running = () => app.script('return document.getElementById("btn-run").classList.contains("running")');
  // The button's place is taken once its file is open (the tab bar shows it then).
  let button = null;
  let element = null;
  const hover = () => app.driver.actions().move({ origin: Origin.VIEWPORT, duration: 0, ...button }).perform();
  // Three ways to click: the driver's element click (it finds the button's middle in the page,
  // then moves the pointer there, presses and releases); the pointer moved there and pressed at
  // once; and the pointer resting on the button already, as a hand's would before it clicks.
  const ways = {
    element: () => element.click(),
    pointer: () => app.driver.actions().move({ origin: Origin.VIEWPORT, duration: 0, ...button }).press().release().perform(),
    resting: () => app.driver.actions().press().release().perform(),
  };

  async function oneRun(name, script, flood, way) {
    await waitFor(async () => !(await running()), { what: 'no run going' });
    await app.script('window.__stop.reset(); import("/js/store.js").then((s) => s.terminal.clear());');
    await hover();
    await ways.resting();
    const pid = await waitFor(() => scriptProcess(app.pid(), script), { interval: 5, what: 'the script process' });
    const watched = watchProcess(pid);
    await waitFor(async () => (await page()).lines > 0, { interval: 5, what: 'the first line' });
    const firstLine = now();
    // Away from the button, unless it is to rest there.
    if (way === 'resting') await hover();
    else await app.driver.actions().move({ origin: Origin.VIEWPORT, duration: 0, x: button.x, y: button.y + 200 }).perform();
    await new Promise((r) => setTimeout(r, flood ? AFTER_MS : 300));
    await app.script('Object.assign(window.__stop, { press: null, pressStamp: null, click: null })');
    if (TRACE) await app.script('Object.assign(window.__trace, { on: true, spans: [] })');
    const before = (await page()).lines;
    const t0 = now();
    await ways[way]();
    const { dead, gone } = await watched;
    await waitFor(async () => !(await running()), { what: 'the run to end' });
    const p = await waitFor(async () => { const s = await page(); return s.answered != null && s; }, { what: 'the answer' });
    // The notice is parsed after the output the page still held at the stop.
    const check = await waitFor(async () => {
      const c = await app.asyncScript(CHECK, NOTICE);
      return c.problem !== 'no stop notice' && c;
    }, { timeout: 10000, what: 'the stop notice' }).catch(() => ({ problem: 'no stop notice' }));
    // A flood that ended by itself before the click says nothing of the stop.
    const late = dead < t0;
    const row = {
      pressStamp: p.pressStamp - t0, press: p.press - t0, click: p.click - t0, sent: p.sent - t0, dead: dead - t0, gone: gone - t0,
      answered: p.answered - t0, afterFirst: t0 - firstLine, check, late,
    };
    if (TRACE) {
      // From 150 ms before the click to the stop's sending, in ms from the click.
      const tr = await app.script('window.__trace.on = false; return window.__trace');
      const from = t0 - 150;
      const to = p.sent + 1;
      const events = tr.spans.filter(([, a, b]) => b >= from && a <= to).sort((x, y) => x[1] - y[1]);
      console.log(`  trace: ${events.map(([kind, a, b]) => `${kind} ${fmt(a - t0)}${b > a ? `..${fmt(b - t0)}` : ''}`).join('; ')}`);
    }
    console.log(`${name}, ${way} click: ${before} lines in at the click (${fmt(row.afterFirst)} ms after the first);`
      + ` press seen ${fmt(row.press)} (stamped ${fmt(row.pressStamp)}), click run ${fmt(row.click)}, stop sent ${fmt(row.sent)},`
      + ` process dead ${fmt(row.dead)}, gone ${fmt(row.gone)}, answer ${fmt(row.answered)} ms;`
      + ` ${late ? 'ENDED BEFORE THE CLICK; ' : ''}${check.problem ? `CONSOLE: ${check.problem}` : `console: ${check.lines} lines in order up to ${check.last}, the notice after them`}`);
    return row;
  }

  const figures = [];
  for (const [name, script, flood] of [['flood', 'flood.py', true], ['loop', 'loop.py', false]].filter(([n]) => !process.env.RUN_STOP_ONLY || n === process.env.RUN_STOP_ONLY)) {
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((e) => e.openFile(arguments[0])).then(() => done(true), (e) => done(String(e)));`,
    `${app.appDir}/data/${script}`);
    button = await app.script(`const r = document.getElementById('btn-run').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    element = await app.driver.findElement(By.id('btn-run'));
    for (const way of Object.keys(ways)) {
      const rows = [];
      for (let run = 0; run < RUNS; run += 1) rows.push(await oneRun(name, script, flood, way));
      figures.push([`${name}, ${way} click`, rows.filter((r) => !r.late)]);
    }
  }
  for (const [label, rows] of figures) {
    const med = (k) => fmt(median(rows.map((r) => r[k])));
    const worst = (k) => fmt(Math.max(...rows.map((r) => r[k])));
    console.log(`${label}, median of ${rows.length}: click run ${med('click')} ms, stop sent ${med('sent')} ms,`
      + ` process dead ${med('dead')} ms, gone ${med('gone')} ms (${fmt(Math.min(...rows.map((r) => r.gone)))}–${worst('gone')}),`
      + ` answer ${med('answered')} ms; ${rows.every((r) => !r.check.problem) ? 'every console in order with the notice' : 'CONSOLE WRONG'}`);
  }
} finally {
  await app.stop();
}
