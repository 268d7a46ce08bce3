// The file and folder commands through the page's bridge of the real executable.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { withApp } from './harness.mjs';

async function waitForFile(file, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!fs.existsSync(file)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${file}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return fs.readFileSync(file, 'utf8');
}

test('write_file then read_file round-trips Japanese text with CRLF', async (t) => {
  await withApp(t, { files: { 'work/.keep': '' } }, async (app) => {
    const file = path.join(app.root, 'work', 'こんにちは.py');
    const text = 'print("こんにちは、世界")\r\n# 日本語のコメント\r\n';
    assert.deepEqual(await app.invoke('write_file', { path: file, content: text }), { ok: true, value: null });
    assert.equal(fs.readFileSync(file, 'utf8'), text);
    assert.deepEqual(await app.invoke('read_file', { path: file }), { ok: true, value: text });
  });
});

test('reading a missing file rejects with the system text', async (t) => {
  await withApp(t, {}, async (app) => {
    const answer = await app.invoke('read_file', { path: path.join(app.root, 'missing.py') });
    assert.equal(answer.ok, false);
    assert.equal(answer.type, 'string');
    assert.match(answer.error, /\(os error 2\)$/);
  });
});

test('delete_file puts the file into the desktop trash', async (t) => {
  await withApp(t, { files: { 'work/old.py': 'print(1)\n' } }, async (app) => {
    const file = path.join(app.root, 'work', 'old.py');
    assert.deepEqual(await app.invoke('delete_file', { path: file, isFolder: false }), { ok: true, value: null });
    const trash = path.join(app.home, '.local/share/Trash');
    assert.equal(fs.existsSync(file), false);
    assert.equal(fs.readFileSync(path.join(trash, 'files', 'old.py'), 'utf8'), 'print(1)\n');
    assert.match(fs.readFileSync(path.join(trash, 'info', 'old.py.trashinfo'), 'utf8'), /^Path=/m);
  });
});

test('delete_file without isFolder is rejected and deletes nothing', async (t) => {
  await withApp(t, { files: { 'work/keep.py': 'x' } }, async (app) => {
    const file = path.join(app.root, 'work', 'keep.py');
    const answer = await app.invoke('delete_file', { path: file });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /isFolder/);
    assert.equal(fs.readFileSync(file, 'utf8'), 'x');
    assert.equal(fs.existsSync(path.join(app.home, '.local/share/Trash/files/keep.py')), false);
  });
});

test('the explorer commands manage files through the bridge', async (t) => {
  await withApp(t, { files: { 'work/main.py': 'print(1)\n' } }, async (app) => {
    const work = path.join(app.root, 'work');
    const at = (...p) => path.join(work, ...p);
    const ok = (value) => ({ ok: true, value });

    assert.deepEqual(await app.invoke('create_folder', { path: at('pkg') }), ok(null));
    assert.deepEqual(await app.invoke('create_folder', { path: at('pkg') }),
      { ok: false, error: '同じ名前のフォルダが既に存在します', type: 'string' });
    assert.deepEqual(await app.invoke('copy_file', { sourcePath: at('main.py'), destPath: at('pkg', 'copy.py') }), ok(null));
    assert.deepEqual(await app.invoke('rename_file', { oldPath: at('pkg', 'copy.py'), newName: 'renamed.py' }),
      ok(at('pkg', 'renamed.py')));
    assert.deepEqual(await app.invoke('move_file', { sourcePath: at('pkg', 'renamed.py'), destFolder: work }),
      ok(at('renamed.py')));
    assert.deepEqual(await app.invoke('duplicate_file', { path: at('main.py') }), ok(at('main - コピー.py')));
    assert.deepEqual(await app.invoke('move_file', { sourcePath: work, destFolder: at('pkg') }),
      { ok: false, error: 'フォルダを自身の中に移動できません', type: 'string' });
    assert.deepEqual(await app.invoke('ensure_dir_exists', { path: at('a', 'b') }), ok(null));
    assert.deepEqual(await app.invoke('file_exists', { path: at('a', 'b') }), ok(true));
    assert.deepEqual(await app.invoke('file_exists', { path: at('pkg', 'copy.py') }), ok(false));
    assert.deepEqual(await app.invoke('read_file_base64', { path: at('renamed.py') }),
      ok(Buffer.from('print(1)\n').toString('base64')));
    assert.deepEqual(fs.readdirSync(work).sort(), ['a', 'main - コピー.py', 'main.py', 'pkg', 'renamed.py']);
  });
});

test('show_in_explorer opens the folder that holds the item', async (t) => {
  // No session bus reaches the app here, so the folder goes to xdg-open: a stand-in that records it.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-xdg-open-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  const record = path.join(bin, 'opened');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${record}.tmp'\nmv '${record}.tmp' '${record}'\n`,
    { mode: 0o755 });
  const env = { PATH: `${bin}:${process.env.PATH}` };
  await withApp(t, { files: { 'work/sub/a.py': '' }, env }, async (app) => {
    const folder = path.join(app.root, 'work', 'sub');
    assert.deepEqual(await app.invoke('show_in_explorer', { path: path.join(folder, 'a.py') }), { ok: true, value: null });
    assert.equal(await waitForFile(record), pathToFileURL(folder).href);
    assert.deepEqual(await app.invoke('show_in_explorer', { path: path.join(folder, 'gone.py') }),
      { ok: false, error: 'パスが存在しません', type: 'string' });
  });
});

test('show_in_explorer with a session bus but no file manager and no xdg-open fails at once', async (t) => {
  // A bus of the test's own with no file manager on it, and a PATH with only the driver on it.
  const bus = spawn('dbus-daemon', ['--session', '--print-address', '--nofork'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => bus.kill());
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('error', reject);
  });
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-no-xdg-open-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  const driver = process.env.PATH.split(':').map((d) => path.join(d, 'WebKitWebDriver')).find((p) => fs.existsSync(p));
  fs.symlinkSync(driver, path.join(bin, 'WebKitWebDriver'));
  const env = { PATH: bin, DBUS_SESSION_BUS_ADDRESS: address };
  await withApp(t, { files: { 'work/a.py': '' }, env }, async (app) => {
    const failed = { ok: false, error: 'エクスプローラーの起動に失敗しました: No such file or directory (os error 2)', type: 'string' };
    assert.deepEqual(await app.invoke('show_in_explorer', { path: app.path('work', 'a.py') }), failed);
    assert.deepEqual(await app.invoke('show_in_explorer', { path: app.path('work', 'a.py') }), failed);
  });
});
