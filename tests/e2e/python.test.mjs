// The interpreter and the virtual environment through the real executable: the shipped
// runtime answers its version, the system choice walks PATH, and a venv is created from the
// page with the creation's events.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { top, withApp } from './harness.mjs';

const buildDir = process.env.VERMOLE_BUILD_DIR ?? path.join(top, 'build');
const runtimePython = path.join(buildDir, 'resources/python/bin/python3');

function runtimeVersion() {
  const env = { ...process.env };
  delete env.PYTHONHOME;
  delete env.PYTHONPATH;
  const text = execFileSync(runtimePython, ['--version'], { env, encoding: 'utf8' }).trim();
  return text.replace(/^Python /, '');
}

test('the shipped runtime answers its version and its path', async (t) => {
  await withApp(t, {}, async (app) => {
    assert.deepEqual(await app.invoke('get_python_version', {}), { ok: true, value: runtimeVersion() });
    assert.deepEqual(await app.invoke('get_python_version', { source: null }), { ok: true, value: runtimeVersion() });
    assert.deepEqual(await app.invoke('get_bundled_python_path', {}), {
      ok: true,
      value: path.join(app.appDir, 'resources/python/bin/python3'),
    });
  });
});

test('the system choice walks PATH and odd source texts are refused', async (t) => {
  const stubs = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-python-stubs-'));
  t.after(() => fs.rmSync(stubs, { recursive: true, force: true }));
  fs.copyFileSync(path.join(top, 'tests/fixtures/python/python-3.12.1.sh'), path.join(stubs, 'python3'));
  fs.chmodSync(path.join(stubs, 'python3'), 0o755);
  const env = { PATH: `${stubs}:${process.env.PATH}` };
  await withApp(t, { env }, async (app) => {
    for (const bad of ['System', ' system', '']) {
      assert.deepEqual(await app.invoke('set_python_source', { source: bad }), {
        ok: false, error: `Invalid python_source value: ${bad}`, type: 'string',
      });
    }
    assert.deepEqual(await app.invoke('get_python_version', { source: 'system' }), { ok: true, value: '3.12.1' });
    assert.deepEqual(await app.invoke('set_python_source', { source: 'system' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('get_bundled_python_path', {}), { ok: true, value: path.join(stubs, 'python3') });
    const info = await app.invoke('get_venv_info', {});
    assert.equal(info.value.python_path, path.join(stubs, 'python3'));
  });
});

test('a venv created from the page completes with exit code 0 and can be reset', async (t) => {
  await withApp(t, {}, async (app) => {
    const venv = path.join(app.appDir, '.venv');
    assert.deepEqual(await app.invoke('get_venv_path', {}), { ok: true, value: venv });

    // Listens before asking, as the settings dialog's reset does, and collects until the end.
    const createFromPage = () => app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/bridge.js').then(async ({ invoke, listen }) => {
        const seen = [];
        const stops = [listen('python-output', (p) => seen.push(['output', p]))];
        const completed = new Promise((resolve) => {
          stops.push(listen('python-complete', (p) => { seen.push(['complete', p]); resolve(); }));
        });
        try {
          const answer = await invoke('setup_venv');
          await completed;
          done({ answer, seen });
        } catch (e) {
          done({ error: String(e) });
        } finally {
          stops.forEach((s) => s());
        }
      });`);

    // The answer (null) comes as soon as the thread has started; the creation's events may
    // overtake it.
    const first = await createFromPage();
    assert.equal(first.error, undefined);
    assert.equal(first.answer, null);
    assert.deepEqual(first.seen, [
      ['output', { is_stderr: false, output: `仮想環境を作成中... (Python: ${path.join(app.appDir, 'resources/python/bin/python3')})\n`, venv: true }],
      ['output', { is_stderr: false, output: '仮想環境の作成が完了しました。\n', venv: true }],
      ['output', { is_stderr: false, output: '同梱ライブラリを使用します。\n', venv: true }],
      ['complete', { exit_code: 0, venv: true }],
    ]);
    assert.ok(fs.lstatSync(path.join(venv, 'bin/python')).isFile(), 'the venv interpreter is a copy');

    const info = await app.invoke('get_venv_info', {});
    // Key order as the page sees it (WebDriver's own transport does not keep it).
    const keys = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/bridge.js').then(({ invoke }) => invoke('get_venv_info')).then((v) => done(JSON.stringify(Object.keys(v))));`);
    assert.equal(keys, JSON.stringify(['python_path', 'venv_path', 'venv_exists', 'activate_command']));
    assert.equal(info.value.venv_exists, true);
    assert.equal(info.value.activate_command, `"${path.join(venv, 'bin/activate')}"`);
    // The version now comes from the venv's interpreter, which runs on the shipped runtime.
    assert.deepEqual(await app.invoke('get_python_version', {}), { ok: true, value: runtimeVersion() });

    const again = await createFromPage();
    assert.deepEqual(again.seen, [
      ['output', { is_stderr: false, output: '仮想環境は既に存在します。\n', venv: true }],
      ['complete', { exit_code: 0, venv: true }],
    ]);

    assert.deepEqual(await app.invoke('delete_venv', {}), { ok: true, value: null });
    assert.equal(fs.existsSync(venv), false);
    assert.deepEqual(await app.invoke('delete_venv', {}), { ok: true, value: null });
  });
});
