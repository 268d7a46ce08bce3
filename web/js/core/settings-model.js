// The settings record and its file, without the page: key order, the merge of a file into the
// defaults, the reading of the dialog's number fields, the step buttons, the font list and the
// editor options. Everything here is a plain function so node can check it.
import { defaultSettings } from '../store.js';
import { terminalFontStack } from './look.js';

/** The record's keys in the order the file is written. */
export const SETTINGS_KEYS = Object.freeze([
  'syncFolder', 'pythonSource', 'theme', 'fontFamily', 'fontSize', 'terminalFontSize', 'tabSize',
  'wordWrap', 'minimap', 'lineNumbers', 'italicComments', 'autoComplete', 'autoSave',
]);

const TEXT_KEYS = ['syncFolder', 'pythonSource', 'theme', 'fontFamily'];
const BOOLEAN_KEYS = ['wordWrap', 'minimap', 'lineNumbers', 'italicComments', 'autoComplete', 'autoSave'];

/**
 * The number settings: the range of their dialog control (values outside it never reach the
 * editor or the terminal) and the value a field that reads as nothing or 0 gives.
 */
export const SIZE_SETTINGS = Object.freeze({
  fontSize: Object.freeze({ min: 8, max: 32, fieldFallback: 14 }),
  terminalFontSize: Object.freeze({ min: 8, max: 24, fieldFallback: 13 }),
  tabSize: Object.freeze({ min: 1, max: 8, fieldFallback: 4 }),
});

export const FONT_FAMILIES = Object.freeze(['HackGen Console', 'Consolas', 'Menlo', 'monospace']);
export const PYTHON_SOURCES = Object.freeze(['bundled', 'system']);

/** What the font reset puts in the controls and the record. */
export const FONT_RESET = Object.freeze({ fontFamily: 'HackGen Console', fontSize: 14, terminalFontSize: 13 });

/** A number setting brought into its control's range. */
export function clampSize(key, value) {
  const { min, max } = SIZE_SETTINGS[key];
  return Math.min(max, Math.max(min, value));
}

// A value that the native side or the controls could not use counts as absent, so a file edited
// by hand with a wrong type still gives a working record.
function usableText(key, value) {
  if (typeof value !== 'string' || value === '') return false;
  if (key === 'pythonSource') return PYTHON_SOURCES.includes(value);
  if (key === 'fontFamily') return FONT_FAMILIES.includes(value);
  return true;
}

/**
 * A new record built key by key from a parsed file: texts take the file's value unless it is
 * missing or empty, numbers and booleans unless they are missing or null; values of the wrong
 * type or outside the known choices take the default too. Other keys are dropped.
 */
export function mergeSettings(file, defaults = defaultSettings()) {
  const source = file !== null && typeof file === 'object' && !Array.isArray(file) ? file : {};
  const record = {};
  for (const key of SETTINGS_KEYS) {
    const value = Object.hasOwn(source, key) ? source[key] : undefined;
    if (TEXT_KEYS.includes(key)) {
      record[key] = usableText(key, value) ? value : defaults[key];
    } else if (BOOLEAN_KEYS.includes(key)) {
      record[key] = typeof value === 'boolean' ? value : defaults[key];
    } else {
      record[key] = typeof value === 'number' && Number.isFinite(value)
        ? clampSize(key, Math.trunc(value))
        : defaults[key];
    }
  }
  return record;
}

/**
 * Reads the text of settings.json (a leading byte-order mark dropped). Answers the parsed object,
 * or throws when the text is not JSON or not a JSON object (an array, a number, null).
 */
export function parseSettingsText(text) {
  // A file saved by an editor that writes a byte-order mark is the same text without it.
  const value = JSON.parse(text.startsWith('\uFEFF') ? text.slice(1) : text);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new SyntaxError('settings.json does not hold a JSON object');
  }
  return value;
}

/** The file's text: the thirteen keys in order, two-space indent, no trailing newline. */
export function formatSettingsFile(record) {
  const ordered = {};
  for (const key of SETTINGS_KEYS) ordered[key] = record[key];
  return JSON.stringify(ordered, null, 2);
}

/**
 * A number field as the record takes it: read as a whole number; nothing or 0 gives the key's
 * field fallback (14, 13, 4); the result is kept in the control's range.
 */
export function sizeFromField(key, text) {
  const n = Number.parseInt(String(text ?? ''), 10);
  if (!Number.isFinite(n) || n === 0) return SIZE_SETTINGS[key].fieldFallback;
  return clampSize(key, n);
}

/**
 * What a "−" or "+" button makes of its field: one step towards the field's bound, never past
 * it. `min`, `max` and `value` are the field's attribute texts (missing: 1, 100, the minimum).
 */
export function stepValue({ min, max, value }, action) {
  const low = readNumber(min, 1);
  const high = readNumber(max, 100);
  const current = readNumber(value, low);
  if (action === 'increase' && current < high) return current + 1;
  if (action === 'decrease' && current > low) return current - 1;
  return current;
}

function readNumber(text, fallback) {
  if (text === null || text === undefined || text === '') return fallback;
  const n = Number.parseInt(String(text), 10);
  return Number.isFinite(n) ? n : fallback;
}

/**
 * The CSS font list of a family: the family first (quoted unless it is "monospace"), then the
 * fallbacks without it. The terminal uses the same list, so both come from one place.
 */
export function getFontFamily(family) {
  return terminalFontStack(family);
}

/** The options every editor pane gets from the record, with the editor theme given. */
export function editorOptions(record, theme) {
  const suggest = record.autoComplete === true;
  return {
    theme,
    fontFamily: getFontFamily(record.fontFamily),
    fontSize: clampSize('fontSize', record.fontSize ?? 18),
    tabSize: clampSize('tabSize', record.tabSize ?? 4),
    wordWrap: record.wordWrap ? 'on' : 'off',
    minimap: { enabled: record.minimap ?? true },
    lineNumbers: (record.lineNumbers ?? true) ? 'on' : 'off',
    quickSuggestions: suggest,
    suggestOnTriggerCharacters: suggest,
    wordBasedSuggestions: suggest ? 'currentDocument' : 'off',
  };
}

/** The terminal's font size from the record, in its control's range. */
export function terminalFontSize(record) {
  return clampSize('terminalFontSize', record.terminalFontSize ?? 15);
}

/**
 * Where a settings file that cannot be used is kept: beside it, with ".bak" added. `name` is
 * what the rename command takes.
 */
export function backupOf(path) {
  const name = String(path).split(/[\\/]/).pop();
  return { path: `${path}.bak`, name: `${name}.bak` };
}
