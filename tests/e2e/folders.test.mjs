// The work folder through the real executable: the default `data` folder seeded beside a fresh
// copy of the executable, its listing, and folder watching reaching a page listener.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { top, waitFor, withApp } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it answers true or `ms` have passed; answers the last result.
async function within(ms, check) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > end) return false;
    await sleep(25);
  }
}

test('a fresh copy of the executable makes data with the sample files', async (t) => {
  await withApp(t, {}, async (app) => {
    // With no settings the page's start-up asks for the default folder itself; a later call
    // answers the same folder and seeds nothing more.
    const data = path.join(app.appDir, 'data');
    await waitFor(() => fs.existsSync(path.join(data, 'hello.py')), { what: 'start-up to make data' });
    assert.deepEqual(await app.invoke('get_default_data_folder', {}), { ok: true, value: data });

    const hello = path.join(data, 'hello.py');
    assert.equal(fs.readFileSync(hello, 'utf8'), fs.readFileSync(path.join(top, 'resources/data/hello.py'), 'utf8'));
    const listed = await app.invoke('list_files', { path: data });
    assert.equal(listed.ok, true);
    assert.deepEqual(listed.value.find((f) => f.name === 'hello.py'), { name: 'hello.py', path: hello, is_dir: false });

    // Emptied by the learner, it stays empty.
    fs.rmSync(hello);
    assert.deepEqual(await app.invoke('get_default_data_folder', {}), { ok: true, value: data });
    assert.equal(fs.existsSync(hello), false);

    const missing = await app.invoke('list_files', { path: path.join(app.root, 'nowhere') });
    assert.deepEqual(missing, { ok: false, error: 'No such file or directory (os error 2)', type: 'string' });
  });
});

test('the sample script prints a greeting', { skip: spawnSync('python3', ['--version']).error ? 'no python3' : false }, () => {
  const run = spawnSync('python3', [path.join(top, 'resources/data/hello.py')], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stdout, /こんにちは/);
});

test('changes in the watched folder reach a page listener, noise under .venv does not', async (t) => {
  await withApp(t, { files: { 'work/pkg/existing.py': 'print(1)\n', 'plain.txt': 'x' } }, async (app) => {
    const work = path.join(app.root, 'work');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/bridge.js').then(({ listen }) => {
        window.__fsChanged = [];
        listen('fs-changed', (payload) => window.__fsChanged.push(payload));
        done(true);
      });`);
    const seen = () => app.script('return window.__fsChanged.length');

    assert.deepEqual(await app.invoke('watch_folder', { path: work }), { ok: true, value: null });
    fs.writeFileSync(path.join(work, 'pkg', 'new.py'), 'print(2)\n');
    await waitFor(async () => (await seen()) > 0, { what: 'fs-changed' });
    assert.deepEqual(await app.script('return window.__fsChanged[0]'), null);

    // Let the burst of that write settle, then write where only noise lives.
    let before = await seen();
    while (await within(300, async () => (await seen()) !== before)) before = await seen();
    fs.mkdirSync(path.join(work, '.venv', 'lib', 'python3.11', 'site-packages'), { recursive: true });
    fs.writeFileSync(path.join(work, '.venv', 'lib', 'python3.11', 'site-packages', 'm.py'), 'x');
    await sleep(600);
    assert.equal(await seen(), before, 'a write under .venv was announced');

    const file = path.join(app.root, 'plain.txt');
    assert.deepEqual(await app.invoke('watch_folder', { path: file }), {
      ok: false, error: `Not a directory: ${file}`, type: 'string',
    });
  });
});

test('a write just before the page watches the folder again is announced, round after round', async (t) => {
  await withApp(t, { files: { 'work/main.py': '' } }, async (app) => {
    const work = path.join(app.root, 'work');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/bridge.js').then(({ listen }) => {
        window.__fsChanged = 0;
        listen('fs-changed', () => { window.__fsChanged += 1; });
        done(true);
      });`);
    assert.deepEqual(await app.invoke('watch_folder', { path: work }), { ok: true, value: null });
    for (let round = 0; round < 40; round += 1) {
      // The page's own order: write, then watch again at once, in one go.
      const before = await app.asyncScript(`
        const done = arguments[arguments.length - 1];
        const before = window.__fsChanged;
        import('/js/bridge.js').then(async ({ invoke }) => {
          await invoke('write_file', { path: arguments[0], content: 'round ' + arguments[1] });
          await invoke('watch_folder', { path: arguments[2] });
          done(before);
        }, (e) => done(String(e)));`, path.join(work, 'main.py'), round, work);
      assert.equal(typeof before, 'number', String(before));
      await waitFor(async () => (await app.script('return window.__fsChanged')) > before, { what: `the change of round ${round}` });
    }
  });
});
