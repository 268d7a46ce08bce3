// The colour tables of the four themes and of the loading screen, checked against the
// stylesheet and the inline style of the page, so a mistyped or missing colour shows here.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const THEME_NAMES = ['vermole', 'light', 'dark', 'choco'];

// variable, then its value in vermole, light, dark and choco; null where a theme leaves it out.
const COLOURS = [
  ['--bg-titlebar', '#f5e4d4', '#dddddd', '#3c3c3c', '#2a2218'],
  ['--bg-activitybar', '#5c4a3d', '#e8e8e8', '#181818', '#1a1410'],
  ['--bg-sidebar', '#fdf8f3', '#f3f3f3', '#252526', '#2a2218'],
  ['--bg-editor', '#fffefa', '#ffffff', '#1e1e1e', '#1f1a14'],
  ['--bg-panel', '#fdf8f3', '#f3f3f3', '#1e1e1e', '#2a2218'],
  ['--bg-statusbar', '#f0dcc8', '#007acc', '#007acc', '#8b6a4a'],
  ['--bg-tab-active', '#fffefa', '#ffffff', '#1e1e1e', '#1f1a14'],
  ['--bg-tab-inactive', '#f5ebe0', '#ececec', '#2d2d2d', '#2a2218'],
  ['--bg-input', '#ffffff', '#ffffff', '#3c3c3c', '#1f1a14'],
  ['--bg-list-hover', '#faf3eb', '#e8e8e8', '#2a2d2e', '#3d2e1f'],
  ['--bg-list-active', '#ad8262', '#0060c0', '#094771', '#8b6a4a'],
  ['--bg-breadcrumb', '#fffefa', '#ffffff', '#1e1e1e', '#1f1a14'],
  ['--bg-secondary', '#faf3eb', null, null, '#2a2218'],
  ['--bg-tertiary', '#f0e6da', null, null, '#3d2e1f'],
  ['--border-color', '#e8ddd0', '#e7e7e7', '#3c3c3c', '#4a3a2a'],
  ['--border-subtle', '#f0e6da', '#f3f3f3', '#252526', '#3d2e1f'],
  ['--border-focus', '#c4956a', '#007acc', '#007acc', '#c4956a'],
  ['--text-primary', '#3d3028', '#333333', '#cccccc', '#e8ddd0'],
  ['--text-secondary', '#6b5a4d', '#616161', '#858585', '#a89a8a'],
  ['--text-inactive', '#a09080', '#999999', '#6e6e6e', '#7a6652'],
  ['--text-white', '#ffffff', '#ffffff', '#ffffff', '#ffffff'],
  ['--accent', '#d4956a', '#007acc', '#007acc', '#8b6a4a'],
  ['--accent-light', '#e0a87c', '#1a8cdb', '#1a8cdb', '#9b7a5a'],
  ['--accent-subtle', 'rgba(212, 149, 106, .3)', 'rgba(0, 122, 204, .2)', 'rgba(0, 122, 204, .3)', 'rgba(139, 106, 74, .25)'],
  ['--accent-hover', '#c48560', null, null, '#7b5a3a'],
  ['--accent-text', '#3d3028', null, null, null],
  ['--success', '#6aaa5a', '#388a34', '#89d185', '#7aba70'],
  ['--warning', '#d9a830', '#bf8803', '#cca700', '#d9b040'],
  ['--error', '#e05050', '#e51400', '#f14c4c', '#e06060'],
  ['--hover-bg', 'rgba(160, 120, 80, .12)', 'rgba(0, 0, 0, .05)', 'rgba(90, 93, 94, .31)', 'rgba(139, 106, 74, .15)'],
  ['--active-bg', 'rgba(160, 120, 80, .25)', 'rgba(0, 0, 0, .1)', 'rgba(90, 93, 94, .45)', 'rgba(139, 106, 74, .25)'],
  ['--focus-border', '#c4956a', '#007acc', '#007acc', '#c4956a'],
  ['--icon-foreground', '#fdf8f3', '#424242', '#c5c5c5', '#c4b0a0'],
  ['--icon-inactive', '#a09080', '#999999', '#6e6e6e', '#7a6652'],
  ['--terminal-bg', '#fdf8f3', null, null, '#1f1a14'],
  ['--terminal-foreground', '#3d3028', null, null, '#e8ddd0'],
  ['--terminal-cursor', '#e8a87c', null, null, '#c4956a'],
  ['--terminal-selection', '#f0dcc8', null, null, '#4a3a2a'],
];

const LOADING = [
  ['--loading-bg', '#fdf8f3', '#ffffff', '#1e1e1e', '#1f1a14'],
  ['--loading-bg-top', '#f5e4d4', '#dddddd', '#3c3c3c', '#2a2218'],
  ['--loading-bg-bottom', '#f0dcc8', '#007acc', '#007acc', '#8b6a4a'],
  ['--loading-text', '#6b5a4d', '#666', '#888', '#a89a8a'],
  ['--loading-spinner-bg', '#e8ddd0', '#ddd', '#333', '#3d2e1f'],
  ['--loading-spinner-fg', '#e8a87c', '#007acc', '#4ec9b0', '#c4956a'],
];

const expected = (table, theme) => {
  const i = THEME_NAMES.indexOf(theme) + 1;
  return Object.fromEntries(table.filter((row) => row[i] !== null).map((row) => [row[0], row[i]]));
};

/** The custom properties of every rule, keyed by each selector of the rule. */
function customProperties(css) {
  const bySelector = {};
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, selectors, body] of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const props = {};
    for (const [, name, value] of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) props[name] = value.trim();
    if (!Object.keys(props).length) continue;
    for (const selector of selectors.split(',').map((s) => s.replace(/\s+/g, ' ').trim())) {
      bySelector[selector] = { ...bySelector[selector], ...props };
    }
  }
  return bySelector;
}

const themeSheet = customProperties(fs.readFileSync(path.join(top, 'web/css/themes.css'), 'utf8'));
const html = fs.readFileSync(path.join(top, 'web/index.html'), 'utf8');
const loadingSheet = customProperties(/<style id="loading-style">([\s\S]*?)<\/style>/.exec(html)[1]);

test('the table has the 38 colour variables of the page', () => {
  assert.equal(COLOURS.length, 38);
  assert.equal(new Set(COLOURS.map((row) => row[0])).size, 38);
});

for (const theme of THEME_NAMES) {
  test(`theme ${theme} sets exactly its variables, with the table's values`, () => {
    assert.deepEqual(themeSheet[`:root[data-theme="${theme}"]`], expected(COLOURS, theme));
  });
}

test('a document without a theme, and so any unknown name, takes the dark values', () => {
  assert.deepEqual(themeSheet[':root'], expected(COLOURS, 'dark'));
});

test('no other rule of the theme sheet sets a colour variable', () => {
  const selectors = Object.keys(themeSheet).sort();
  assert.deepEqual(selectors, [':root', ...THEME_NAMES.map((t) => `:root[data-theme="${t}"]`)].sort());
});

test('the loading screen has its six colours per theme, the dark ones without a theme', () => {
  assert.deepEqual(loadingSheet[':root'], expected(LOADING, 'dark'));
  for (const theme of ['vermole', 'light', 'choco']) {
    assert.deepEqual(loadingSheet[`[data-theme="${theme}"]`], expected(LOADING, theme), theme);
  }
  // dark needs no rule of its own: it is the default
  assert.equal(loadingSheet['[data-theme="dark"]'], undefined);
});
