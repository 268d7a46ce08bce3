import { isComposingKey } from './keys.js';

// The page's own confirm and input dialogs. Each is built when asked for, appended to the
// body and removed when answered; the caller awaits the answer. Every text goes in as text.
//
// The page holds one pending dialog answer at a time, shared with the browser dialog: a new
// dialog first answers the open one as cancelled and removes it, so no caller waits for ever
// and each dialog id exists once.

const CONFIRM_ICONS = { warning: 'warning', error: 'error', info: 'info', default: 'help' };

let pending = null;

/**
 * Takes the page's one pending dialog answer. `cancelValue` is what the caller gets when a
 * later dialog replaces this one; `remove` takes the dialog's element and listeners away.
 * Answers `{ promise, settle }`: `settle(value)` removes the dialog and gives `value` to the
 * caller once; later calls (a second event of the same key press) do nothing.
 */
export function claimDialogAnswer({ cancelValue, remove }) {
  settlePendingDialog();
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  const entry = {
    cancelValue,
    settle(value) {
      if (pending !== entry) return false;
      pending = null;
      try {
        remove();
      } finally {
        resolve(value);
      }
      return true;
    },
  };
  pending = entry;
  return { promise, settle: entry.settle };
}

/** Answers the open dialog, if any, as cancelled. */
export function settlePendingDialog() {
  pending?.settle(pending.cancelValue);
}

function element(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function button(doc, className, text) {
  const node = element(doc, 'button', className, text);
  node.type = 'button';
  return node;
}

// Plain text whose line breaks show as line breaks, whatever the stylesheet says.
function textWithBreaks(doc, node, text) {
  String(text ?? '').split('\n').forEach((line, i) => {
    if (i > 0) node.append(doc.createElement('br'));
    node.append(doc.createTextNode(line));
  });
}

// The key event being handled when a dialog opens (the Enter that answered an earlier dialog,
// say) must not answer the new one as it bubbles on.
function currentEvent(doc) {
  return doc.defaultView?.event ?? null;
}

// A click on the dim backdrop outside the box; a press that began in the box (selecting the
// field's text, say) and ended outside it is no such click.
function onBackdropClick(root, box, handler) {
  let pressedInBox = false;
  root.addEventListener('mousedown', (event) => { pressedInBox = box.contains(event.target); });
  root.addEventListener('click', (event) => {
    const outside = event.target === root && !pressedInBox;
    pressedInBox = false;
    if (outside) handler();
  });
}

function restoreFocus(doc, previous) {
  if (previous && previous !== doc.body && doc.contains(previous) && typeof previous.focus === 'function') {
    previous.focus();
  }
}

/**
 * Asks a question with up to three buttons. Answers true (the confirm button, or Enter),
 * false (the cancel button, Escape, or a click on the backdrop) or "neutral".
 */
export function showConfirmModal({
  title, message, confirmText = 'OK', cancelText = 'キャンセル', neutralText = '', type = 'default',
} = {}, doc = document) {
  const kind = Object.hasOwn(CONFIRM_ICONS, type) ? type : 'default';
  const previousFocus = doc.activeElement;
  const opening = currentEvent(doc);

  const root = element(doc, 'div', 'modal confirm-modal');
  root.id = 'confirm-modal';
  const content = element(doc, 'div', 'modal-content confirm-modal-content');
  const body = element(doc, 'div', 'confirm-modal-body');
  const icon = element(doc, 'span', `material-symbols-outlined confirm-icon ${kind}`, CONFIRM_ICONS[kind]);
  const textBox = element(doc, 'div', 'confirm-text');
  const titleNode = element(doc, 'div', 'confirm-title', title ?? '');
  const messageNode = element(doc, 'div', 'confirm-message');
  textWithBreaks(doc, messageNode, message);
  textBox.append(titleNode, messageNode);
  body.append(icon, textBox);

  const footer = element(doc, 'div', 'confirm-modal-footer');
  const confirm = button(doc, `btn-confirm ${kind}`, confirmText);
  const cancel = cancelText ? button(doc, 'btn-cancel', cancelText) : null;
  const neutral = neutralText ? button(doc, 'btn-neutral', neutralText) : null;
  footer.append(...[cancel, neutral, confirm].filter(Boolean));
  content.append(body, footer);
  root.append(content);

  const onKey = (event) => {
    if (event === opening || isComposingKey(event)) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      settle(false);
    } else if (event.key === 'Enter') {
      // Suppressed so that Enter on a focused cancel button does not click it as well.
      event.preventDefault();
      settle(true);
    }
  };
  const { promise, settle } = claimDialogAnswer({
    cancelValue: false,
    remove() {
      doc.removeEventListener('keydown', onKey);
      root.remove();
      restoreFocus(doc, previousFocus);
    },
  });

  confirm.addEventListener('click', () => settle(true));
  cancel?.addEventListener('click', () => settle(false));
  neutral?.addEventListener('click', () => settle('neutral'));
  onBackdropClick(root, content, () => settle(false));
  doc.addEventListener('keydown', onKey);
  doc.body.append(root);
  confirm.focus();
  return promise;
}

/**
 * Asks for one line of text. Answers the field's text when confirmed (the confirm button, or
 * Enter in the field), which may be empty, or null when cancelled (the cancel button, Escape
 * in the field, or a click on the backdrop).
 */
export function showInputModal({
  title, defaultValue = '', placeholder = '', confirmText = 'OK', cancelText = 'キャンセル',
} = {}, doc = document) {
  const previousFocus = doc.activeElement;
  const opening = currentEvent(doc);

  const root = element(doc, 'div', 'modal input-modal');
  root.id = 'input-modal';
  const content = element(doc, 'div', 'modal-content input-modal-content');
  const header = element(doc, 'div', 'input-modal-header');
  header.append(element(doc, 'div', 'input-modal-title', title ?? ''));
  const body = element(doc, 'div', 'input-modal-body');
  const field = element(doc, 'input', 'input-modal-input');
  field.type = 'text';
  field.value = String(defaultValue ?? '');
  field.placeholder = String(placeholder ?? '');
  field.spellcheck = false;
  field.autocomplete = 'off';
  body.append(field);
  const footer = element(doc, 'div', 'input-modal-footer');
  const cancel = button(doc, 'btn-cancel', cancelText);
  const confirm = button(doc, 'btn-confirm', confirmText);
  footer.append(cancel, confirm);
  content.append(header, body, footer);
  root.append(content);

  const { promise, settle } = claimDialogAnswer({
    cancelValue: null,
    remove() {
      root.remove();
      restoreFocus(doc, previousFocus);
    },
  });

  field.addEventListener('keydown', (event) => {
    if (event === opening || isComposingKey(event)) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      settle(field.value);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      settle(null);
    }
  });
  confirm.addEventListener('click', () => settle(field.value));
  cancel.addEventListener('click', () => settle(null));
  onBackdropClick(root, content, () => settle(null));
  doc.body.append(root);
  field.focus();
  field.select();
  return promise;
}
