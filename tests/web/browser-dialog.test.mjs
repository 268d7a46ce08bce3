// The browser dialog on the page's real markup: its parts, its answers, deleting history rows,
// and titles shown as text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { url: 'https://app.test/' });
const { window } = dom;
const { document } = window;
const { settlePendingDialog, showConfirmModal } = await import('../../web/js/core/modals.js');
const { closeBrowserModal, showBrowserModal } = await import('../../web/js/browser/browser-dialog.js');
const { HISTORY_KEY, addBrowserHistory, getBrowserHistory, removeBrowserHistory } = await import('../../web/js/browser/browser-history.js');

const $ = (css) => document.querySelector(css);
const all = (css) => [...document.querySelectorAll(css)];
const key = (target, k) => target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const materials = [{ label: '資料A', url: 'https://a.example/docs/' }, { label: '資料B', url: 'https://b.example/tut/' }];
const storage = window.localStorage;

function open(options = {}) {
  return showBrowserModal({
    history: getBrowserHistory(storage), materials, signedIn: false, onDelete: (url) => removeBrowserHistory(url, storage), ...options,
  }, document);
}

afterEach(() => {
  settlePendingDialog();
  storage.clear();
  assert.equal(all('#browser-modal').length, 0, 'the dialog is gone after its answer');
});

test('the markup with history: fields in order, the newest address in the field, the right pane chosen', async () => {
  addBrowserHistory('https://old.example/', 'Old', storage);
  addBrowserHistory('https://new.example/', 'New', storage);
  const answer = open();
  const root = $('#browser-modal');
  assert.equal(root.className, 'modal browser-modal');
  assert.equal(root.parentElement, document.body);
  assert.equal($('.browser-modal-title').textContent, 'ブラウザを開く');
  assert.deepEqual(all('.browser-modal-field > label').map((l) => l.textContent), ['URL', '開く場所']);
  const field = $('.browser-modal-url');
  assert.equal(field.value, 'https://new.example/');
  assert.equal(document.activeElement, field);
  assert.equal(field.selectionStart, field.value.length);
  assert.match(field.placeholder, /^https:\/\//);
  assert.deepEqual(all('.browser-pane-option').map((o) => [o.querySelector('input').value, o.textContent, o.querySelector('input').checked]),
    [['1', '左ペイン', false], ['2', '右ペイン（分割）', true]]);
  assert.deepEqual(all('.browser-history-item').map((r) => [r.dataset.url, r.querySelector('.browser-history-title').textContent,
    r.querySelector('.browser-history-url').textContent, r.querySelector('.browser-history-delete').title]),
  [['https://new.example/', 'New', 'https://new.example/', '削除'], ['https://old.example/', 'Old', 'https://old.example/', '削除']]);
  assert.equal($('.browser-history-icon').getAttribute('src'), '/icons/globe.svg');
  assert.deepEqual(all('.browser-modal-footer button').map((b) => [b.className, b.textContent]), [['btn-cancel', 'キャンセル'], ['btn-confirm', '開く']]);

  // A click on a row takes its address; the left pane; "開く".
  $('.browser-history-item:nth-child(2)').click();
  assert.equal(field.value, 'https://old.example/');
  $('.browser-pane-option input[value="1"]').click();
  $('.btn-confirm').click();
  assert.deepEqual(await answer, { url: 'https://old.example/', pane: 1 });
});

test('an empty history: "https://" in the field, the empty note, and no shortcuts unless signed in', async () => {
  let answer = open();
  assert.equal($('.browser-modal-url').value, 'https://');
  assert.equal($('.browser-history-empty').textContent, '履歴はありません');
  assert.equal($('.browser-shortcut-buttons'), null);
  // Enter with just "https://" answers null.
  key($('.browser-modal-url'), 'Enter');
  assert.equal(await answer, null);

  answer = open({ signedIn: true });
  assert.deepEqual(all('.browser-modal-field > label').map((l) => l.textContent), ['URL', '教材', '開く場所']);
  const buttons = all('.browser-shortcut-btn');
  assert.deepEqual(buttons.map((b) => [b.textContent, b.dataset.url]), [['資料A', 'https://a.example/docs/'], ['資料B', 'https://b.example/tut/']]);
  buttons[1].click();
  assert.equal($('.browser-modal-url').value, 'https://b.example/tut/');
  key($('.browser-modal-url'), 'Enter');
  assert.deepEqual(await answer, { url: 'https://b.example/tut/', pane: 2 });
});

test('every way to cancel, and a double click that opens at once', async () => {
  addBrowserHistory('https://a.example/', 'A', storage);
  const cancels = [
    () => $('.btn-cancel').click(),
    () => key($('.browser-modal-url'), 'Escape'),
    () => $('#browser-modal').dispatchEvent(new window.MouseEvent('click', { bubbles: true })),
    () => closeBrowserModal(null),
    // A later dialog answers this one as cancelled.
    () => showConfirmModal({ title: 't', message: 'm' }, document),
  ];
  for (const cancel of cancels) {
    const answer = open();
    cancel();
    assert.equal(await answer, null);
    settlePendingDialog();
  }
  const answer = open();
  $('.browser-modal-url').value = 'typed.example';
  $('.browser-history-item').dispatchEvent(new window.MouseEvent('dblclick', { bubbles: true }));
  assert.deepEqual(await answer, { url: 'https://a.example/', pane: 2 });
});

test('two deletions in one opening remove exactly those entries; the last one leaves the empty note', async () => {
  for (const n of [1, 2, 3, 4]) addBrowserHistory(`https://s${n}.example/`, `S${n}`, storage);
  const answer = open();
  const field = $('.browser-modal-url');
  field.value = 'kept';
  const row = (url) => all('.browser-history-item').find((r) => r.dataset.url === url);
  row('https://s3.example/').querySelector('.browser-history-delete').click();
  row('https://s1.example/').querySelector('.browser-history-delete').click();
  assert.deepEqual(getBrowserHistory(storage).map((e) => e.url), ['https://s4.example/', 'https://s2.example/']);
  assert.deepEqual(all('.browser-history-item').map((r) => r.dataset.url), ['https://s4.example/', 'https://s2.example/']);
  assert.equal(field.value, 'kept', 'a delete does not take its row into the field');
  for (const r of all('.browser-history-item')) r.querySelector('.browser-history-delete').click();
  assert.equal($('.browser-history-empty').textContent, '履歴はありません');
  assert.equal(storage.getItem(HISTORY_KEY), '[]');
  closeBrowserModal(null);
  assert.equal(await answer, null);
});

test('a title holding markup shows as text', async () => {
  addBrowserHistory('https://x.example/?q=<i>y</i>', '<b>x</b><img src=x onerror=alert(1)>', storage);
  const answer = open();
  const title = $('.browser-history-title');
  assert.equal(title.textContent, '<b>x</b><img src=x onerror=alert(1)>');
  assert.equal(title.children.length, 0);
  assert.equal($('#browser-modal b, #browser-modal .browser-history-item img:not(.browser-history-icon)'), null);
  assert.equal($('.browser-history-url').textContent, 'https://x.example/?q=<i>y</i>');
  closeBrowserModal(null);
  await answer;
});
