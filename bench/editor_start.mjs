// How long the editor takes to come up: from the process start to Monaco ready in pane 1, and
// to the first file painted in it (opened through the explorer as soon as the editor is ready).
// Run on a display: tests/e2e/run.sh bench/editor_start.mjs (VERMOLE_BUILD_DIR picks the build,
// EDITOR_START_RUNS the number of starts, 5 by default). Prints milliseconds.
import fs from 'node:fs';
import { startApp, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.EDITOR_START_RUNS ?? 5);
const TICKS_PER_SECOND = 100; // USER_HZ, as /proc reports process start times

// The wall-clock time at which a process started, from its start in ticks after boot.
function processStartEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]);
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startTicks / TICKS_PER_SECOND) * 1000;
}

const markEpoch = (app, name) => app.script(
  `const m = performance.getEntriesByName(arguments[0], 'mark')[0]; return m ? performance.timeOrigin + m.startTime : null;`, name);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const ready = [];
const painted = [];
for (let run = 0; run < RUNS; run += 1) {
  const app = await startApp({ name: 'bench-editor-start', files: { 'work/main.py': 'print("hello")\n'.repeat(200) } });
  try {
    const started = processStartEpochMs(app.pid());
    const editorReady = await waitFor(() => markEpoch(app, 'vermole-editor-ready'), { timeout: 30000, what: 'the editor' });
    const asked = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const asked = performance.timeOrigin + performance.now();
      import('/js/explorer/explorer.js').then((m) => m.openFile(arguments[0])).then(() => done(asked));`, app.path('work/main.py'));
    const firstPaint = await waitFor(() => markEpoch(app, 'vermole-first-file-painted'), { timeout: 30000, what: 'the first file' });
    ready.push(editorReady - started);
    painted.push(firstPaint - started);
    console.log(`run ${run + 1}: monaco ready ${Math.round(editorReady - started)} ms, first file painted ${Math.round(firstPaint - started)} ms`
      + ` (${Math.round(firstPaint - asked)} ms after it was opened)`);
  } finally {
    await app.stop();
  }
}
console.log(`median of ${RUNS}: monaco ready ${Math.round(median(ready))} ms, first file painted ${Math.round(median(painted))} ms`);
