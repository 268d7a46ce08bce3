// A work folder holding one folder of 20,000 files, through the real window: clicking the folder
// open, then saving a file with it open (the save's change reloads the tree). For each: the time
// until every row is there (or the reload has run), and the longest time the window did not
// answer meanwhile (the longest delay of a 50 ms timer in the page).
// Run on a display: tests/e2e/run.sh bench/big_folder.mjs, or DISPLAY=... node bench/big_folder.mjs
// (VERMOLE_BUILD_DIR picks the build, BIG_FOLDER_RUNS the number of runs, 3 by default).
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { inPage, startApp, waitFor } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BIG_FOLDER_RUNS ?? 3);
const COUNT = 20000;
const build = process.env.VERMOLE_BUILD_DIR;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const rowOf = (app, p) => app.script(
  `return document.querySelector('#file-tree .file-item[data-path="' + CSS.escape(arguments[0]) + '"]');`, p);
const rowCount = (app, folder) => app.script(`const c = document.querySelector('.folder-contents[data-folder-path="' + CSS.escape(arguments[0]) + '"]');
  return c ? c.querySelectorAll('.file-item').length : 0;`, folder);
const late = (app) => app.script('const v = window.__benchLate; window.__benchLate = 0; return v;');

const expand = [];
const expandLate = [];
const save = [];
const saveLate = [];
for (let run = 0; run < RUNS; run += 1) {
  const app = await startApp({ name: 'bench-big-folder', build, files: { 'work/main.py': 'x = 1\n' } });
  try {
    const work = app.path('work');
    const big = path.join(work, 'big');
    fs.mkdirSync(big);
    for (let i = 0; i < COUNT; i += 1) fs.writeFileSync(path.join(big, `f${String(i).padStart(5, '0')}.txt`), '');
    await inPage(app, `async (explorer, store, w) => {
      store.settings.syncFolder = w;
      await explorer.loadFileTree(w);
      await explorer.watchSyncFolder();
      window.__benchLate = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        window.__benchLate = Math.max(window.__benchLate, now - last - 50);
        last = now;
      }, 50);
      window.__benchLists = 0;
      const handler = webkit.messageHandlers.vermole;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (m) => { if (JSON.parse(m).cmd === 'list_tree') window.__benchLists += 1; return post(m); };
    }`, work);
    const main = path.join(work, 'main.py');
    await (await rowOf(app, main)).click();
    await waitFor(() => inPage(app, 'async (_x, store, f) => store.activeFile === f', main), { what: 'main.py open' });
    await late(app);

    let t0 = Date.now();
    await (await rowOf(app, big)).click();
    await waitFor(async () => (await rowCount(app, big)) === COUNT, { timeout: 300000, interval: 100, what: 'every row' });
    expand.push(Date.now() - t0);
    expandLate.push(await late(app));

    await inPage(app, 'async (_x, store) => { store.editor.focus(); store.editor.trigger("t", "type", { text: "# edit\\n" }); }');
    // The reload after the save: one more tree listing, and its answer applied (a new row).
    const lists = await app.script('return window.__benchLists');
    t0 = Date.now();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(() => fs.readFileSync(main, 'utf8').startsWith('# edit'), { what: 'the save' });
    await waitFor(async () => (await app.script('return window.__benchLists')) > lists, { timeout: 300000, what: 'the reload' });
    save.push(Date.now() - t0);
    // The reload's answer is applied some time after it was asked for: the window is watched
    // for two more seconds.
    await app.asyncScript('setTimeout(arguments[arguments.length - 1], 2000)');
    saveLate.push(await late(app));
    console.log(`run ${run + 1}: expanding ${COUNT} files ${expand[run]} ms (window unanswered up to ${Math.round(expandLate[run])} ms),`
      + ` save to reload asked ${save[run]} ms (unanswered up to ${Math.round(saveLate[run])} ms)`);
  } finally {
    await app.stop();
  }
}
console.log(`median of ${RUNS}: expanding a folder of ${COUNT} files ${median(expand)} ms, longest unanswered ${Math.round(Math.max(...expandLate))} ms;`
  + ` save with it open to reload asked ${median(save)} ms, longest unanswered ${Math.round(Math.max(...saveLate))} ms`);
