// The four themes without the page: which editor theme and terminal palette a theme name gets,
// the two custom editor themes, the plot windows' backgrounds, and the theme switch itself with
// everything it touches passed in.
import { terminalPalette } from './look.js';

export { terminalPalette };

/** The theme names in the order of their buttons. */
export const THEME_NAMES = Object.freeze(['vermole', 'light', 'dark', 'choco']);

/** The local-storage key of the cached theme that the page's head applies before painting. */
export const THEME_STORAGE_KEY = 'vermole-theme';

const EDITOR_THEMES = Object.freeze({ vermole: 'vermole', light: 'vs', dark: 'vs-dark', choco: 'choco' });

function known(table, name) {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(table, name);
}

/** The editor theme of a theme name; any name that is not one of the four gets "vs-dark". */
export function monacoThemeFor(name) {
  return known(EDITOR_THEMES, name) ? EDITOR_THEMES[name] : 'vs-dark';
}

const PLOT_BACKGROUNDS = Object.freeze({ dark: '#1e1e1e', light: '#ffffff', choco: '#1f1a14', vermole: '#fdf8f3' });

/** The background of a plot window opened while a theme is on. */
export function plotWindowBackground(name) {
  return known(PLOT_BACKGROUNDS, name) ? PLOT_BACKGROUNDS[name] : '#2d2d2d';
}

// Token colours of the custom themes; the rules are matched by prefix, so "comment" also covers
// "comment.python".
const TOKEN_COLOURS = {
  vermole: {
    base: 'vs',
    text: ['3d3028', 'fffefa'],
    comment: '9a8878', keyword: 'c75050', string: '2a8a5a', number: 'd07030', type: '8060a0',
    function: '3070b0', variable: '3d3028', constant: 'd07030', operator: '5a4a40',
  },
  choco: {
    base: 'vs-dark',
    text: ['e8ddd0', '1f1a14'],
    comment: '7a6652', keyword: 'd4a574', string: 'a8c070', number: 'e8a060', type: 'c4956a',
    function: 'dab080', variable: 'e8ddd0', constant: 'e8a060', operator: 'a89a8a',
  },
};

const EDITOR_COLOURS = {
  vermole: {
    'editor.background': '#fffefa',
    'editor.foreground': '#3d3028',
    'editor.lineHighlightBackground': '#faf3eb',
    'editor.selectionBackground': '#f0dcc8',
    'editorCursor.foreground': '#e8a87c',
    'editorWhitespace.foreground': '#e8ddd0',
    'editorLineNumber.foreground': '#b0a090',
    'editorLineNumber.activeForeground': '#6b5a4d',
    'editorIndentGuide.background': '#e8ddd0',
    'editorIndentGuide.activeBackground': '#d8c8b8',
    'editor.selectionHighlightBackground': '#f0dcc880',
    'editorBracketMatch.background': '#f0c4a850',
    'editorBracketMatch.border': '#e8a87c',
  },
  choco: {
    'editor.background': '#1f1a14',
    'editor.foreground': '#e8ddd0',
    'editor.lineHighlightBackground': '#2a2218',
    'editor.selectionBackground': '#4a3a2a',
    'editorCursor.foreground': '#c4956a',
    'editorWhitespace.foreground': '#3d2e1f',
    'editorLineNumber.foreground': '#7a6652',
    'editorLineNumber.activeForeground': '#a89a8a',
    'editorIndentGuide.background': '#3d2e1f',
    'editorIndentGuide.activeBackground': '#4a3a2a',
    'editor.selectionHighlightBackground': '#4a3a2a80',
    'editorBracketMatch.background': '#8b6a4a40',
    'editorBracketMatch.border': '#c4956a',
  },
};

/** The definition of one custom editor theme ("vermole" or "choco") for `defineTheme`. */
export function customThemeData(name, italicComments = true) {
  const c = TOKEN_COLOURS[name];
  const rule = (token, foreground) => ({ token, foreground });
  return {
    base: c.base,
    inherit: true,
    rules: [
      { token: '', foreground: c.text[0], background: c.text[1] },
      // An empty font style is an explicit upright one, so the base theme's style cannot leak in.
      { token: 'comment', foreground: c.comment, fontStyle: italicComments ? 'italic' : '' },
      rule('keyword', c.keyword),
      rule('string', c.string),
      rule('number', c.number),
      rule('type', c.type),
      rule('class', c.type),
      rule('function', c.function),
      rule('variable', c.variable),
      rule('identifier', c.variable),
      rule('constant', c.constant),
      rule('operator', c.operator),
      rule('delimiter', c.operator),
    ],
    colors: { ...EDITOR_COLOURS[name] },
  };
}

/**
 * Defines the "vermole" and "choco" editor themes with comments in italics or upright. Takes the
 * editor's namespace, so it can run as soon as the editor has loaded (and again when the italic
 * setting changes).
 */
export function registerMonacoThemes(monaco, italicComments = true) {
  for (const name of ['vermole', 'choco']) {
    monaco.editor.defineTheme(name, customThemeData(name, italicComments !== false));
  }
}

/**
 * Switches the theme everywhere: the root's `data-theme`, the cached name, the editor's global
 * theme and pane 1's, the terminal's palette and the chat's code blocks. It neither changes the
 * settings record nor saves the file; its callers do.
 * env: { root, storage, monaco, editor, updateTerminalTheme, rehighlightChatCodeBlocks }, each
 * optional (what does not exist yet is skipped).
 */
export function applyThemeTo(env, name) {
  env.root?.setAttribute('data-theme', name);
  try {
    env.storage?.setItem(THEME_STORAGE_KEY, name);
  } catch {
    // Without storage the theme still applies; only the next start cannot pre-paint it.
  }
  const editorTheme = monacoThemeFor(name);
  env.monaco?.editor?.setTheme(editorTheme);
  env.editor?.updateOptions?.({ theme: editorTheme });
  env.updateTerminalTheme?.(name);
  env.rehighlightChatCodeBlocks?.();
}
