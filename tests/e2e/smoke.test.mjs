import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, withApp } from './harness.mjs';

test('the page calls a command and shows the answer', async (t) => {
  await withApp(t, {}, async (app) => {
    const shown = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/bridge.js').then(async ({ invoke }) => {
        const out = document.createElement('output');
        out.id = 'smoke-answer';
        out.textContent = await invoke('get_settings_path');
        document.body.append(out);
        done(document.getElementById('smoke-answer').textContent);
      }, (e) => done('failed: ' + e));`);
    assert.equal(shown, path.join(app.appDir, 'settings.json'));
  });
});

test('invoke resolves with JSON values and rejects with the plain text', async (t) => {
  await withApp(t, {}, async (app) => {
    assert.deepEqual(await app.invoke('is_portable', {}), { ok: true, value: true });
    assert.deepEqual(await app.invoke('Read_File', { path: 'x' }), {
      ok: false, error: 'Command Read_File not found', type: 'string',
    });
    assert.deepEqual(await app.invoke('read_file', {}), {
      ok: false,
      error: 'invalid args `path` for command `read_file`: command read_file missing required key path',
      type: 'string',
    });
    // A task command's rejection crosses the same way.
    assert.equal((await app.invoke('open_plot_window', { filePath: 'a', windowId: 'w', theme: 't', title: 'x' })).error,
      '画像ファイルの読み込みに失敗: No such file or directory (os error 2)');
  });
});

test('a message without the token runs nothing', async (t) => {
  await withApp(t, {}, async (app) => {
    const answer = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.vermole.postMessage(JSON.stringify({ token: 'guess', cmd: 'is_portable', args: {} }))
        .then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }));`);
    assert.equal(answer.ok, undefined);
    assert.match(answer.err, /may not use commands/);
  });
});

test('the process exits 0 when its window is closed', async () => {
  const app = await startApp({ name: 'close' });
  try {
    assert.equal(await app.closeWindow(), 0);
  } finally {
    await app.stop();
  }
});
