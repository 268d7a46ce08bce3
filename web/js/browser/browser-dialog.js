// The browser dialog: the address to open, the teaching-material shortcuts for a signed-in
// learner, the pane, and the history with a delete button per row. Built on each opening and
// removed when answered; it shares the page's one pending dialog answer with the confirm and
// input dialogs. Titles and addresses go in as text.
import { claimDialogAnswer } from '../core/modals.js';
import { isComposingKey } from '../core/keys.js';
import { dialogResult } from './browser-rules.js';

const PLACEHOLDER = 'https://www.python.org/';
const EMPTY_TEXT = '履歴はありません';

let settleOpen = null;

function element(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function field(doc, label, ...content) {
  const box = element(doc, 'div', 'browser-modal-field');
  box.append(element(doc, 'label', '', label), ...content);
  return box;
}

function paneOption(doc, value, text, checked) {
  const option = element(doc, 'label', 'browser-pane-option');
  const radio = doc.createElement('input');
  radio.type = 'radio';
  radio.name = 'browser-pane';
  radio.value = value;
  radio.checked = checked;
  option.append(radio, doc.createTextNode(text));
  return option;
}

/**
 * Opens the dialog. `history`: the stored entries; `materials`: [{ label, url }] shown only
 * when `signedIn`; `onDelete(url)`: removes an entry from the stored history. Answers
 * { url, pane } or null.
 */
export function showBrowserModal({ history = [], materials = [], signedIn = false, onDelete = () => {} } = {}, doc = document) {
  const root = element(doc, 'div', 'modal browser-modal');
  root.id = 'browser-modal';
  const content = element(doc, 'div', 'modal-content browser-modal-content');

  const header = element(doc, 'div', 'browser-modal-header');
  header.append(element(doc, 'span', 'browser-modal-title', 'ブラウザを開く'));

  const body = element(doc, 'div', 'browser-modal-body');
  const input = doc.createElement('input');
  input.className = 'browser-modal-url';
  input.type = 'text';
  input.spellcheck = false;
  input.autocomplete = 'off';
  input.placeholder = PLACEHOLDER;
  input.value = history[0]?.url ?? 'https://';
  body.append(field(doc, 'URL', input));

  const take = (url) => {
    input.value = url;
    input.focus();
  };

  if (signedIn && materials.length) {
    const buttons = element(doc, 'div', 'browser-shortcut-buttons');
    for (const { label, url } of materials) {
      const b = element(doc, 'button', 'browser-shortcut-btn', label);
      b.type = 'button';
      b.dataset.url = url;
      b.addEventListener('click', () => take(url));
      buttons.append(b);
    }
    body.append(field(doc, '教材', buttons));
  }

  const panes = element(doc, 'div', 'browser-pane-selector');
  panes.append(paneOption(doc, '1', '左ペイン', false), paneOption(doc, '2', '右ペイン（分割）', true));
  body.append(field(doc, '開く場所', panes));

  const section = element(doc, 'div', 'browser-history-section');
  const list = element(doc, 'div', 'browser-history-list');
  section.append(element(doc, 'div', 'browser-history-label', '履歴'), list);
  body.append(section);
  const showEmpty = () => list.replaceChildren(element(doc, 'div', 'browser-history-empty', EMPTY_TEXT));

  const footer = element(doc, 'div', 'browser-modal-footer');
  const cancel = element(doc, 'button', 'btn-cancel', 'キャンセル');
  const confirm = element(doc, 'button', 'btn-confirm', '開く');
  cancel.type = 'button';
  confirm.type = 'button';
  footer.append(cancel, confirm);
  content.append(header, body, footer);
  root.append(content);

  const { promise, settle } = claimDialogAnswer({ cancelValue: null, remove: () => root.remove() });
  settleOpen = settle;
  const result = () => dialogResult(input.value, body.querySelector('input[name="browser-pane"]:checked')?.value);
  const answer = () => settle(result());

  for (const entry of history) {
    const row = element(doc, 'div', 'browser-history-item');
    row.dataset.url = entry.url;
    const icon = doc.createElement('img');
    icon.className = 'codicon-svg browser-history-icon';
    icon.src = '/icons/globe.svg';
    icon.alt = '';
    const info = element(doc, 'div', 'browser-history-info');
    info.append(element(doc, 'span', 'browser-history-title', entry.title ?? ''), element(doc, 'span', 'browser-history-url', entry.url));
    const del = element(doc, 'button', 'browser-history-delete', '×');
    del.type = 'button';
    del.title = '削除';
    del.addEventListener('click', (event) => {
      event.stopPropagation();
      onDelete(entry.url);
      row.remove();
      if (!list.querySelector('.browser-history-item')) showEmpty();
    });
    del.addEventListener('dblclick', (event) => event.stopPropagation());
    row.addEventListener('click', () => take(entry.url));
    row.addEventListener('dblclick', () => {
      input.value = entry.url;
      answer();
    });
    row.append(icon, info, del);
    list.append(row);
  }
  if (!history.length) showEmpty();

  input.addEventListener('keydown', (event) => {
    if (isComposingKey(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      answer();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      settle(null);
    }
  });
  confirm.addEventListener('click', answer);
  cancel.addEventListener('click', () => settle(null));
  // A click on the dim backdrop outside the box; a press that began in the box is none.
  let pressedInBox = false;
  root.addEventListener('mousedown', (event) => { pressedInBox = content.contains(event.target); });
  root.addEventListener('click', (event) => {
    const outside = event.target === root && !pressedInBox;
    pressedInBox = false;
    if (outside) settle(null);
  });

  doc.body.append(root);
  input.focus();
  input.setSelectionRange?.(input.value.length, input.value.length);
  return promise;
}

/** Closes the open browser dialog with `result` (null: cancelled). */
export function closeBrowserModal(result = null) {
  settleOpen?.(result);
}
