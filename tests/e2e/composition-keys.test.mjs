// An Enter that belongs to an input method's composition (as Japanese input sends it: the key
// event marked composing, or with key code 229) never confirms a name, a dialog or a field, in
// the real executable; the plain Enter after it still does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

const started = (app) => waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });

// The two ways a composing Enter shows in a key event, sent to the focused element as the
// input method's key events reach it.
const COMPOSING_ENTERS = `
  const target = document.activeElement;
  const composing = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', isComposing: true, bubbles: true, cancelable: true });
  const legacy = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
  Object.defineProperty(legacy, 'keyCode', { get: () => 229 });
  for (const event of [composing, legacy]) target.dispatchEvent(event);
  return target === document.activeElement;`;

const composingEnters = (app) => app.script(COMPOSING_ENTERS);
const exists = (app, css) => app.script('return !!document.querySelector(arguments[0])', css);

test('a composing Enter leaves the name fields, the dialogs and the nickname as they are; a plain Enter confirms', async (t) => {
  // Signed in, for the profile's nickname field.
  await withApp(t, { waitForStartup: false, backend: true, signedIn: true }, async (app) => {
    await started(app);
    const data = path.join(app.appDir, 'data');

    // The explorer's inline name of a new file.
    await app.script("document.getElementById('btn-new-file').click()");
    await waitFor(() => exists(app, '#file-tree .inline-input'), { what: 'the new-file name field' });
    await app.script("const f = document.querySelector('#file-tree .inline-input'); f.value = 'にほんご.py'; f.focus();");
    assert.equal(await composingEnters(app), true);
    assert.equal(await exists(app, '#file-tree .inline-input'), true, 'the name field stays');
    assert.equal(fs.existsSync(path.join(data, 'にほんご.py')), false);
    await app.sendKeys(Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(data, 'にほんご.py')), { what: 'the file made by the plain Enter' });

    // The inline rename (F2 on a row).
    const row = `#file-tree .file-item[data-path="${path.join(data, 'にほんご.py')}"]`;
    await waitFor(() => exists(app, row), { what: "the new file's row" });
    await app.script(`const row = document.querySelector(arguments[0]);
      row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
      row.click();`, row);
    await app.sendKeys(Key.F2);
    await waitFor(() => exists(app, '#file-tree .inline-input'), { what: 'the rename field' });
    await app.script("const f = document.querySelector('#file-tree .inline-input'); f.value = 'なまえ.py'; f.focus();");
    assert.equal(await composingEnters(app), true);
    assert.equal(await exists(app, '#file-tree .inline-input'), true, 'the rename field stays');
    await app.sendKeys(Key.ENTER);
    await waitFor(() => fs.existsSync(path.join(data, 'なまえ.py')), { what: 'the rename by the plain Enter' });

    // The input dialog and the confirm dialog.
    const ask = (kind) => app.script(`window.__answer = undefined;
      import('/js/core/modals.js').then((m) => m.${kind}({ title: 'テスト' })).then((v) => { window.__answer = v; });`);
    for (const [kind, css, want] of [['showInputModal', '#input-modal', ''], ['showConfirmModal', '#confirm-modal', true]]) {
      await ask(kind);
      await waitFor(() => exists(app, css), { what: kind });
      assert.equal(await composingEnters(app), true);
      assert.equal(await exists(app, css), true, `${kind} stays open`);
      assert.equal(await app.script('return window.__answer === undefined'), true);
      await app.sendKeys(Key.ENTER);
      await waitFor(() => app.script('return window.__answer !== undefined'), { what: `${kind} answered` });
      assert.equal(await app.script('return window.__answer'), want);
    }

    // The browser dialog's address field.
    await app.script("document.getElementById('btn-open-browser').click()");
    await waitFor(() => exists(app, '#browser-modal input'), { what: 'the browser dialog' });
    await app.script("const f = document.querySelector('#browser-modal input'); f.value = 'example.com'; f.focus();");
    assert.equal(await composingEnters(app), true);
    assert.equal(await exists(app, '#browser-modal'), true, 'the browser dialog stays');
    await app.sendKeys(Key.ESCAPE);
    await waitFor(async () => !(await exists(app, '#browser-modal')), { what: 'the browser dialog closed' });

    // The nickname field, whose Enter ends the editing.
    await app.script(`document.getElementById('btn-settings').click();
      document.querySelector('.settings-tab[data-tab="profile"]').click();`);
    await waitFor(() => app.script("return !document.getElementById('profile-edit-area').classList.contains('hidden')"), { what: 'the signed-in profile' });
    await app.script("document.getElementById('setting-nickname').focus()");
    assert.equal(await app.script("return document.activeElement.id"), 'setting-nickname');
    assert.equal(await composingEnters(app), true, 'the nickname keeps the focus');
  });
});
