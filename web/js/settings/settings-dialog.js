// The settings dialog's controls: filling them from the record, reading them back, and the
// event wiring of the live controls, the tabs and opening and closing. Only element access
// lives here; what a change does is in settings-flow.js.
import { defaultSettings } from '../store.js';
import { sizeFromField, stepValue } from '../core/settings-model.js';

const SIZE_FIELDS = { fontSize: 'setting-font-size', terminalFontSize: 'setting-terminal-font-size', tabSize: 'setting-tab-size' };
const CHECKBOXES = {
  wordWrap: 'setting-word-wrap',
  minimap: 'setting-minimap',
  lineNumbers: 'setting-line-numbers',
  italicComments: 'setting-italic-comments',
  autoComplete: 'setting-auto-complete',
  autoSave: 'setting-auto-save',
};

/** Gives `active` to the theme button of `name` and takes it from the others. */
export function markActiveThemeButton(name, doc = document) {
  for (const button of doc.querySelectorAll('.theme-btn')) {
    button.classList.toggle('active', button.dataset.theme === name);
  }
}

/** The dialog's controls as settings-flow.js uses them; a missing element is skipped. */
export function dialogUi(doc = document) {
  const el = (id) => doc.getElementById(id);
  const setValue = (id, value) => {
    const e = el(id);
    if (e) e.value = String(value);
  };
  return {
    fill(record) {
      const d = defaultSettings();
      const pick = (key) => record[key] ?? d[key];
      setValue('sync-folder', record.syncFolder ?? '');
      setValue('setting-python-source', record.pythonSource || 'bundled');
      markActiveThemeButton(record.theme, doc);
      setValue('setting-font-family', pick('fontFamily'));
      for (const [key, id] of Object.entries(SIZE_FIELDS)) setValue(id, pick(key));
      for (const [key, id] of Object.entries(CHECKBOXES)) {
        const box = el(id);
        if (box) box.checked = pick(key) === true;
      }
    },
    read() {
      const values = {
        syncFolder: el('sync-folder')?.value ?? '',
        pythonSource: el('setting-python-source')?.value ?? '',
        fontFamily: el('setting-font-family')?.value ?? '',
      };
      for (const [key, id] of Object.entries(SIZE_FIELDS)) values[key] = el(id)?.value ?? '';
      for (const [key, id] of Object.entries(CHECKBOXES)) values[key] = el(id)?.checked === true;
      return values;
    },
    hide() {
      el('settings-modal')?.classList.add('hidden');
    },
    setSyncFolder(path) {
      setValue('sync-folder', path);
    },
    hasVersionDisplay() {
      return el('python-version-display') !== null;
    },
    setVersion(text) {
      const e = el('python-version-display');
      if (e) e.textContent = text;
    },
    setStatusVersion(text) {
      const e = el('python-version');
      if (e) e.textContent = text;
    },
    setFontControls({ fontFamily, fontSize, terminalFontSize }) {
      setValue('setting-font-family', fontFamily);
      setValue(SIZE_FIELDS.fontSize, fontSize);
      setValue(SIZE_FIELDS.terminalFontSize, terminalFontSize);
    },
    setResetVenvEnabled(on) {
      const e = el('btn-reset-venv');
      if (e) e.disabled = !on;
    },
    markActiveThemeButton(name) {
      markActiveThemeButton(name, doc);
    },
  };
}

/** Shows the dialog centred (a drag offset from an earlier opening is dropped). */
export function showSettingsDialog(doc = document) {
  const modal = doc.getElementById('settings-modal');
  if (!modal) return;
  const content = modal.querySelector('.modal-content');
  if (content) {
    content.style.transform = '';
    content.style.left = '';
    content.style.top = '';
  }
  modal.classList.remove('hidden');
}

/** Hides the dialog without saving. */
export function hideSettingsDialog(doc = document) {
  doc.getElementById('settings-modal')?.classList.add('hidden');
}

/** Makes the tab `name` and its panel the visible ones. */
export function activateSettingsTab(name, doc = document) {
  for (const tab of doc.querySelectorAll('.settings-tab')) tab.classList.toggle('active', tab.dataset.tab === name);
  for (const panel of doc.querySelectorAll('.settings-panel')) {
    const shown = panel.dataset.panel === name;
    panel.classList.toggle('active', shown);
    panel.classList.toggle('hidden', !shown);
  }
}

/**
 * Wires the live controls. `on` holds the handlers: change(key, value), resetFont(),
 * resetVenv(), selectFolder().
 */
export function wireLiveControls(on, doc = document) {
  for (const button of doc.querySelectorAll('.font-btn')) {
    button.addEventListener('click', () => {
      const field = doc.getElementById(button.dataset.target);
      if (!field) return;
      field.value = String(stepValue({
        min: field.getAttribute('min'), max: field.getAttribute('max'), value: field.value,
      }, button.dataset.action));
      // The field's own handler does the rest, as if the value had been typed.
      const { Event } = field.ownerDocument.defaultView;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  const listen = (id, type, handler) => doc.getElementById(id)?.addEventListener(type, handler);
  listen('setting-font-family', 'change', (e) => on.change('fontFamily', e.target.value));
  for (const [key, id] of Object.entries(SIZE_FIELDS)) {
    listen(id, 'input', (e) => on.change(key, e.target.value));
    // Once the value is entered (Enter, leaving the field), the field shows what the record
    // took: kept in range, or the fallback for an empty field. Not while typing, where "4" is
    // on its way to "40".
    listen(id, 'change', (e) => { e.target.value = String(sizeFromField(key, e.target.value)); });
  }
  for (const [key, id] of Object.entries(CHECKBOXES)) listen(id, 'change', (e) => on.change(key, e.target.checked));
  listen('setting-python-source', 'change', (e) => on.change('pythonSource', e.target.value));
  listen('btn-reset-venv', 'click', () => on.resetVenv());
  listen('btn-reset-font', 'click', () => on.resetFont());
  listen('btn-select-folder', 'click', () => on.selectFolder());
}

/**
 * Opening and closing: the settings button shows the dialog; "×" and the backdrop hide it
 * without saving; "閉じる" saves (`on.save`); a tab shows its panel.
 */
export function wireOpenAndClose(on, doc = document) {
  const listen = (id, type, handler) => doc.getElementById(id)?.addEventListener(type, handler);
  listen('btn-settings', 'click', () => showSettingsDialog(doc));
  listen('btn-close-settings', 'click', () => hideSettingsDialog(doc));
  listen('btn-save-settings', 'click', () => on.save());
  const modal = doc.getElementById('settings-modal');
  modal?.addEventListener('click', (e) => {
    if (e.target === modal) hideSettingsDialog(doc);
  });
  for (const tab of doc.querySelectorAll('.settings-tab')) {
    tab.addEventListener('click', () => activateSettingsTab(tab.dataset.tab, doc));
  }
}
