// Updating through the real executable against the fake update server: an installed copy that
// downloads, verifies, replaces itself and restarts into the new program; a tampered package;
// a portable copy sent to the download page. Keys and signatures are made by minisign here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startFakeBackend } from '../fixtures/backend/server.mjs';
import { buildFile, waitFor, withApp } from './harness.mjs';

const FIXTURE = fs.readFileSync(buildFile('vermole_update_fixture'));

// A fresh key pair: the key as the app takes it and a signer of byte strings.
function keyPair() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-update-key-'));
  const pub = path.join(dir, 'key.pub');
  const sec = path.join(dir, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pubkey: fs.readFileSync(pub).toString('base64'),
    sign(bytes) {
      const file = path.join(dir, 'package');
      fs.writeFileSync(file, bytes);
      fs.rmSync(`${file}.minisig`, { force: true });
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-t', 'vermole 1.4.0'], { stdio: 'ignore' });
      return fs.readFileSync(`${file}.minisig`).toString('base64');
    },
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

async function withUpdateServer(t, body) {
  const fake = await startFakeBackend();
  const key = keyPair();
  try {
    await body(fake, key, { VERMOLE_UPDATE_ENDPOINT: `${fake.url}/update.json`, VERMOLE_UPDATE_PUBKEY: key.pubkey });
  } finally {
    key.remove();
    await fake.close();
  }
}

const started = (app) => waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });

// The start-up check has asked (and found the running version) before the update is put up, so
// its dialogs never cross the ones the test answers.
const silentCheckDone = (fake) => waitFor(() => fake.requests({ path: '/update.json' }).length >= 1, { timeout: 60000, what: 'the start-up check' });

const dialogTitle = (app) => app.script("return document.querySelector('#confirm-modal .confirm-title')?.textContent ?? null");
// Confirms the dialog of that title once it shows; `whileShown` runs first (after the click the
// page may be gone, as with a restart).
async function answer(app, title, whileShown = async () => {}) {
  await waitFor(async () => (await dialogTitle(app)) === title, { timeout: 60000, what: `the dialog "${title}"` });
  await whileShown();
  const text = await app.script("return document.querySelector('#confirm-modal .btn-confirm').textContent");
  await app.script("document.querySelector('#confirm-modal .btn-confirm').click()");
  return text;
}

async function checkFromSettings(app) {
  // By script: the start-up check may already have put its own offer over the page.
  await app.script("document.getElementById('btn-settings').click()");
  await waitFor(() => app.script("return !document.getElementById('settings-modal').classList.contains('hidden')"), { what: 'the settings dialog' });
  await app.script("document.getElementById('btn-check-update').click()");
}

// Every text the progress dialog shows, kept by the page as it changes.
const RECORD_PROGRESS = `
  window.__progressTexts = [];
  new MutationObserver(() => {
    const t = document.querySelector('.update-progress-text')?.textContent;
    if (t && window.__progressTexts.at(-1) !== t) window.__progressTexts.push(t);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

test('an installed copy updates, asks about its unsaved edit, saves the session and restarts into the new program', async (t) => {
  await withUpdateServer(t, async (fake, key, env) => {
    await withApp(t, {
      appFiles: { 'uninstall.exe': '' }, files: { 'work/edit.py': 'x = 1\n' }, dialogAnswers: { message: [true] }, env, waitForStartup: false,
    }, async (app) => {
      await started(app);
      const file = app.path('work/edit.py');
      await app.asyncScript(`
        const done = arguments[arguments.length - 1];
        import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, file);
      await app.script('monaco.editor.getEditors()[0].focus()');
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
      await app.sendKeys('y = 2');
      await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });
      await silentCheckDone(fake);

      fake.update({ version: '1.4.0', package: FIXTURE, signature: key.sign(FIXTURE), chunks: 4, delay: 400 });
      await app.script(RECORD_PROGRESS);
      await checkFromSettings(app);
      assert.equal(await answer(app, 'アップデートがあります'), 'アップデート');
      let texts;
      assert.equal(await answer(app, 'アップデート完了', async () => {
        texts = await app.script('return window.__progressTexts');
      }), '再起動');

      const percent = texts.findIndex((s) => /^ダウンロード中\.\.\. \d+%$/.test(s));
      assert.ok(percent >= 0, `a per cent was shown: ${JSON.stringify(texts)}`);
      assert.ok(texts.indexOf('インストール中...', percent) > percent, `then the install: ${JSON.stringify(texts)}`);

      // The old program ends; the new one is the executable and ran with the original arguments.
      const launched = path.join(app.appDir, 'launched-args.txt');
      await waitFor(() => fs.existsSync(launched) && fs.existsSync(app.exitFile), { timeout: 60000, what: 'the restart into the new program' });
      assert.deepEqual(app.dialogRequests().map((r) => r.args.message), ['保存されていない変更があります。閉じますか？']);
      assert.ok(fs.readFileSync(path.join(app.appDir, 'vermole-editor')).equals(FIXTURE));
      assert.deepEqual(fs.readFileSync(launched, 'utf8').split('\n').filter(Boolean), ['--automation']);
      const session = fs.readFileSync(path.join(app.appDir, 'session.json'), 'utf8');
      assert.ok(session.includes('edit.py'), `the session names the tab: ${session}`);
      assert.equal(fs.readdirSync(app.appDir).filter((n) => n.startsWith('.vermole-editor.update-')).length, 0);
    });
  });
});

test('a tampered package is refused: the error dialog, the executable unchanged, the app running', async (t) => {
  await withUpdateServer(t, async (fake, key, env) => {
    await withApp(t, { appFiles: { 'uninstall.exe': '' }, env, waitForStartup: false }, async (app) => {
      await started(app);
      await silentCheckDone(fake);
      const before = fs.readFileSync(path.join(app.appDir, 'vermole-editor'));
      const tampered = Buffer.from(FIXTURE);
      tampered[tampered.length >> 1] ^= 1;
      fake.update({ version: '1.4.0', package: tampered, signature: key.sign(FIXTURE) });
      await checkFromSettings(app);
      await answer(app, 'アップデートがあります');
      assert.equal(await answer(app, '更新チェックエラー'), 'OK');
      assert.equal(fake.requests({ path: '/update/package' }).length, 1);
      assert.ok(fs.readFileSync(path.join(app.appDir, 'vermole-editor')).equals(before));
      assert.equal(fs.readdirSync(app.appDir).filter((n) => n.startsWith('.vermole-editor.update-')).length, 0);
      assert.equal(await app.script('return document.querySelectorAll(".update-progress-modal").length'), 0);
      assert.equal((await app.shell('window', 'is_visible')).value, true);
    });
  });
});

test('closing the window during a download leaves no partial file, and one an earlier run left goes at the next start', async (t) => {
  const partials = (app) => fs.readdirSync(app.appDir).filter((n) => n.startsWith('.vermole-editor.update-'));
  await withUpdateServer(t, async (fake, key, env) => {
    const appFiles = { 'uninstall.exe': '', '.vermole-editor.update-AbC123': 'half of an earlier download' };
    await withApp(t, { appFiles, env, waitForStartup: false }, async (app) => {
      await started(app);
      assert.deepEqual(partials(app), [], 'the earlier leftover is gone');
      await silentCheckDone(fake);
      const before = fs.readFileSync(path.join(app.appDir, 'vermole-editor'));
      // Slow enough to be under way for as long as the test needs.
      fake.update({ version: '1.4.0', package: FIXTURE, signature: key.sign(FIXTURE), chunks: 100, delay: 2000 });
      await app.script(RECORD_PROGRESS);
      await checkFromSettings(app);
      await answer(app, 'アップデートがあります');
      await waitFor(() => app.script("return window.__progressTexts.some((s) => s.startsWith('ダウンロード中'))"), { what: 'the download to start' });
      assert.equal(partials(app).length, 1, 'the download is written beside the executable');
      // The process itself must have ended: what it left behind is then for good.
      const pid = app.pid();
      await app.driver.close();
      await waitFor(() => { try { process.kill(pid, 0); return false; } catch { return true; } }, { what: 'the app to end' });
      assert.deepEqual(partials(app), []);
      assert.ok(fs.readFileSync(path.join(app.appDir, 'vermole-editor')).equals(before));
    });
  });
});

test('a portable copy goes to the download page and downloads nothing', async (t) => {
  await withUpdateServer(t, async (fake, key, env) => {
    await withApp(t, { env, waitForStartup: false }, async (app) => {
      await started(app);
      await silentCheckDone(fake);
      fake.update({ version: '1.4.0', package: FIXTURE, signature: key.sign(FIXTURE) });
      await checkFromSettings(app);
      assert.equal(await answer(app, 'アップデートがあります'), 'ダウンロードページを開く');
      const downloadUrl = await app.asyncScript(`
        const done = arguments[arguments.length - 1];
        import('/js/build-settings.js').then((m) => done(m.DOWNLOAD_URL));`);
      assert.match(downloadUrl, /^https?:\/\//);
      await waitFor(() => app.openedUrls().includes(downloadUrl), { what: 'the download page in the browser' });
      assert.equal(fake.requests({ path: '/update/package' }).length, 0);
    });
  });
});
