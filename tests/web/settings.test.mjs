import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultSettings } from '../../web/js/store.js';
import {
  SETTINGS_KEYS, backupOf, editorOptions, formatSettingsFile, getFontFamily, mergeSettings,
  parseSettingsText, sizeFromField, stepValue,
} from '../../web/js/core/settings-model.js';

test('a file is merged into the defaults key by key', () => {
  const d = defaultSettings();
  const cases = [
    ['empty object gives the defaults', {}, {}],
    ['given values are kept', { syncFolder: '/w', pythonSource: 'system', theme: 'choco', fontFamily: 'Menlo', fontSize: 20, wordWrap: true, minimap: false },
      { syncFolder: '/w', pythonSource: 'system', theme: 'choco', fontFamily: 'Menlo', fontSize: 20, wordWrap: true, minimap: false }],
    ['empty texts take the defaults', { syncFolder: '', theme: '', fontFamily: '', pythonSource: '' }, {}],
    ['null numbers and booleans take the defaults', { fontSize: null, tabSize: null, minimap: null }, {}],
    ['false and a number are values, not absences', { lineNumbers: false, autoSave: false, tabSize: 2 }, { lineNumbers: false, tabSize: 2 }],
    ['a theme outside the four is kept', { theme: 'purple' }, { theme: 'purple' }],
    ['wrong types take the defaults', { fontSize: 'big', theme: 3, wordWrap: 'yes', syncFolder: ['x'], tabSize: {} }, {}],
    ['a Python source the native side refuses takes the default', { pythonSource: 'System' }, {}],
    ['an unknown font family takes the default', { fontFamily: "Comic'; x" }, {}],
    ['numbers are brought into their control range', { fontSize: 0, terminalFontSize: 99, tabSize: -3 }, { fontSize: 8, terminalFontSize: 24, tabSize: 1 }],
    ['fractions are cut to whole numbers', { fontSize: 12.7 }, { fontSize: 12 }],
    ['a non-finite number takes the default', { fontSize: Infinity }, {}],
  ];
  for (const [what, file, changes] of cases) {
    assert.deepEqual(mergeSettings(file), { ...d, ...changes }, what);
  }
});

test('the merged record has exactly the thirteen keys, in order, whatever the file held', () => {
  const record = mergeSettings(parseSettingsText('{"extra":1,"autoSave":true,"syncFolder":"/w","__proto__":{"theme":"dark"}}'));
  assert.deepEqual(Object.keys(record), SETTINGS_KEYS);
  assert.equal(record.autoSave, true);
  assert.equal(record.theme, 'vermole', 'a nested __proto__ key is only an unknown key');
  for (const notObject of [null, [], 5, 'text']) {
    assert.deepEqual(mergeSettings(notObject), defaultSettings());
  }
});

test('the file text is the thirteen keys, two-space indent, no trailing newline', () => {
  const record = { ...defaultSettings(), syncFolder: '/home/u/データ', extra: 'dropped' };
  const text = formatSettingsFile(record);
  assert.equal(text, [
    '{',
    '  "syncFolder": "/home/u/データ",',
    '  "pythonSource": "bundled",',
    '  "theme": "vermole",',
    '  "fontFamily": "HackGen Console",',
    '  "fontSize": 18,',
    '  "terminalFontSize": 15,',
    '  "tabSize": 4,',
    '  "wordWrap": false,',
    '  "minimap": true,',
    '  "lineNumbers": true,',
    '  "italicComments": true,',
    '  "autoComplete": false,',
    '  "autoSave": false',
    '}',
  ].join('\n'));
  assert.deepEqual(mergeSettings(parseSettingsText(text)), { ...defaultSettings(), syncFolder: '/home/u/データ' });
});

test('only a JSON object is a settings file', () => {
  for (const bad of ['', ' ', 'null', '[]', '42', '"x"', '{"a":', '\ufeff', '\ufeff[]', '\ufeff\ufeff{}']) {
    assert.throws(() => parseSettingsText(bad), SyntaxError, JSON.stringify(bad));
  }
  assert.deepEqual(parseSettingsText('{"theme":"dark"}'), { theme: 'dark' });
  // An editor's byte-order mark in front changes nothing.
  assert.deepEqual(parseSettingsText('\ufeff{"theme":"dark"}'), { theme: 'dark' });
});

test('number fields are read as whole numbers with their fallbacks and ranges', () => {
  const cases = [
    ['fontSize', '', 14], ['fontSize', '0', 14], ['fontSize', 'abc', 14], ['fontSize', '12.7', 12],
    ['fontSize', '16', 16], ['fontSize', '40', 32], ['fontSize', '-5', 8], ['fontSize', '3', 8],
    ['terminalFontSize', '', 13], ['terminalFontSize', '0', 13], ['terminalFontSize', '30', 24],
    ['tabSize', '', 4], ['tabSize', '0', 4], ['tabSize', '9', 8], ['tabSize', '2', 2],
    ['fontSize', undefined, 14],
  ];
  for (const [key, text, expected] of cases) assert.equal(sizeFromField(key, text), expected, `${key} ${text}`);
});

test('the step buttons move one step and stop at their bounds', () => {
  const cases = [
    [{ min: '8', max: '32', value: '18' }, 'increase', 19],
    [{ min: '8', max: '32', value: '32' }, 'increase', 32],
    [{ min: '8', max: '32', value: '8' }, 'decrease', 8],
    [{ min: '8', max: '32', value: '9' }, 'decrease', 8],
    [{ min: '1', max: '8', value: '8' }, 'increase', 8],
    [{ min: '8', max: '32', value: '' }, 'increase', 9],
    [{ min: '8', max: '32', value: 'x' }, 'decrease', 8],
    [{ min: null, max: null, value: '100' }, 'increase', 100],
    [{ min: null, max: null, value: '1' }, 'decrease', 1],
    [{ min: '8', max: '32', value: '40' }, 'increase', 40],
  ];
  for (const [field, action, expected] of cases) assert.equal(stepValue(field, action), expected, JSON.stringify([field, action]));
});

test('the font list puts the chosen family first and keeps the others as fallbacks', () => {
  const cases = [
    ['HackGen Console', "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
    ['Consolas', "'Consolas', 'HackGen Console', 'Fira Code', 'Meiryo', monospace"],
    ['Menlo', "'Menlo', 'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
    ['monospace', "monospace, 'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo'"],
    ['', "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"],
  ];
  for (const [family, expected] of cases) assert.equal(getFontFamily(family), expected, family);
});

test('editor options follow the record, with sizes kept in range', () => {
  const options = editorOptions({ ...defaultSettings(), fontSize: 50, tabSize: 2, wordWrap: true, minimap: false, lineNumbers: false, autoComplete: true }, 'vs');
  assert.deepEqual(options, {
    theme: 'vs',
    fontFamily: "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace",
    fontSize: 32,
    tabSize: 2,
    wordWrap: 'on',
    minimap: { enabled: false },
    lineNumbers: 'off',
    quickSuggestions: true,
    suggestOnTriggerCharacters: true,
    wordBasedSuggestions: 'currentDocument',
  });
  const missing = editorOptions({}, 'vs-dark');
  assert.equal(missing.fontSize, 18);
  assert.equal(missing.tabSize, 4);
  assert.deepEqual(missing.minimap, { enabled: true });
  assert.equal(missing.lineNumbers, 'on');
  assert.equal(missing.wordBasedSuggestions, 'off');
  assert.equal(missing.quickSuggestions, false);
});

test('the backup sits beside the file with .bak added', () => {
  assert.deepEqual(backupOf('/opt/app/settings.json'), { path: '/opt/app/settings.json.bak', name: 'settings.json.bak' });
  assert.deepEqual(backupOf('C:\\App\\settings.json'), { path: 'C:\\App\\settings.json.bak', name: 'settings.json.bak' });
});
