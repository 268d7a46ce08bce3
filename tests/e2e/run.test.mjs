// Running scripts through the real executable: output and completion reach the page, input
// reaches the script, a stop ends the script with its grandchild and sends nothing late, and
// closing the app ends a script that still runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { top, waitFor, withApp } from './harness.mjs';

const fixtures = path.join(top, 'tests/fixtures/run');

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

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// Starts `file` from the page and collects its events. `onOutput(text so far)` may answer a
// list of commands to call once that text has come; the collection ends at the completion, or
// `settle` ms after the last command when `expectCompletion` is false.
function runFromPage(app, file, { steps = [], expectCompletion = true, settle = 800 } = {}) {
  return app.asyncScript(`
    const [file, folder, steps, expectCompletion, settle] = arguments;
    const done = arguments[arguments.length - 1];
    import('/js/bridge.js').then(async ({ invoke, listen }) => {
      const seen = [];
      const answers = [];
      let text = '';
      let next = 0;
      let finish;
      const finished = new Promise((resolve) => { finish = resolve; });
      const advance = async () => {
        while (next < steps.length && text.includes(steps[next].after)) {
          const step = steps[next++];
          answers.push(await invoke(step.cmd, step.args ?? {}));
          if (next === steps.length && !expectCompletion) setTimeout(finish, settle);
        }
      };
      const stops = [
        listen('python-output', (p) => { seen.push(['output', p]); text += p.output; advance(); }),
        listen('python-complete', (p) => { seen.push(['complete', p]); if (expectCompletion) finish(); }),
      ];
      try {
        answers.push(await invoke('run_python_venv', { filePath: file, workFolder: folder }));
        await finished;
        done({ seen, answers, text });
      } catch (e) {
        done({ error: String(e), seen, answers });
      } finally {
        stops.forEach((s) => s());
      }
    });`, path.join(fixtures, file), app.root, steps, expectCompletion, settle);
}

// A stream's text may come cut anywhere (each write of an unbuffered script can be its own
// event): adjacent pieces of one stream are joined before comparing.
function joinedOutput(seen) {
  const out = [];
  for (const [kind, p] of seen) {
    const last = out.at(-1);
    if (kind === 'output' && last?.[0] === 'output' && last[1].is_stderr === p.is_stderr) {
      last[1] = { ...last[1], output: last[1].output + p.output };
    } else {
      out.push([kind, p]);
    }
  }
  return out;
}

test('a script\'s output arrives, then its completion', async (t) => {
  await withApp(t, {}, async (app) => {
    const r = await runFromPage(app, 'prints.py');
    assert.equal(r.error, undefined);
    assert.deepEqual(r.answers, [null]);
    assert.deepEqual(joinedOutput(r.seen), [
      ['output', { is_stderr: false, output: 'hello\n' }],
      ['output', { is_stderr: true, output: 'err\n' }],
      ['complete', { exit_code: 0 }],
    ]);

    const failing = await runFromPage(app, 'exits.py', {
      steps: [{ after: 'how? ', cmd: 'send_stdin', args: { input: 'code 3' } }],
    });
    assert.deepEqual(failing.seen.at(-1), ['complete', { exit_code: 3 }]);
  });
});

test('input() gets the lines sent with send_stdin', async (t) => {
  await withApp(t, {}, async (app) => {
    assert.deepEqual(await app.invoke('send_stdin', { input: 'nobody' }), { ok: true, value: false });
    const r = await runFromPage(app, 'reads_input.py', {
      steps: [
        { after: 'name? ', cmd: 'send_stdin', args: { input: 'abc' } },
        { after: 'name? ', cmd: 'send_stdin', args: { input: '' } },
      ],
    });
    assert.equal(r.error, undefined);
    assert.deepEqual(r.answers, [null, true, true]);
    assert.equal(r.text, "name? 'abc' ''\n");
    assert.deepEqual(r.seen.at(-1), ['complete', { exit_code: 0 }]);
    const log = fs.readFileSync(app.log, 'utf8');
    assert.match(log, /\[DEBUG\] Writing to stdin: "abc\\n"/);
  });
});

test('kill_process ends a running script and its grandchild, and nothing of it comes late', async (t) => {
  await withApp(t, {}, async (app) => {
    const stopped = await runFromPage(app, 'grandchild.py', {
      steps: [{ after: '\n', cmd: 'kill_process' }],
      expectCompletion: false,
    });
    assert.equal(stopped.error, undefined);
    assert.deepEqual(stopped.answers, [null, true]);
    // The stopped run's completion is not the page's any more.
    assert.deepEqual(joinedOutput(stopped.seen).map(([kind]) => kind), ['output']);
    const grandchild = Number(stopped.text.trim());
    assert.ok(grandchild > 0);
    // Left alone the grandchild sleeps 60 s: ending well before that is the stop's doing.
    await waitFor(() => ended(grandchild), { timeout: 30000, what: 'the grandchild to end' });

    assert.deepEqual(await app.invoke('kill_process', {}), { ok: true, value: false });
    const next = await runFromPage(app, 'prints.py');
    assert.deepEqual(joinedOutput(next.seen), [
      ['output', { is_stderr: false, output: 'hello\n' }],
      ['output', { is_stderr: true, output: 'err\n' }],
      ['complete', { exit_code: 0 }],
    ]);
  });
});

test('closing the app ends a script that still runs', async (t) => {
  await withApp(t, {}, async (app) => {
    const started = await runFromPage(app, 'grandchild.py', {
      steps: [{ after: '\n', cmd: 'get_venv_path' }],
      expectCompletion: false,
      settle: 0,
    });
    assert.equal(started.error, undefined);
    const grandchild = Number(started.text.trim());
    const leader = parentOf(grandchild);
    assert.ok(!ended(leader) && !ended(grandchild));
    assert.equal(await app.closeWindow(), 0);
    await waitFor(() => ended(grandchild) && ended(leader), { timeout: 30000, what: 'the run to end' });
  });
});
