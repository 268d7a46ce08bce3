// The confirm and input dialogs on the page's real markup: every way to answer, texts kept as
// text, and the one pending answer that a second dialog settles.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'));
const { window } = dom;
const { document } = window;
const { settlePendingDialog, showConfirmModal, showInputModal } = await import('../../web/js/core/modals.js');

const $ = (css) => document.querySelector(css);
const all = (css) => [...document.querySelectorAll(css)];
const key = (target, k) => target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const mouse = (target, type) => target.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true }));
const confirm = (options = {}) => showConfirmModal({ title: 'T', message: 'M', ...options }, document);
const input = (options = {}) => showInputModal({ title: 'T', ...options }, document);

afterEach(() => {
  settlePendingDialog();
  assert.equal(all('.modal.confirm-modal, .modal.input-modal').length, 0, 'every dialog is gone after its answer');
});

test('every answer of the confirm dialog', async () => {
  const cases = [
    ['confirm button', {}, () => $('#confirm-modal .btn-confirm').click(), true],
    ['cancel button', {}, () => $('#confirm-modal .btn-cancel').click(), false],
    ['neutral button', { neutralText: '後で' }, () => $('#confirm-modal .btn-neutral').click(), 'neutral'],
    ['Enter with the confirm button focused', {}, () => key(document.activeElement, 'Enter'), true],
    ['Enter with the cancel button focused', {}, () => {
      const cancel = $('#confirm-modal .btn-cancel');
      cancel.focus();
      key(cancel, 'Enter');
    }, true],
    ['Escape', {}, () => key(document.body, 'Escape'), false],
    ['a click on the backdrop', {}, () => mouse($('#confirm-modal'), 'click'), false],
    ['one button only, Escape', { cancelText: '' }, () => key(document.body, 'Escape'), false],
    ['one button only, backdrop', { cancelText: '' }, () => mouse($('#confirm-modal'), 'click'), false],
  ];
  for (const [what, options, answer, expected] of cases) {
    const answered = confirm(options);
    answer();
    assert.equal(await answered, expected, what);
    assert.equal($('#confirm-modal'), null, what);
  }
});

test('clicks inside the confirm box, or a press in the box released outside it, answer nothing', async () => {
  const answered = confirm();
  mouse($('#confirm-modal .confirm-message'), 'click');
  mouse($('#confirm-modal .confirm-modal-content'), 'mousedown');
  mouse($('#confirm-modal'), 'click');
  assert.ok($('#confirm-modal'), 'still open');
  $('#confirm-modal .btn-confirm').click();
  assert.equal(await answered, true);
});

test('the confirm dialog: markup, buttons in order, type, focus, texts as text and line breaks', async () => {
  const answered = confirm({
    title: '<b>"x"</b>を削除',
    message: '「<img src=x onerror=alert(1)>」は削除されます。\n元に戻せません。',
    confirmText: '<i>削除</i>',
    neutralText: '後で',
    type: 'warning',
  });
  const root = $('#confirm-modal');
  assert.equal(root.parentElement, document.body);
  assert.equal(root.className, 'modal confirm-modal');
  assert.ok(root.querySelector('.modal-content.confirm-modal-content .confirm-modal-body'));
  const icon = root.querySelector('.confirm-icon');
  assert.deepEqual([icon.className, icon.textContent], ['material-symbols-outlined confirm-icon warning', 'warning']);
  assert.equal(root.querySelector('.confirm-title').textContent, '<b>"x"</b>を削除');
  assert.equal(root.querySelector('b, img, i'), null, 'no markup was read');
  const message = root.querySelector('.confirm-message');
  assert.deepEqual([...message.childNodes].map((n) => n.nodeName), ['#text', 'BR', '#text']);
  assert.equal(message.textContent, '「<img src=x onerror=alert(1)>」は削除されます。元に戻せません。');
  const buttons = [...root.querySelectorAll('.confirm-modal-footer button')];
  assert.deepEqual(buttons.map((b) => [b.className, b.textContent]), [
    ['btn-cancel', 'キャンセル'], ['btn-neutral', '後で'], ['btn-confirm warning', '<i>削除</i>'],
  ]);
  assert.equal(document.activeElement, buttons[2]);
  buttons[2].click();
  assert.equal(await answered, true);
});

test('confirm types and defaults: icons, the OK caption, one button without cancel text', async () => {
  const cases = [
    ['warning', 'warning'], ['error', 'error'], ['info', 'info'], ['default', 'help'], [undefined, 'help'], ['bogus', 'help'],
  ];
  for (const [type, icon] of cases) {
    const answered = confirm({ type });
    assert.equal($('#confirm-modal .confirm-icon').textContent, icon, String(type));
    assert.equal($('#confirm-modal .btn-confirm').textContent, 'OK');
    $('#confirm-modal .btn-cancel').click();
    await answered;
  }
  const single = confirm({ cancelText: '' });
  assert.deepEqual(all('#confirm-modal button').map((b) => b.className), ['btn-confirm default']);
  $('#confirm-modal .btn-confirm').click();
  assert.equal(await single, true);
});

test('every answer of the input dialog', async () => {
  const field = () => $('#input-modal .input-modal-input');
  const cases = [
    ['confirm button', () => $('#input-modal .btn-confirm').click(), 'old.py'],
    ['Enter in the field', () => key(field(), 'Enter'), 'old.py'],
    ['an edited value', () => { field().value = 'new.py'; key(field(), 'Enter'); }, 'new.py'],
    ['an empty field gives ""', () => { field().value = ''; $('#input-modal .btn-confirm').click(); }, ''],
    ['cancel button', () => $('#input-modal .btn-cancel').click(), null],
    ['Escape in the field', () => key(field(), 'Escape'), null],
    ['a click on the backdrop', () => mouse($('#input-modal'), 'click'), null],
  ];
  for (const [what, answer, expected] of cases) {
    const answered = input({ defaultValue: 'old.py' });
    answer();
    assert.equal(await answered, expected, what);
  }
});

test('the input dialog: markup, texts as text, the field focused with its text selected', async () => {
  const answered = input({ title: '<b>名前</b>', defaultValue: '<i>a</i>.py', placeholder: '"p"', confirmText: '作成', cancelText: 'やめる' });
  const root = $('#input-modal');
  assert.equal(root.className, 'modal input-modal');
  assert.equal(root.querySelector('.input-modal-title').textContent, '<b>名前</b>');
  assert.equal(root.querySelector('b, i'), null);
  const field = root.querySelector('.modal-content.input-modal-content .input-modal-body .input-modal-input');
  assert.deepEqual([field.value, field.placeholder], ['<i>a</i>.py', '"p"']);
  assert.equal(document.activeElement, field);
  assert.deepEqual([field.selectionStart, field.selectionEnd], [0, field.value.length]);
  assert.deepEqual(all('#input-modal .input-modal-footer button').map((b) => b.textContent), ['やめる', '作成']);
  const enter = new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
  field.dispatchEvent(enter);
  assert.equal(enter.defaultPrevented, true, "Enter's default action is suppressed");
  assert.equal(await answered, '<i>a</i>.py');
});

test('a second dialog settles the open one first, so each id exists once and no caller waits', async () => {
  const first = confirm({ title: 'first' });
  const second = input({ title: 'second' });
  assert.equal(await first, false);
  assert.equal(all('#confirm-modal').length, 0);
  assert.equal(all('#input-modal').length, 1);
  const third = confirm({ title: 'third' });
  assert.equal(await second, null);
  const fourth = confirm({ title: 'fourth' });
  assert.equal(await third, false);
  assert.equal(all('#confirm-modal').length, 1);
  assert.equal($('#confirm-modal .confirm-title').textContent, 'fourth');
  $('#confirm-modal .btn-confirm').click();
  assert.equal(await fourth, true);
});

test('a late second answer does nothing; the key that answered one dialog does not answer the next', async () => {
  const answered = confirm();
  const button = $('#confirm-modal .btn-confirm');
  button.click();
  button.click();
  key(document.body, 'Escape');
  assert.equal(await answered, true);

  // The caller of an input dialog asks again from within the Enter that answered it.
  const field = (input(), $('#input-modal .input-modal-input'));
  let next;
  field.addEventListener('keydown', () => { next = confirm({ title: 'again' }); });
  key(field, 'Enter');
  assert.ok($('#confirm-modal'), 'the Enter bubbling on did not answer the new dialog');
  key(document.body, 'Escape');
  assert.equal(await next, false);
});

test('the focus goes back to where it was when a dialog is answered', async () => {
  const outside = document.getElementById('search-input');
  outside.focus();
  const answered = confirm();
  assert.notEqual(document.activeElement, outside);
  key(document.body, 'Escape');
  await answered;
  assert.equal(document.activeElement, outside);
});
