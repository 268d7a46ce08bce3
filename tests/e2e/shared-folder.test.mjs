// The shared folder and live co-editing as users meet them: two signed-in editors of one file on
// the fake backend, and a learner who may only read and copy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

const FILE = '配布資料/第1回.py';
const authFor = (token, email, name) => ({ 'auth.json': JSON.stringify({ token, email, name }) });
const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    import('/js/store.js').then((store) => (${body})(store, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

const sharedText = (app, path) => inPage(app, 'async (store, p) => store.openFiles.get("shared://" + p)?.model.getValue() ?? null', path);

function storedText(fake, path) {
  let list = fake.state.shared;
  let node = null;
  for (const part of path.split('/')) {
    node = list.find((n) => n.name === part);
    list = node?.children;
  }
  return node.data.toString('utf8');
}

async function openPanel(app) {
  await (await app.waitForElement('.activity-btn[data-panel="shared"]')).click();
  await app.waitForElement('#shared-tree .shared-item');
}

async function row(app, name) {
  await waitFor(() => app.script(`return [...document.querySelectorAll('#shared-tree .shared-name')].some((n) => n.textContent === arguments[0])`, name), { what: `the row ${name}` });
  return app.script(`return [...document.querySelectorAll('#shared-tree .shared-item')].find((r) => r.querySelector('.shared-name').textContent === arguments[0])`, name);
}

async function openShared(app, name, path) {
  await (await row(app, name)).click();
  await waitFor(() => app.script(`return !!document.querySelector('.tab.shared-tab[data-path="shared://' + arguments[0] + '"] .tab-live-badge')`, path), { what: `the live tab of ${path}` });
}

/** Focuses the first pane's editor with the cursor at the end of its text. */
async function focusEnd(app) {
  await app.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
  await withCtrl(app, Key.END);
}

test('two editors co-edit one shared file and end with one text', async (t) => {
  await withApp(t, { backend: true, appFiles: authFor('tok-admin', 'admin@vermole.test', '管理者 一郎') }, async (a) => {
    const fake = a.backend;
    await withApp(t, { name: 'second-editor', env: { VERMOLE_SERVER_URL: fake.url }, appFiles: authFor('tok-admin2', 'admin2@vermole.test', '管理者 二郎') }, async (b) => {
      for (const app of [a, b]) {
        await openPanel(app);
        await openShared(app, '第1回.py', FILE);
      }
      await waitFor(() => fake.ws().filter((c) => c.joined?.includes(FILE)).length === 2, { what: 'both pages joined' });

      // A types: B shows the text and A's caret.
      await focusEnd(a);
      await a.sendKeys(Key.ENTER, '# alpha');
      await waitFor(async () => (await sharedText(b, FILE))?.includes('# alpha'), { what: "A's text in B" });
      await waitFor(() => b.script("return !!document.querySelector('#editor-container .remote-cursor-line')"), { what: "A's caret in B" });

      // Both type at once without waiting for each other, B at the top, A at the end.
      await b.script("document.querySelector('#editor-container .monaco-editor textarea').focus()");
      await withCtrl(b, Key.HOME);
      await Promise.all([a.sendKeys(Key.ENTER, '# one from a'), b.sendKeys('# two from b', Key.ENTER)]);
      await waitFor(async () => {
        const [ta, tb] = [await sharedText(a, FILE), await sharedText(b, FILE)];
        return ta === tb && ta === storedText(fake, FILE) && ta.includes('# one from a') && ta.includes('# two from b');
      }, { what: 'both texts and the stored one to agree' }).catch(async (e) => {
        const texts = { a: await sharedText(a, FILE), b: await sharedText(b, FILE), stored: storedText(fake, FILE) };
        throw new Error(`${e.message}: ${JSON.stringify(texts)}`);
      });
      assert.equal((await sharedText(a, FILE)).split('print("第1回")').length, 2, 'the text is not doubled');

      // Ctrl+S saves the text to the backend.
      await withCtrl(a, 's');
      await waitFor(() => fake.requests({ method: 'PUT', path: '/api/shared/file' }).length === 1, { what: 'the save' });
      const put = JSON.parse(fake.requests({ method: 'PUT', path: '/api/shared/file' })[0].body);
      assert.equal(put.path, FILE);
      assert.equal(Buffer.from(put.contentBase64, 'base64').toString('utf8'), await sharedText(a, FILE));

      // The socket drops and is refused for a while; what A types meanwhile reaches B afterwards.
      fake.wsRefuse({ count: 1000 });
      fake.wsDrop();
      await waitFor(() => fake.ws().filter((c) => c.joined?.length).length === 0, { what: 'the sockets to drop' });
      await focusEnd(a);
      await a.sendKeys(Key.ENTER, '# typed offline');
      await waitFor(() => fake.ws().filter((c) => c.refused === 'hook').length >= 2, { what: 'a refused reconnect' });
      fake.wsRefuse({ count: 0 });
      await waitFor(async () => (await sharedText(b, FILE))?.includes('# typed offline'), { what: 'the offline text in B' });
      await waitFor(async () => (await sharedText(a, FILE)) === (await sharedText(b, FILE)), { what: 'the texts to agree again' });

      // A backend that knows only whole texts still carries one typist's text to the other.
      fake.wsNoSync();
      for (const app of [a, b]) await openShared(app, 'README.md', 'README.md');
      await waitFor(() => fake.ws().filter((c) => c.joined?.includes('README.md')).length === 2, { what: 'both pages joined README.md' });
      await focusEnd(b);
      await b.sendKeys(Key.ENTER, 'whole text from b');
      await waitFor(async () => (await sharedText(a, 'README.md'))?.includes('whole text from b'), { what: "B's text in A" });
      assert.equal(storedText(fake, 'README.md'), await sharedText(a, 'README.md'));
    });
  });
});

test('a learner reads shared files, cannot save them and copies them only into the work folder', async (t) => {
  const files = { 'work/x.py': 'mine\n' };
  await withApp(t, { backend: true, files, appFiles: authFor('tok-student', 'student@vermole.test', '学生 花子') }, async (app) => {
    const fake = app.backend;
    const work = app.path('work');
    await inPage(app, 'async (store, w) => { store.settings.syncFolder = w; }', work);
    // A tree whose names come from the server as they are, one of them a path out of the folder.
    fake.next({ method: 'GET', path: '/api/shared/list', status: 200, body: { canEdit: false, tree: [
      { name: 'x.py', path: FILE, is_dir: false },
      { name: '../escape.py', path: 'README.md', is_dir: false },
    ] } });
    await openPanel(app);
    assert.equal(await app.script("return document.getElementById('btn-shared-upload').classList.contains('hidden')"), true);

    await openShared(app, 'x.py', FILE);
    assert.equal(await inPage(app, `async (store, p) => store.openFiles.get('shared://' + p).readOnly`, FILE), true);
    assert.equal(await inPage(app, 'async (store) => store.editor.getRawOptions().readOnly'), true);
    await focusEnd(app);
    await withCtrl(app, 's');

    for (const name of ['x.py', '../escape.py']) {
      // The page's own right-click event at the row's middle (the driver's right click opens no menu here).
      await app.script(`const b = arguments[0].getBoundingClientRect();
        arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 20, clientY: b.top + b.height / 2, button: 2 }));`, await row(app, name));
      const item = await waitFor(() => app.script(`return [...document.querySelectorAll('#shared-context-menu .context-menu-item')].find((i) => i.textContent === '作業フォルダにコピー') ?? null`), { what: 'the copy item' });
      await item.click();
    }
    await waitFor(() => fs.existsSync(app.path('work/x (1).py')) && fs.existsSync(app.path('work/escape.py')), { what: 'the copies' });
    assert.equal(fs.readFileSync(app.path('work/x.py'), 'utf8'), 'mine\n');
    assert.equal(fs.readFileSync(app.path('work/x (1).py'), 'utf8'), storedText(fake, FILE));
    assert.deepEqual(fs.readFileSync(app.path('work/escape.py')), fake.state.shared.find((n) => n.name === 'README.md').data);
    assert.equal(fs.existsSync(app.path('escape.py')), false, 'nothing is written outside the work folder');
    assert.equal(fake.requests({ method: 'PUT', path: '/api/shared/file' }).length, 0, 'a read-only file is never saved');

    // The socket ends with the sign-in.
    assert.equal(fake.ws().filter((c) => c.token === 'tok-student' && c.joined).length, 1);
    await app.asyncScript(`const done = arguments[0]; import('/js/account/auth.js').then((m) => m.signOut()).then(() => done(), () => done());`);
    await waitFor(() => fake.ws().filter((c) => c.token === 'tok-student' && c.joined).length === 0, { what: 'the socket to close' });
  });
});

test('a shared file that starts with a byte-order mark never shows it, from the file or the socket, and is saved without it', async (t) => {
  await withApp(t, { backend: true, appFiles: authFor('tok-admin', 'admin@vermole.test', '管理者 一郎') }, async (app) => {
    const fake = app.backend;
    let node = { children: fake.state.shared };
    for (const part of FILE.split('/')) node = node.children.find((n) => n.name === part);
    node.data = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), node.data]);
    await openPanel(app);
    await openShared(app, '第1回.py', FILE);
    await waitFor(() => fake.ws().some((c) => c.joined?.includes(FILE)), { what: 'the page joined' });
    // What is typed reaches the backend's document only once the socket's text and document are in.
    await focusEnd(app);
    await app.sendKeys(Key.ENTER, '# typed');
    await waitFor(() => storedText(fake, FILE).includes('# typed'), { what: 'the typing on the backend' });
    const shown = await sharedText(app, FILE);
    assert.equal(shown.startsWith('\ufeff'), false, JSON.stringify(shown.slice(0, 10)));
    assert.equal(storedText(fake, FILE), `\ufeff${shown}`, 'the backend keeps the file\'s mark');
    await withCtrl(app, 's');
    await waitFor(() => fake.requests({ method: 'PUT', path: '/api/shared/file' }).length === 1, { what: 'the save' });
    const saved = Buffer.from(JSON.parse(fake.requests({ method: 'PUT', path: '/api/shared/file' })[0].body).contentBase64, 'base64');
    assert.deepEqual([...saved.subarray(0, 3)].map((b) => b.toString(16)), [...Buffer.from(shown).subarray(0, 3)].map((b) => b.toString(16)));
    assert.equal(saved.toString('utf8'), shown);
  });
});
