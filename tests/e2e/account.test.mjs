// Signing in from the page as a new user would, through the stand-in browser and the fake
// backend: consent, the user menu, the stored record, a restart, and signing out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const text = (app, id) => app.script(`return document.getElementById('${id}')?.textContent ?? null`);
const isHidden = (app, id) => app.script(`return document.getElementById('${id}').classList.contains('hidden')`);
const NULL_RECORD = '{"token":null,"email":null,"name":null}';

async function signInFromPage(app) {
  await (await app.waitForElement('#btn-google-signin')).click();
  await waitFor(async () => !(await isHidden(app, 'consent-modal')), { what: 'the consent dialog' });
  await app.find('#btn-consent-agree').click();
}

// The sign-in has ended once its button is given back.
const signInEnded = (app) => waitFor(
  () => app.script(`const b = document.getElementById('btn-google-signin');
    return !b.disabled && b.textContent.includes('Googleでログイン');`),
  { what: 'the sign-in to end' },
);

test('a new user signs in through the browser, stays signed in after a restart, and signs out', async (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-account-home-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  let record;
  await withApp(t, { backend: true, followLinks: true, home }, async (app) => {
    const authFile = path.join(app.appDir, 'auth.json');

    // A result with a token but no e-mail is a failed sign-in: nothing is stored.
    app.backend.signin({ token: 'tok-admin', email: null, name: null });
    await signInFromPage(app);
    await waitFor(() => app.followedPages().length === 1, { what: 'the browser' });
    await signInEnded(app);
    assert.equal(await isHidden(app, 'user-dropdown-loggedin'), true);
    assert.equal(await isHidden(app, 'auth-area'), false);
    assert.equal(fs.existsSync(authFile), false);

    app.backend.signin({ token: 'tok-admin' });
    await signInFromPage(app);
    await waitFor(async () => (await text(app, 'user-email-activity')) === 'admin@vermole.test', { what: 'the signed-in menu' });
    assert.equal(await text(app, 'user-name-activity'), '管理者 一郎');
    assert.equal(await isHidden(app, 'auth-area'), true);
    assert.equal(await isHidden(app, 'btn-signout-activity'), false);
    assert.equal(app.followedPages()[1].status, 200);
    record = await waitFor(() => fs.existsSync(authFile) && fs.readFileSync(authFile, 'utf8'), { what: 'auth.json' });
    const stored = JSON.parse(record);
    assert.deepEqual(Object.keys(stored), ['token', 'email', 'name']);
    assert.match(stored.token, /^vmtk1:/);
    assert.deepEqual([stored.email, stored.name], ['admin@vermole.test', '管理者 一郎']);
    assert.equal(record.includes('tok-admin'), false, 'the token is not stored in clear');
    assert.equal(fs.readFileSync(app.log, 'utf8').includes('tok-admin'), false, 'nor written to the output');
  });

  // The key stayed in the home: the next start is signed in without any dialog.
  await withApp(t, { backend: true, home, appFiles: { 'auth.json': record } }, async (app) => {
    await waitFor(async () => (await text(app, 'user-email-activity')) === 'admin@vermole.test', { what: 'the stored sign-in' });
    assert.equal(await isHidden(app, 'consent-modal'), true);
    assert.equal(await isHidden(app, 'auth-area'), true);

    await app.find('#btn-user-menu-activity').click();
    await (await app.waitForElement('#btn-signout-activity')).click();
    const authFile = path.join(app.appDir, 'auth.json');
    await waitFor(() => fs.readFileSync(authFile, 'utf8') === NULL_RECORD, { what: 'the empty record' });
    assert.equal(await isHidden(app, 'auth-area'), false);
    assert.equal(await isHidden(app, 'user-dropdown-guest'), false);
    assert.equal(await app.script(`const list = document.getElementById('ai-chat-messages');
      return list.children.length === 1 ? list.textContent.trim() : list.children.length;`), 'ログアウトしたよ。またログインしてね！');
  });
});

test('a sign-in record with the token in clear is read and stored protected', async (t) => {
  await withApp(t, { backend: true, signedIn: true }, async (app) => {
    await waitFor(async () => (await text(app, 'user-email-activity')) === 'admin@vermole.test', { what: 'the stored sign-in' });
    const authFile = path.join(app.appDir, 'auth.json');
    const stored = await waitFor(() => {
      const r = JSON.parse(fs.readFileSync(authFile, 'utf8'));
      return r.token.startsWith('vmtk1:') && r;
    }, { what: 'the record stored protected' });
    assert.equal(stored.email, 'admin@vermole.test');
  });
});
