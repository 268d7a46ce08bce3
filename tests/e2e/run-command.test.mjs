// Console lines through the real executable: run_command answers at once, and the line's
// output and completion reach the page as a script's do.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

// Starts `command` in `folder` from the page and collects its events up to the completion.
// With `stop`, the first output is answered with kill_process and the collection ends `settle`
// ms later.
function commandFromPage(app, command, folder, { stop = false, settle = 800 } = {}) {
  return app.asyncScript(`
    const [command, workingDir, stop, settle] = arguments;
    const done = arguments[arguments.length - 1];
    import('/js/bridge.js').then(async ({ invoke, listen }) => {
      const seen = [];
      let stopped;
      let finish;
      const finished = new Promise((resolve) => { finish = resolve; });
      const stops = [
        listen('python-output', (p) => {
          seen.push(['output', p]);
          if (stop && stopped === undefined) {
            stopped = invoke('kill_process', {}).then((v) => { setTimeout(finish, settle); return v; });
          }
        }),
        listen('python-complete', (p) => { seen.push(['complete', p]); if (!stop) finish(); }),
      ];
      try {
        const answer = await invoke('run_command', { command, workingDir });
        await finished;
        done({ answer, seen, stopped: await stopped });
      } catch (e) {
        done({ error: String(e), seen });
      } finally {
        stops.forEach((s) => s());
      }
    });`, command, folder, stop, settle);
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

// Gone, or a zombie left for an init that does not reap: either way it runs no more.
function ended(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

test('kill_process ends a console line and what it started, and nothing of it comes late', async (t) => {
  await withApp(t, {}, async (app) => {
    const work = app.path('work');
    fs.mkdirSync(work);
    const r = await commandFromPage(app, 'sleep 60 & echo $!; wait', work, { stop: true });
    assert.equal(r.error, undefined);
    assert.equal(r.stopped, true);
    assert.deepEqual(r.seen.map(([kind]) => kind), ['output']);
    const background = Number(text(r).trim());
    assert.ok(background > 0);
    await waitFor(() => ended(background), { timeout: 1000, what: 'the background sleep to end' });
  });
});
