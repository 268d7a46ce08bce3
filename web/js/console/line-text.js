// Text measurements for the console line: terminal columns, code-point steps and the one
// filter that keeps outside text from carrying control sequences into the terminal.

// Code-point ranges that take two terminal columns. They match the terminal's own default
// width table, so cursor moves computed here land where the terminal draws the glyphs.
const WIDE_RANGES = [
  [0x1100, 0x115f],
  [0x2e80, 0x303e],
  [0x3040, 0xa4cf],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe6f],
  [0xff01, 0xff60],
  [0xffe0, 0xffe6],
  [0x20000, 0x2fffd],
  [0x30000, 0x3fffd],
];

/** Columns one code point takes: 2 for wide East Asian glyphs, 1 for everything else. */
export function codePointWidth(cp) {
  if (cp < 0x1100) return 1;
  for (const [lo, hi] of WIDE_RANGES) {
    if (cp < lo) return 1;
    if (cp <= hi) return 2;
  }
  return 1;
}

/** Terminal columns a text takes, summed over its code points (a lone surrogate counts 1). */
export function displayWidth(text) {
  let width = 0;
  for (const ch of text) width += codePointWidth(ch.codePointAt(0));
  return width;
}

const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;

/** String units of the code point that ends at `index` (2 for a surrogate pair, else 1). */
export function unitsBefore(text, index) {
  if (index <= 0) return 0;
  if (index >= 2 && isLow(text.charCodeAt(index - 1)) && isHigh(text.charCodeAt(index - 2))) return 2;
  return 1;
}

/** String units of the code point that starts at `index`. */
export function unitsAt(text, index) {
  if (index >= text.length) return 0;
  if (index + 1 < text.length && isHigh(text.charCodeAt(index)) && isLow(text.charCodeAt(index + 1))) return 2;
  return 1;
}

// C0 controls, DEL and the C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;

/** True when the text holds any control character (C0, DEL or C1). */
export function hasControlChar(text) {
  return CONTROL.test(text);
}

/**
 * Text from outside a program's output (file names, notices) made safe to write: each control
 * character becomes "?", so a name can never move the cursor or start an escape sequence.
 */
export function safeTerminalText(text) {
  return String(text).replace(CONTROLS, '?');
}

/** Text made one line for the input line: line breaks and tabs become spaces, other controls go. */
export function oneLine(text) {
  return String(text).replace(/\r\n|[\r\n\t]/g, ' ').replace(CONTROLS, '');
}
