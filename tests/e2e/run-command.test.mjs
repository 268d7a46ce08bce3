// Console lines through the real executable: run_command answers at once, and the line's
// output and completion reach the page as a script's do.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withApp } from './harness.mjs';

// Starts `command` in `folder` from the page and collects its events up to the completion.
function commandFromPage(app, command, folder) {
  return app.asyncScript(`
    const [command, workingDir] = arguments;
    const done = arguments[arguments.length - 1];
    import('/js/bridge.js').then(async ({ invoke, listen }) => {
      const seen = [];
      let finish;
      const finished = new Promise((resolve) => { finish = resolve; });
      const stops = [
        listen('python-output', (p) => seen.push(['output', p])),
        listen('python-complete', (p) => { seen.push(['complete', p]); finish(); }),
      ];
      try {
        const answer = await invoke('run_command', { command, workingDir });
        await finished;
        done({ answer, seen });
      } catch (e) {
        done({ error: String(e), seen });
      } finally {
        stops.forEach((s) => s());
      }
    });`, command, folder);
}

const text = (r, isStderr = false) =>
  r.seen.filter(([kind, p]) => kind === 'output' && p.is_stderr === isStderr).map(([, p]) => p.output).join('');

test('console lines run: pip on the shipped runtime, a bash redirection in UTF-8, a sample script', async (t) => {
  await withApp(t, {}, async (app) => {
    const work = app.path('work');
    fs.mkdirSync(work);

    const pip = await commandFromPage(app, 'pip list', work);
    assert.equal(pip.error, undefined);
    assert.equal(pip.answer, null);
    assert.deepEqual(pip.seen.at(-1), ['complete', { exit_code: 0 }], text(pip, true));
    assert.match(text(pip), /^pip\s+\d/m);

    const echo = await commandFromPage(app, 'echo こんにちは > a.txt', work);
    assert.deepEqual(echo.seen, [['complete', { exit_code: 0 }]]);
    assert.deepEqual(fs.readFileSync(path.join(work, 'a.txt')), Buffer.from('こんにちは\n', 'utf8'));

    // The sample in the default work folder.
    const data = await app.invoke('get_default_data_folder', {});
    assert.equal(data.ok, true);
    const hello = await commandFromPage(app, 'python hello.py', data.value);
    assert.deepEqual(hello.seen.at(-1), ['complete', { exit_code: 0 }], text(hello, true));
    assert.match(text(hello), /こんにちは！ VERMOLE Editor へようこそ。\n/);

    const windows = await commandFromPage(app, 'del a.txt', work);
    assert.deepEqual(windows.seen.at(-1), ['complete', { exit_code: 127 }]);
    assert.match(text(windows, true), /del: command not found/);
    assert.ok(fs.existsSync(path.join(work, 'a.txt')));
  });
});
