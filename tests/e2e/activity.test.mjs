// The activity log through the real executable and the fake backend: the entries of a run and
// its save, the entry sent while the window closes (also with a backend that never answers),
// and a change of user that carries nothing of the first user's counts over.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const SLOW = 90000;
const ACTIVITY = '/api/logs/activity';

async function started(app) {
  await waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: SLOW, what: 'start-up' });
  return app;
}

const exitCode = (app) => (fs.existsSync(app.exitFile) ? fs.readFileSync(app.exitFile, 'utf8').trim() : false);
const entries = (app) => app.backend.requests({ method: 'POST', path: ACTIVITY })
  .map((r) => ({ auth: r.headers.authorization, entry: JSON.parse(r.body) }));
const isHidden = (app, id) => app.script(`return document.getElementById('${id}').classList.contains('hidden')`);

async function openFile(app, file) {
  const r = await app.asyncScript(`
    const done = arguments[arguments.length - 1];
    import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done(null), (e) => done(String(e)));`, file);
  assert.equal(r, null);
}

// Keys typed into pane 1's editor, each one a keystroke of the log.
async function typeInEditor(app, text) {
  await app.script('monaco.editor.getEditors()[0].focus()');
  await waitFor(() => app.script("return !!document.activeElement?.closest('.monaco-editor')"), { what: 'the editor focused' });
  await app.sendKeys(text);
  await waitFor(() => app.script('return monaco.editor.getEditors()[0].getValue().includes(arguments[0])', text), { what: 'the typed text' });
}

async function runAndWait(app) {
  const before = entries(app).length;
  await app.script("document.getElementById('btn-run').click()");
  await waitFor(() => entries(app).length >= before + 2, { timeout: SLOW, what: 'the run and save entries' });
  // The two entries go out on separate connections, so they may arrive in either order; the
  // save's period starts at the run entry's time stamp.
  const sent = entries(app).slice(before);
  const run = sent.find((e) => e.entry.trigger === 'run');
  const save = sent.find((e) => e.entry.trigger === 'save');
  assert.ok(run && save, `a run and a save entry, not ${sent.map((e) => e.entry.trigger)}`);
  return [run, save];
}

test('a run of an open file sends a run entry, then the entry of the save before it', async (t) => {
  await withApp(t, { backend: true, signedIn: true, files: { 'work/hello.py': 'print("hello")\n' }, waitForStartup: false }, async (app) => {
    await started(app);
    const file = app.path('work/hello.py');
    await openFile(app, file);
    const [run, save] = await runAndWait(app);
    assert.equal(run.auth, 'Bearer tok-admin');
    assert.equal(save.auth, 'Bearer tok-admin');
    assert.equal(run.entry.stats.runCount, 1);
    assert.equal(run.entry.stats.saveCount, 0);
    assert.equal(save.entry.stats.saveCount, 1);
    assert.equal(save.entry.stats.runCount, 0);
    assert.equal(run.entry.activeFile, file);
    assert.equal(run.entry.sessionId, save.entry.sessionId);
    assert.match(run.entry.sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(save.entry.period.from, run.entry.timestamp, 'each period starts where the last ended');
    assert.equal(fs.readFileSync(app.log, 'utf8').includes('tok-admin'), false, 'no token in the output');
  });
});

for (const hung of [false, true]) {
  const name = hung
    ? 'a backend that never answers the close entry does not keep the app from ending'
    : 'closing after typing sends a close entry with those keys, and the app ends with 0';
  test(name, async (t) => {
    await withApp(t, {
      backend: true, signedIn: true, files: { 'work/edit.py': 'x = 1\n' }, dialogAnswers: { message: [true] }, waitForStartup: false,
    }, async (app) => {
      await started(app);
      await openFile(app, app.path('work/edit.py'));
      if (hung) app.backend.next({ method: 'POST', path: ACTIVITY, hang: true });
      await typeInEditor(app, 'abc');
      await waitFor(() => app.script("return !!document.querySelector('.tab.modified')"), { what: 'the modified mark' });

      await app.find('#btn-close').click();
      // A generous guard only: the app must end by itself, whatever the backend does.
      await waitFor(() => exitCode(app), { timeout: SLOW, what: 'the app to exit' });
      assert.equal(exitCode(app), '0');
      assert.equal(app.dialogRequests().length, 1, 'the unsaved-edits question was asked');
      const close = entries(app).filter((e) => e.entry.trigger === 'close');
      assert.equal(close.length, 1, 'the close entry reached the backend before the app ended');
      assert.equal(close[0].auth, 'Bearer tok-admin');
      assert.equal(close[0].entry.stats.keystrokes, 3);
      assert.ok(close[0].entry.stats.workTimeSeconds >= 0);
      assert.equal(entries(app).length, 1, 'nothing else was sent');
    });
  });
}

test("after a sign-out and another user's sign-in, the first entry holds nothing of the first user", async (t) => {
  await withApp(t, {
    backend: true, signedIn: true, followLinks: true, files: { 'work/a.py': 'print(1)\n' }, waitForStartup: false,
  }, async (app) => {
    await started(app);
    await waitFor(async () => (await app.script("return document.getElementById('user-email-activity')?.textContent")) === 'admin@vermole.test', { what: 'signed in' });
    await openFile(app, app.path('work/a.py'));
    await typeInEditor(app, 'zz');

    await app.find('#btn-user-menu-activity').click();
    await (await app.waitForElement('#btn-signout-activity')).click();
    await waitFor(async () => !(await isHidden(app, 'auth-area')), { what: 'signed out' });

    app.backend.signin({ token: 'tok-student' });
    await (await app.waitForElement('#btn-google-signin')).click();
    await waitFor(async () => !(await isHidden(app, 'consent-modal')), { what: 'the consent dialog' });
    await app.find('#btn-consent-agree').click();
    await waitFor(async () => (await app.script("return document.getElementById('user-email-activity')?.textContent")) === 'student@vermole.test', { what: 'signed in as the student' });

    const [run, save] = await runAndWait(app);
    assert.equal(entries(app).length, 2, 'nothing went out under the first user');
    assert.equal(run.auth, 'Bearer tok-student');
    assert.equal(run.entry.stats.runCount, 1);
    assert.equal(run.entry.stats.keystrokes, 0, 'the keys typed before the sign-out are gone');
    assert.equal(save.auth, 'Bearer tok-student');
    assert.equal(save.entry.stats.saveCount, 1);
  });
});
