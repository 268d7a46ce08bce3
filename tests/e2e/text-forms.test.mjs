// Files with a byte-order mark, CRLF, lone CR or mixed line ends in the real editor: an edit and
// its undo leave the tab unmodified, closing asks nothing, and the text to write is the file's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { waitFor, withApp } from './harness.mjs';

const BOM = '\ufeff';
// name, bytes on disk; `same` false where the text written back differs (mixed line ends).
const FILES = [
  { name: 'bom-crlf.py', raw: `${BOM}print(1)\r\nprint(2)\r\n` },
  { name: 'mixed.py', raw: 'a = 1\r\nb = 2\nc = 3\n', same: false, written: 'a = 1\r\nb = 2\r\nc = 3\r\n' },
  { name: 'lone-cr.py', raw: 'a = 1\rb = 2\r' },
  { name: 'no-final-newline.py', raw: 'a = 1\nb = 2' },
  { name: 'bom-lf.py', raw: `${BOM}x = 1\n` },
];

/** Runs `body` (an async function's source taking the explorer, editor, store and text-form modules) in the page. */
function inPage(app, body, ...args) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js'), import('/js/editor/text-form.js')])
      .then(([explorer, editor, store, form]) => (${body})(explorer, editor, store, form, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

const withCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const isModified = (app) => app.script("return document.querySelector('.tabs-container[data-pane=\"1\"] .tab.active')?.classList.contains('modified') ?? null");

test('a BOM and the line ends survive an edit and its undo; closing asks nothing; the text to write is the file', async (t) => {
  const files = Object.fromEntries(FILES.map((f) => [`work/${f.name}`, Buffer.from(f.raw, 'utf8')]));
  await withApp(t, { files, dialogAnswers: { message: [] } }, async (app) => {
    for (const f of FILES) {
      const file = app.path('work', f.name);
      await inPage(app, 'async (explorer, _e, _s, _f, p) => { await explorer.openFile(p); }', file);
      const state = await inPage(app, `async (_x, _e, store, form, p) => {
        const record = store.openFiles.get(p);
        const model = monaco.editor.getEditors()[0].getModel();
        return { form: record.textForm, eol: model.getEOL(), same: model === record.model,
          toWrite: form.toFileText(model.getValue(), record.textForm) };
      }`, file);
      assert.ok(state.same, f.name);
      assert.equal(state.form.bom, f.raw.startsWith(BOM), f.name);
      assert.equal(state.eol, state.form.eol === '\r\n' ? '\r\n' : '\n', f.name);
      assert.equal(state.toWrite, f.same === false ? f.written : f.raw, `${f.name}: the text to write`);
      assert.equal(await isModified(app), false, `${f.name} shows modified when opened`);

      await app.script('monaco.editor.getEditors()[0].focus()');
      await withCtrl(app, Key.END);
      await app.sendKeys(Key.ENTER, 'z');
      await waitFor(async () => (await isModified(app)) === true, { what: `${f.name} to show modified` });
      // Undo both steps (typing and the new line may be one or two undo stops).
      await waitFor(async () => {
        if ((await isModified(app)) === false) return true;
        await withCtrl(app, 'z');
        return false;
      }, { what: `${f.name} to be unmodified after undo`, interval: 100 });
      const after = await inPage(app, `async (_x, _e, store, form, p) => {
        const record = store.openFiles.get(p);
        return form.toFileText(record.model.getValue(), record.textForm);
      }`, file);
      assert.equal(after, f.same === false ? f.written : f.raw, `${f.name}: the text to write after undo`);

      assert.equal(await inPage(app, 'async (_x, editor, _s, _f, p) => editor.closeFile(p)', file), true, `${f.name} closes`);
      assert.deepEqual(app.dialogRequests(), [], `${f.name}: closing asked a question`);
      assert.deepEqual(fs.readFileSync(file), Buffer.from(f.raw, 'utf8'), `${f.name} on disk`);
    }
  });
});
