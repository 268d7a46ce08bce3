// The dialog's controls in the page's real markup (scripts not run).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { defaultSettings } from '../../web/js/store.js';
import {
  activateSettingsTab, dialogUi, markActiveThemeButton, showSettingsDialog, wireLiveControls, wireOpenAndClose,
} from '../../web/js/settings/settings-dialog.js';

const html = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/index.html'), 'utf8');

function page() {
  return new JSDOM(html).window.document;
}

test('filling the dialog and reading it back gives the record', () => {
  const doc = page();
  const ui = dialogUi(doc);
  const record = {
    ...defaultSettings(), syncFolder: '/w', pythonSource: 'system', theme: 'choco', fontFamily: 'Menlo',
    fontSize: 21, terminalFontSize: 11, tabSize: 2, wordWrap: true, minimap: false, lineNumbers: false,
    italicComments: false, autoComplete: true, autoSave: true,
  };
  ui.fill(record);
  const { theme, ...rest } = record;
  assert.deepEqual(ui.read(), { ...rest, fontSize: '21', terminalFontSize: '11', tabSize: '2' });
  assert.deepEqual([...doc.querySelectorAll('.theme-btn.active')].map((b) => b.dataset.theme), [theme]);
});

test('a theme outside the four marks no button', () => {
  const doc = page();
  markActiveThemeButton('dark', doc);
  markActiveThemeButton('purple', doc);
  assert.equal(doc.querySelectorAll('.theme-btn.active').length, 0);
  assert.deepEqual([...doc.querySelectorAll('.theme-btn')].map((b) => b.dataset.theme), ['vermole', 'light', 'dark', 'choco']);
});

test('the step buttons change their field and run its input handler, stopping at the bounds', () => {
  const doc = page();
  const changes = [];
  wireLiveControls({ change: (k, v) => changes.push([k, v]) }, doc);
  const press = (target, action, times = 1) => {
    const b = doc.querySelector(`.font-btn[data-target="${target}"][data-action="${action}"]`);
    for (let i = 0; i < times; i += 1) b.click();
  };
  doc.getElementById('setting-font-size').value = '31';
  press('setting-font-size', 'increase', 3);
  assert.equal(doc.getElementById('setting-font-size').value, '32');
  press('setting-tab-size', 'decrease', 5);
  assert.equal(doc.getElementById('setting-tab-size').value, '1');
  press('setting-terminal-font-size', 'increase');
  assert.deepEqual(changes, [
    ['fontSize', '32'], ['fontSize', '32'], ['fontSize', '32'],
    ['tabSize', '3'], ['tabSize', '2'], ['tabSize', '1'], ['tabSize', '1'], ['tabSize', '1'],
    ['terminalFontSize', '16'],
  ]);
  const box = doc.getElementById('setting-minimap');
  box.click();
  assert.deepEqual(changes.at(-1), ['minimap', false]);
});

test('an entered size shows what was applied: the range bound, or the fallback when empty', () => {
  const doc = page();
  const changes = [];
  wireLiveControls({ change: (k, v) => changes.push([k, v]) }, doc);
  const { Event } = doc.defaultView;
  const enter = (id, typed) => {
    const field = doc.getElementById(id);
    for (let i = 1; i <= typed.length; i += 1) {
      field.value = typed.slice(0, i);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      assert.equal(field.value, typed.slice(0, i), 'typing is left alone');
    }
    field.dispatchEvent(new Event('change', { bubbles: true }));
    return field.value;
  };
  for (const [id, typed, shown] of [
    ['setting-font-size', '40', '32'], ['setting-font-size', '3', '8'], ['setting-font-size', '20', '20'],
    ['setting-terminal-font-size', '99', '24'], ['setting-tab-size', '0', '4'], ['setting-tab-size', '', '4'],
  ]) {
    assert.equal(enter(id, typed), shown, `${id} ${typed}`);
  }
  assert.deepEqual(changes.slice(0, 2), [['fontSize', '4'], ['fontSize', '40']]);
});

test('tabs, the close button and the backdrop; 閉じる saves', () => {
  const doc = page();
  let saves = 0;
  wireOpenAndClose({ save: () => { saves += 1; } }, doc);
  const modal = doc.getElementById('settings-modal');
  doc.getElementById('btn-settings').click();
  assert.ok(!modal.classList.contains('hidden'));
  doc.querySelector('.settings-tab[data-tab="project"]').click();
  const visible = () => [...doc.querySelectorAll('.settings-panel')].filter((p) => !p.classList.contains('hidden')).map((p) => p.dataset.panel);
  assert.deepEqual(visible(), ['project']);
  assert.equal(doc.querySelector('.settings-tab.active').dataset.tab, 'project');
  doc.getElementById('btn-close-settings').click();
  assert.ok(modal.classList.contains('hidden'));
  assert.equal(saves, 0, '× does not save');
  showSettingsDialog(doc);
  modal.querySelector('.modal-content').click();
  assert.ok(!modal.classList.contains('hidden'), 'a click inside the dialog keeps it');
  modal.click();
  assert.ok(modal.classList.contains('hidden'));
  doc.getElementById('btn-save-settings').click();
  assert.equal(saves, 1);
  activateSettingsTab('appearance', doc);
  assert.deepEqual(visible(), ['appearance']);
});
