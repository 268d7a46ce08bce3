// Signing in from the page as a new user would, through the stand-in browser and the fake
// backend: consent, the user menu, the stored record, a restart, and signing out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { keptFolder, waitFor, withApp } from './harness.mjs';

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
  const home = keptFolder(t, 'vermole-account-home-');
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
    // The name from the sign-in gives way to the profile's nickname once the profile is in.
    assert.ok(['管理者 一郎', 'いちろう'].includes(await text(app, 'user-name-activity')));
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

    // The profile came with the sign-in.
    await waitFor(() => app.backend.requests({ method: 'GET', path: '/api/profile' }).length > 0, { what: 'the profile request' });
    assert.equal(app.backend.requests({ method: 'GET', path: '/api/profile' })[0].headers.authorization, 'Bearer tok-admin');
    await waitFor(() => app.script("return document.querySelector('#user-avatar-btn .user-avatar-preset')?.textContent === 'school'"), { what: 'the icon in the menu' });
    assert.equal(await text(app, 'user-name-activity'), 'いちろう');

    // An icon and a colour picked in the profile tab are saved at once and shown in the menu.
    await app.find('#btn-user-menu-activity').click();
    await (await app.waitForElement('#btn-edit-profile')).click();
    await waitFor(async () => !(await isHidden(app, 'settings-modal')), { what: 'the settings dialog' });
    await (await app.waitForElement('.profile-icon-btn[data-icon="rocket_launch"]')).click();
    await (await app.waitForElement('.profile-color-btn[data-color="#81c784"]')).click();
    await waitFor(() => {
      const put = app.backend.requests({ method: 'PUT', path: '/api/profile' }).at(-1);
      return put && JSON.parse(put.body).color === '#81c784';
    }, { what: 'the saved profile' });
    assert.deepEqual(
      app.backend.requests({ method: 'PUT', path: '/api/profile' }).map((r) => JSON.parse(r.body)),
      [{ nickname: 'いちろう', icon: 'rocket_launch', color: '#42a5f5' }, { nickname: 'いちろう', icon: 'rocket_launch', color: '#81c784' }],
    );
    // The menu takes the colour once the backend has answered the save.
    await waitFor(() => app.script(`const d = document.querySelector('#user-avatar-btn .user-avatar-preset');
      return d.style.backgroundColor === 'rgb(129, 199, 132)';`), { what: 'the new colour in the menu' });
    assert.equal(await app.script("return document.querySelector('#user-avatar-btn .user-avatar-preset').textContent"), 'rocket_launch');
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
    // The record is written first; the page shows the signed-out state once that is done.
    await waitFor(async () => !(await isHidden(app, 'auth-area')), { what: 'the sign-in area shown' });
    assert.equal(await isHidden(app, 'user-dropdown-guest'), false);
    await waitFor(async () => (await app.script(`const list = document.getElementById('ai-chat-messages');
      return list.children.length === 1 ? list.textContent.trim() : list.children.length;`)) === 'ログアウトしたよ。またログインしてね！', { what: 'the farewell alone in the chat' });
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

    // A picture address that names another host is not fetched: the menu shows the icon.
    app.backend.next({
      method: 'GET', path: '/api/profile',
      body: { profile: { nickname: 'x', icon: 'pets', color: 'url(http://127.0.0.2/c.png)', avatarUrl: '@127.0.0.2/x.png' }, icons: [], colors: [] },
    });
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/account/profile.js').then((m) => m.loadProfile()).then(() => done(), (e) => done(String(e)));`);
    assert.deepEqual(await app.script(`const d = document.querySelector('#user-avatar-btn .user-avatar-preset');
      return [d?.textContent, d?.style.backgroundColor, document.querySelectorAll('#user-avatar-btn img, #user-avatar-dropdown img').length];`),
    ['pets', 'rgb(92, 107, 192)', 0]);
  });
});
