import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  THEME_NAMES, THEME_STORAGE_KEY, applyThemeTo, customThemeData, monacoThemeFor, plotWindowBackground,
  registerMonacoThemes, terminalPalette,
} from '../../web/js/core/theme-model.js';

const ODD_NAMES = ['', 'Dark', 'purple', undefined, null, 3, 'constructor', '__proto__', 'toString'];

test('each theme name maps to its editor theme; anything else is vs-dark', () => {
  const cases = [['vermole', 'vermole'], ['light', 'vs'], ['dark', 'vs-dark'], ['choco', 'choco'], ...ODD_NAMES.map((n) => [n, 'vs-dark'])];
  for (const [name, expected] of cases) assert.equal(monacoThemeFor(name), expected, String(name));
});

test('terminal palettes: light themes swap white and black, other names get the dark one', () => {
  const cases = [
    ['vermole', '#fdf8f3', '#3d3028', '#fdf8f3'],
    ['light', '#ffffff', '#000000', '#ffffff'],
    ['dark', '#1e1e1e', '#d4d4d4', '#1e1e1e'],
    ['choco', '#1f1a14', '#e8ddd0', '#1f1a14'],
  ];
  for (const [name, background, white, black] of cases) {
    const p = terminalPalette(name);
    assert.deepEqual([p.background, p.white, p.black], [background, white, black], name);
  }
  for (const name of ODD_NAMES) assert.deepEqual(terminalPalette(name), terminalPalette('dark'), String(name));
  // Every caller gets its own copy, so xterm cannot change the table behind our back.
  terminalPalette('vermole').red = '#000000';
  assert.equal(terminalPalette('vermole').red, '#c75050');
});

test('plot windows take their background from the theme', () => {
  const cases = [['dark', '#1e1e1e'], ['light', '#ffffff'], ['choco', '#1f1a14'], ['vermole', '#fdf8f3'], ...ODD_NAMES.map((n) => [n, '#2d2d2d'])];
  for (const [name, expected] of cases) assert.equal(plotWindowBackground(name), expected, String(name));
});

test('the custom editor themes carry their base, colours and comment style', () => {
  const registered = new Map();
  const monaco = { editor: { defineTheme: (name, data) => registered.set(name, data) } };
  for (const [italic, style] of [[true, 'italic'], [false, ''], [undefined, 'italic']]) {
    registered.clear();
    registerMonacoThemes(monaco, italic);
    assert.deepEqual([...registered.keys()], ['vermole', 'choco']);
    for (const data of registered.values()) {
      assert.equal(data.rules.find((r) => r.token === 'comment').fontStyle, style, String(italic));
      assert.equal(data.rules.filter((r) => r.fontStyle !== undefined).length, 1, 'only comments set a style');
    }
  }
  const vermole = customThemeData('vermole');
  const choco = customThemeData('choco');
  assert.deepEqual([vermole.base, choco.base], ['vs', 'vs-dark']);
  assert.ok(vermole.inherit && choco.inherit);
  const colour = (data, token) => data.rules.find((r) => r.token === token).foreground;
  const tokens = [
    ['', '3d3028', 'e8ddd0'], ['comment', '9a8878', '7a6652'], ['keyword', 'c75050', 'd4a574'],
    ['string', '2a8a5a', 'a8c070'], ['number', 'd07030', 'e8a060'], ['type', '8060a0', 'c4956a'],
    ['class', '8060a0', 'c4956a'], ['function', '3070b0', 'dab080'], ['identifier', '3d3028', 'e8ddd0'],
    ['constant', 'd07030', 'e8a060'], ['delimiter', '5a4a40', 'a89a8a'],
  ];
  for (const [token, v, c] of tokens) assert.deepEqual([colour(vermole, token), colour(choco, token)], [v, c], token);
  assert.deepEqual(
    [vermole.colors['editor.background'], choco.colors['editor.background'], vermole.colors['editorBracketMatch.background']],
    ['#fffefa', '#1f1a14', '#f0c4a850'],
  );
  assert.equal(Object.keys(vermole.colors).length, 13);
});

function themeEnv({ storage } = {}) {
  const log = [];
  return {
    log,
    root: { setAttribute: (k, v) => log.push(['root', k, v]) },
    storage: storage ?? { setItem: (k, v) => log.push(['storage', k, v]) },
    monaco: { editor: { setTheme: (t) => log.push(['global', t]) } },
    editor: { updateOptions: (o) => log.push(['pane1', o.theme]) },
    updateTerminalTheme: (n) => log.push(['terminal', n]),
    rehighlightChatCodeBlocks: () => log.push(['chat']),
  };
}

test('applying a theme reaches page, cache, editor, terminal and chat', () => {
  for (const name of [...THEME_NAMES, 'purple']) {
    const env = themeEnv();
    applyThemeTo(env, name);
    assert.deepEqual(env.log, [
      ['root', 'data-theme', name],
      ['storage', THEME_STORAGE_KEY, name],
      ['global', monacoThemeFor(name)],
      ['pane1', monacoThemeFor(name)],
      ['terminal', name],
      ['chat'],
    ], name);
  }
});

test('a theme still applies when storage fails or the editor, terminal and chat are not there', () => {
  const env = themeEnv({ storage: { setItem() { throw new Error('QuotaExceededError'); } } });
  applyThemeTo(env, 'dark');
  assert.deepEqual(env.log.map(([what]) => what), ['root', 'global', 'pane1', 'terminal', 'chat']);
  const log = [];
  applyThemeTo({ root: { setAttribute: (k, v) => log.push(v) } }, 'choco');
  assert.deepEqual(log, ['choco']);
});
