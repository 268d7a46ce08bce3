import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as store from '../../web/js/store.js';
import { readHistoryIndex, readSettings } from './fixtures/store-reader.mjs';

test('command history skips a repeat of the last line only and points past the end', () => {
  for (const line of ['ls', 'ls', 'pwd', 'ls']) store.addCommandHistory(line);
  assert.deepEqual(store.commandHistory, ['ls', 'pwd', 'ls']);
  assert.equal(store.historyIndex, 3);
  store.setHistoryIndex(0);
  store.addCommandHistory('ls');
  assert.equal(store.commandHistory.length, 3);
  assert.equal(readHistoryIndex(), 3, 'a repeated line still moves the index to the end');
});

test('error output is joined until cleared', () => {
  store.appendErrorOutput('Traceback\n');
  store.appendErrorOutput('NameError: x\n');
  assert.equal(store.lastErrorOutput, 'Traceback\nNameError: x\n');
  store.clearErrorOutput();
  assert.equal(store.lastErrorOutput, '');
});

test('a new settings record is what every importer sees', () => {
  assert.equal(readSettings().theme, 'vermole');
  assert.equal(readSettings().fontSize, 18);
  store.setSettings({ theme: 'dark' });
  assert.deepEqual(readSettings(), { theme: 'dark' });
  assert.equal(readSettings().fontSize, undefined, 'keys the new record lacks are gone for all');
  store.setSettings(store.defaultSettings());
});

test('initial values', () => {
  assert.equal(store.activeEditor, 1);
  assert.equal(store.isSplit, false);
  assert.ok(store.openFiles instanceof Map && store.openFiles.size === 0);
  assert.deepEqual(store.authUser, { email: null, name: null });
  assert.match(store.AI_SERVER_URL, /^https?:\/\/[^/]+$/);
  assert.deepEqual(Object.keys(store.defaultSettings()), [
    'syncFolder', 'pythonSource', 'theme', 'fontFamily', 'fontSize', 'terminalFontSize', 'tabSize',
    'wordWrap', 'minimap', 'lineNumbers', 'italicComments', 'autoComplete', 'autoSave',
  ]);
});
