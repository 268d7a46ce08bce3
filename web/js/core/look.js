// The console's look: its palette per theme, its font list and the fit rule.

function palette(base, colours) {
  return { ...base, ...colours };
}

const PALETTES = {
  vermole: palette(
    { background: '#fdf8f3', foreground: '#3d3028', cursor: '#e8a87c', cursorAccent: '#fdf8f3', selectionBackground: '#f0dcc8' },
    { red: '#c75050', green: '#2a8a5a', yellow: '#d9a830', blue: '#3070b0', cyan: '#2a8a8a', magenta: '#8060a0', white: '#3d3028', black: '#fdf8f3' },
  ),
  light: palette(
    { background: '#ffffff', foreground: '#333333', cursor: '#333333', cursorAccent: '#ffffff', selectionBackground: '#add6ff' },
    { red: '#cd3131', green: '#008000', yellow: '#795e26', blue: '#0000ff', cyan: '#008080', magenta: '#800080', white: '#000000', black: '#ffffff' },
  ),
  dark: palette(
    { background: '#1e1e1e', foreground: '#cccccc', cursor: '#cccccc', cursorAccent: '#1e1e1e', selectionBackground: '#264f78' },
    { red: '#f14c4c', green: '#4ec9b0', yellow: '#dcdcaa', blue: '#569cd6', cyan: '#4ec9b0', magenta: '#c586c0', white: '#d4d4d4', black: '#1e1e1e' },
  ),
  choco: palette(
    { background: '#1f1a14', foreground: '#e8ddd0', cursor: '#c4956a', cursorAccent: '#1f1a14', selectionBackground: '#4a3a2a' },
    { red: '#e06060', green: '#7aba70', yellow: '#d9b040', blue: '#a8c070', cyan: '#8aaa8a', magenta: '#c4956a', white: '#e8ddd0', black: '#1f1a14' },
  ),
};

/** The terminal palette of a theme; any name that is not one of the four gets `dark`. */
export function terminalPalette(themeName) {
  const chosen = Object.prototype.hasOwnProperty.call(PALETTES, themeName) ? PALETTES[themeName] : PALETTES.dark;
  return { ...chosen };
}

const FONT_FALLBACKS = ["'HackGen Console'", "'Fira Code'", "'Consolas'", "'Meiryo'", 'monospace'];

/** The terminal's CSS font list: the chosen family first, then the fallbacks that differ from it. */
export function terminalFontStack(family) {
  const name = family || 'HackGen Console';
  const first = name === 'monospace' ? name : `'${name}'`;
  return [first, ...FONT_FALLBACKS.filter((f) => f !== first)].join(', ');
}

/**
 * Fits the terminal to its container, less one row so the last line is never cut by the
 * container's bottom padding. Nothing changes while the container cannot be measured (a
 * collapsed panel), so repeated fits never shrink the terminal step by step.
 */
export function fitToContainer(term, fitAddon) {
  if (!term || !fitAddon) return;
  const dims = fitAddon.proposeDimensions();
  if (!dims || !Number.isFinite(dims.cols) || !Number.isFinite(dims.rows)) return;
  const rows = dims.rows > 1 ? dims.rows - 1 : dims.rows;
  if (term.cols !== dims.cols || term.rows !== rows) term.resize(dims.cols, rows);
}
