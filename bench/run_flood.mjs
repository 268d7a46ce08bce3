// A run that floods the console: from the Run key (Ctrl+Enter in the editor) to the first output
// line, to the last of 200,000 numbered lines and to "完了"; whether every line came, in order
// (else the first gap); how long a key typed into the editor during the flood takes to reach its
// model (median and worst); the longest gap between animation frames from the key to "完了".
// Run on a display: tests/e2e/run.sh bench/run_flood.mjs (VERMOLE_BUILD_DIR picks the build,
// RUN_FLOOD_RUNS the number of runs, 3 by default). Prints milliseconds.
// RUN_FLOOD_TRACE=1 adds, per run, where the way to the first line goes: each native call the
// page makes from the key on (sent and answered), the first output handed to the console and
// the first one parsed, in ms from the key.
//
// A line counts as parsed when xterm.js calls back for the write that held it, and as shown in
// the first animation frame after that (the first line is given both ways). A key's time
// runs from the moment this process hands it to the driver to the editor model's change event.
import { Key } from 'selenium-webdriver';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.RUN_FLOOD_RUNS ?? 3);
const LINES = 200000;
const KEY_EVERY_MS = 100;
const TRACE = process.env.RUN_FLOOD_TRACE === '1';
const FLOOD = `for i in range(${LINES}):\n    print(i, "the quick brown fox jumps over the lazy dog")\n`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => (ms == null ? '-' : String(Math.round(ms)));

// Watches what the console is handed (every write, in parse order), the run status and the
// frames; installed once, reset before each run.
const INSTRUMENT = `
  const done = arguments[arguments.length - 1];
  const lines = arguments[0];
  Promise.all([import('/js/store.js'), import('/js/explorer/explorer.js')]).then(async ([store, explorer]) => {
    await explorer.openFile(arguments[1]);
    const term = store.terminal;
    const w = (window.__flood = { lines, keys: [] });
    w.reset = () => Object.assign(w, {
      t0: null, first: null, firstShown: null, parsedLast: null, shownLast: null, done: null, next: 0, gap: null,
      tail: '', maxFrameGap: 0, lastFrame: null, keys: [], trace: [],
    });
    // The calls of the page: the transport is looked up on every call, so a wrapper sees them.
    const handler = window.webkit?.messageHandlers?.vermole;
    const post = handler?.postMessage?.bind(handler);
    if (arguments[2] && post) {
      const mark = (what) => { if (w.t0 != null && w.first == null) w.trace.push([what, performance.now() - w.t0]); };
      handler.postMessage = (message) => {
        let what = 'call';
        try { const m = JSON.parse(message); what = m.cmd ?? m.service + '.' + m.op; } catch {}
        mark(what + ' sent');
        return post(message).finally(() => mark(what + ' answered'));
      };
      w.mark = mark;
    }
    w.reset();
    const scan = (data) => {
      if (w.t0 == null || typeof data !== 'string') return;
      const parts = (w.tail + data.replace(/\\x1b\\[[0-9;?]*[A-Za-z]/g, '')).split(/\\r?\\n/);
      w.tail = parts.pop();
      for (const line of parts) {
        const m = /^(\\d+) the quick/.exec(line);
        if (!m) continue;
        const n = Number(m[1]);
        const now = performance.now();
        if (w.first == null) {
          w.first = now;
          requestAnimationFrame(() => { w.firstShown = performance.now(); });
        }
        if (n !== w.next && !w.gap) w.gap = { expected: w.next, got: n };
        w.next = n + 1;
        if (n === lines - 1) {
          w.parsedLast = now;
          requestAnimationFrame(() => { w.shownLast = performance.now(); });
        }
      }
    };
    const write = term.write.bind(term);
    term.write = (data, callback) => {
      if (w.mark && w.first == null && /\\d+ the quick/.test(data)) w.mark('first output handed to the console');
      return write(data, () => { scan(data); if (callback) callback(); });
    };
    store.editor.getModel().onDidChangeContent(() => { if (w.t0 != null) w.keys.push(Date.now()); });
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || !e.ctrlKey || w.t0 != null || !w.armed) return;
      w.t0 = performance.now();
      w.t0Epoch = performance.timeOrigin + w.t0;
      w.lastFrame = w.t0;
      const frame = (t) => {
        const now = performance.now();
        if (w.mark && now - w.lastFrame > 50) w.mark('a frame after ' + Math.round(now - w.lastFrame) + ' ms without');
        w.maxFrameGap = Math.max(w.maxFrameGap, now - w.lastFrame);
        w.lastFrame = now;
        if (w.done == null) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      if (w.mark) {
        // The page's main thread: a timer that comes late means something held it.
        let last = performance.now();
        const tick = () => {
          const now = performance.now();
          if (now - last > 50) w.mark('the main thread held ' + Math.round(now - last - 5) + ' ms until');
          last = now;
          if (w.first == null) setTimeout(tick, 5);
        };
        setTimeout(tick, 5);
      }
    }, true);
    new MutationObserver(() => {
      if (w.t0 != null && w.done == null && document.getElementById('run-status').textContent.includes('完了')) {
        w.done = performance.now();
      }
    }).observe(document.getElementById('run-status'), { childList: true, subtree: true, characterData: true });
    done(true);
  }, (e) => done(String(e && e.stack || e)));`;

const app = await startApp({ name: 'bench-run-flood', appFiles: { 'data/flood.py': FLOOD } });
const results = [];
try {
  await waitFor(() => app.script(`return !!document.querySelector('#terminal-container .xterm-rows')`), { what: 'the console' });
  const ok = await app.asyncScript(INSTRUMENT, LINES, `${app.appDir}/data/flood.py`, TRACE);
  if (ok !== true) throw new Error(ok);
  const state = () => app.script('const w = window.__flood; return { ...w, reset: undefined, mark: undefined };');
  for (let run = 0; run < RUNS; run += 1) {
    await waitFor(() => app.script('return !document.getElementById("btn-run").classList.contains("running")'), { what: 'no run going' });
    await app.script(`window.__flood.reset(); window.__flood.armed = true;
      import('/js/store.js').then((s) => { s.terminal.clear(); s.editor.focus(); });`);
    await waitFor(() => app.script('return document.activeElement?.closest(".monaco-editor") != null'), { what: 'the editor focused' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await state()).first != null, { timeout: 60000, what: 'the first line' });

    // Keys into the editor while the flood lasts, one at a time.
    const sent = [];
    while ((await state()).parsedLast == null && sent.length < 40) {
      const before = (await state()).keys.length;
      const t = Date.now();
      await app.driver.actions().sendKeys('x').perform();
      sent.push(t);
      await waitFor(async () => (await state()).keys.length > before, { timeout: 60000, what: 'the key in the model' });
      const pause = t + KEY_EVERY_MS - Date.now();
      if (pause > 0) await new Promise((r) => setTimeout(r, pause));
    }
    const s = await waitFor(async () => {
      const now = await state();
      return now.done != null && now.shownLast != null && now.firstShown != null && now;
    }, { timeout: 120000, what: '完了 and the last line' });
    const keys = s.keys.slice(0, sent.length).map((at, i) => at - sent[i]);
    const order = s.gap ? `first gap: line ${s.gap.got} where ${s.gap.expected} was due` : (s.next === LINES ? 'all lines in order' : `only ${s.next} lines`);
    const r = {
      first: s.first - s.t0, firstShown: s.firstShown - s.t0, last: s.shownLast - s.t0, done: s.done - s.t0, order,
      keyMedian: keys.length ? median(keys) : null, keyWorst: keys.length ? Math.max(...keys) : null, keys: keys.length,
      frameGap: s.maxFrameGap,
    };
    results.push(r);
    if (TRACE) {
      const steps = s.trace.filter(([what]) => what !== 'call sent' && what !== 'call answered');
      console.log(`run ${run + 1} to the first line: ${steps.map(([what, at]) => `${what} ${fmt(at)}`).join('; ')}; parsed ${fmt(r.first)} (the key at ${s.t0Epoch.toFixed(1)} ms since the epoch)`);
    }
    console.log(`run ${run + 1}: first line ${fmt(r.first)} ms (shown ${fmt(r.firstShown)} ms); last of ${LINES} lines ${fmt(r.last)} ms; 完了 ${fmt(r.done)} ms; ${order};`
      + ` ${r.keys} keys during the flood: median ${fmt(r.keyMedian)} ms, worst ${fmt(r.keyWorst)} ms; longest frame gap ${fmt(r.frameGap)} ms`);
    // Undo the typed keys, so the next run saves and runs the flood unchanged.
    await app.script("import('/js/store.js').then((s) => s.editor.getModel().setValue(arguments[0]))", FLOOD);
  }
  const med = (k) => fmt(median(results.map((r) => r[k]).filter((v) => v != null)));
  console.log(`median of ${RUNS}: first line ${med('first')} ms (shown ${med('firstShown')} ms); last line ${med('last')} ms; 完了 ${med('done')} ms;`
    + ` ${results.every((r) => r.order === 'all lines in order') ? 'every run complete and in order' : 'LINES LOST OR OUT OF ORDER'};`
    + ` key in the model median ${med('keyMedian')} ms (worst of all ${fmt(Math.max(...results.map((r) => r.keyWorst ?? 0)))} ms);`
    + ` longest frame gap ${fmt(Math.max(...results.map((r) => r.frameGap)))} ms`);
} finally {
  await app.stop();
}
