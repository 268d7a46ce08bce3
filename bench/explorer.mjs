// How long the explorer takes over a large work folder: loadFileTree with rendering of a tree of
// 10,000 entries, the first opening of one of its folders, and one search over 10,000 small source files, set beside `grep -rni` over the
// same folder in the same run. Run on a display: tests/e2e/run.sh bench/explorer.mjs
// (VERMOLE_BUILD_DIR picks the build, EXPLORER_RUNS the number of runs, 5 by default).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.EXPLORER_RUNS ?? 5);
const FOLDERS = 100;
const FILES_PER_FOLDER = 99; // 100 folders + 9,900 files = 10,000 entries

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await startApp({ name: 'bench-explorer' });
try {
  const work = app.path('work');
  for (let f = 0; f < FOLDERS; f += 1) {
    const dir = path.join(work, `pkg_${String(f).padStart(3, '0')}`);
    fs.mkdirSync(dir, { recursive: true });
    for (let i = 0; i < FILES_PER_FOLDER; i += 1) {
      fs.writeFileSync(path.join(dir, `mod_${i}.py`), `# module ${f}.${i}\ndef f${i}(x):\n    return x + ${i}\n\nprint(f${i}(1))\n`);
    }
  }
  // The tenth thousand: one more source file at the top, so the search reads 9,901 files.
  fs.writeFileSync(path.join(work, 'main.py'), 'print("needle")\n');

  const timeInPage = (body) => app.asyncScript(`const done = arguments[arguments.length - 1];
    Promise.all([import('/js/explorer/explorer.js'), import('/js/store.js')]).then(async ([explorer, store]) => {
      store.settings.syncFolder = arguments[0];
      const t0 = performance.now();
      await (${body})(explorer, arguments[0]);
      // The rows are drawn once layout has run.
      document.getElementById('file-tree').getBoundingClientRect();
      done(performance.now() - t0);
    }, (e) => done(-1));`, work);

  const tree = [];
  const open = [];
  const search = [];
  const grep = [];
  for (let run = 0; run < RUNS; run += 1) {
    tree.push(await timeInPage('(explorer, w) => explorer.loadFileTree(w)'));
    // A closed folder's rows are built when it is first opened: a click on a folder not opened yet.
    open.push(await timeInPage(`async () => {
      document.querySelectorAll('#file-tree > .file-item.folder')[${run}].click();
    }`));
    search.push(await timeInPage(`async (explorer) => {
      await explorer.performSearch('return x');
    }`));
    const t0 = process.hrtime.bigint();
    execFileSync('grep', ['-rni', 'return x', work], { stdio: 'ignore' });
    grep.push(Number(process.hrtime.bigint() - t0) / 1e6);
    console.log(`run ${run + 1}: tree ${Math.round(tree[run])} ms, opening a folder ${Math.round(open[run])} ms, search ${Math.round(search[run])} ms, grep -rni ${Math.round(grep[run])} ms`);
  }
  // Every entry of the tree; a closed folder's rows are built only when it is opened.
  const rows = FOLDERS * (FILES_PER_FOLDER + 1) + 1;
  const built = await app.script("return document.querySelectorAll('#file-tree .file-item').length");
  console.log(`median of ${RUNS}: loadFileTree with rendering of a tree of ${rows} entries ${Math.round(median(tree))} ms`
    + ` (${built} rows built with ${RUNS} folders open), opening a folder of ${FILES_PER_FOLDER} files ${Math.round(median(open))} ms;`
    + ` search ${Math.round(median(search))} ms, ${(median(search) / median(grep)).toFixed(1)} x grep -rni (${Math.round(median(grep))} ms)`);
} finally {
  await app.stop();
}
