// What the console's scrollback costs: 200,000 lines written into the real terminal, with the
// shipped 10,000 lines of scrollback and with xterm's default of 1,000, measured as the web
// process's resident memory before and after, and as the lines the learner can scroll back to.
// Run on a display: tests/e2e/run.sh bench/console_scrollback.mjs (VERMOLE_BUILD_DIR picks the
// build; CONSOLE_LINES the number of lines, 200000 by default).
import fs from 'node:fs';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';

const LINES = Number(process.env.CONSOLE_LINES ?? 200000);
const SCROLLBACKS = [1000, 10000];

// The app's web processes: its descendants named WebKitWebProcess.
function webProcesses(rootPid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === rootPid) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

const rssMiB = (pids) => pids.reduce((sum, pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return sum + (m ? Number(m[1]) : 0);
}, 0) / 1024;

// Each setting in an app of its own, so the garbage of one run does not count in the other.
for (const scrollback of SCROLLBACKS) {
  const app = await startApp({ name: 'bench-console-scrollback' });
  try {
    await waitFor(() => app.script('return import("/js/store.js").then((s) => Boolean(s.terminal?.element))'), { what: 'the terminal' });
    const pids = webProcesses(app.pid());
    const before = rssMiB(pids);
    const result = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      const [lines, scrollback] = [arguments[0], arguments[1]];
      import('/js/store.js').then(async ({ terminal }) => {
        terminal.reset();
        terminal.options.scrollback = scrollback;
        const started = performance.now();
        const chunk = 1000;
        for (let i = 0; i < lines; i += chunk) {
          let text = '';
          for (let n = i + 1; n <= Math.min(lines, i + chunk); n += 1) text += 'line ' + n + ': ' + 'x'.repeat(40) + '\\n';
          await new Promise((resolve) => terminal.write(text, resolve));
        }
        const b = terminal.buffer.active;
        done({ ms: performance.now() - started, kept: b.length, first: b.getLine(0).translateToString(true), cols: terminal.cols });
      });`, LINES, scrollback);
    // Give the renderer a moment to settle before reading the memory.
    await new Promise((r) => setTimeout(r, 3000));
    const after = rssMiB(pids);
    // xterm keeps three 32-bit words per cell of every line it holds.
    const cellMiB = (result.kept * result.cols * 12) / 2 ** 20;
    console.log(`scrollback ${scrollback}: ${LINES} lines in ${Math.round(result.ms)} ms; ${result.kept} lines kept `
      + `(${result.cols} columns, ${cellMiB.toFixed(1)} MiB of cells), the first "${result.first.slice(0, 12)}"; `
      + `web process ${before.toFixed(1)} -> ${after.toFixed(1)} MiB (${(after - before).toFixed(1)} MiB more)`);
  } finally {
    await app.stop();
  }
}
