// The settings file and dialog on the page: start-up loading, saving, the live controls, the
// work-folder picker, the Python source and the venv reset. The flows live in settings-flow.js;
// this module hands them the page's real parts.
import { invoke, listen } from '../bridge.js';
import * as store from '../store.js';
import * as explorer from '../explorer/explorer.js';
import * as editorPanes from '../editor/editor.js';
import * as runControl from '../console/run-control.js';
import { fitTerminal } from '../console/terminal.js';
import { printToConsole } from '../console/console-out.js';
import { open as openDialog } from '../shell/dialog.js';
import { fillSteps } from '../steps.js';
import * as flow from './settings-flow.js';
import { getFontFamily as fontListOf } from '../core/settings-model.js';
import { monacoThemeFor, registerMonacoThemes } from '../core/theme-model.js';
import { dialogUi, showSettingsDialog, wireLiveControls, wireOpenAndClose } from './settings-dialog.js';
import { applyTheme } from './themes.js';

export { activateSettingsTab, hideSettingsDialog, showSettingsDialog } from './settings-dialog.js';

// The native folder picker: one folder, or null when cancelled.
function pickFolder() {
  return openDialog({ directory: true, multiple: false });
}

// Without the editor's own italic switch, the custom themes are redefined here and the current
// theme put on again, which redraws the comments.
function italicFallback(on) {
  const monaco = globalThis.monaco;
  if (!monaco?.editor) return;
  registerMonacoThemes(monaco, on);
  monaco.editor.setTheme(monacoThemeFor(store.settings.theme));
}

// Steps owned by the explorer, the editor and run control, looked up when called, so each is
// used as soon as its module provides it.
const hooks = {
  get loadFileTree() { return explorer.loadFileTree; },
  get watchSyncFolder() { return explorer.watchSyncFolder; },
  get checkAndSetupVenv() { return runControl.checkAndSetupVenv; },
  get updateItalicComments() { return editorPanes.updateItalicComments ?? italicFallback; },
};

const env = {
  invoke,
  listen,
  getSettings: () => store.settings,
  setSettings: (record) => store.setSettings(record),
  ui: dialogUi(document),
  applyTheme,
  monaco: () => globalThis.monaco ?? null,
  editors: () => [store.editor, store.editor2].filter(Boolean),
  setTerminalFont(size, family) {
    const term = store.terminal;
    if (!term) return;
    term.options.fontSize = size;
    term.options.fontFamily = family;
    fitTerminal();
  },
  print(text) {
    if (store.terminal) printToConsole(text);
    else console.info(text);
  },
  pickFolder,
  hooks,
  schedule: (fn, ms) => setTimeout(fn, ms),
  log: console,
};

// settings.json read while the editor loads, for the start-up step below.
let readAhead = null;

/** Begins reading settings.json now; the start-up step takes what was read. */
export function readSettingsEarly() {
  readAhead ??= flow.readSettingsAhead(invoke);
}

/** Reads settings.json and puts every setting into effect (start-up). */
export function loadSettings() {
  const ahead = readAhead;
  readAhead = null;
  return flow.loadSettings(ahead ? { ...env, invoke: ahead } : env);
}

/** Reads the dialog into the record, writes settings.json and applies it; answers success. */
export function saveSettings() {
  return flow.saveSettings(env);
}

/** Makes the default data folder the work folder and saves it. */
export function useDefaultDataFolder() {
  return flow.useDefaultDataFolder(env);
}

/** Copies the record into the dialog's controls. */
export function fillSettingsDialog() {
  env.ui.fill(store.settings);
}

/** Puts the record's theme, font and options on the editor panes. */
export function applyEditorSettings() {
  flow.applyEditorSettings(env);
}

/** The CSS font list of the chosen family (the record's when none is given). */
export function getFontFamily(family = store.settings.fontFamily) {
  return fontListOf(family);
}

/** Puts the record's size and font on the terminal. */
export function applyTerminalFont() {
  flow.applyTerminalFont(env);
}

export const applyTerminalFontSize = applyTerminalFont;

/** Shows the chosen interpreter's version in the dialog and the status bar. */
export function updatePythonVersionDisplay() {
  return flow.updatePythonVersionDisplay(env);
}

/** "参照": puts a folder chosen in the native picker into the work-folder field. */
export function selectFolder() {
  return flow.selectFolder(env);
}

/**
 * Installs the dialog's live controls (once, at start-up). Opening, closing and the tabs are
 * wired here too, so the dialog works on its own.
 */
export function initFontSizeControls() {
  wireLiveControls({
    change: (key, value) => flow.applyControl(env, key, value),
    resetFont: () => flow.resetFont(env),
    resetVenv: () => flow.resetVenv(env),
    selectFolder,
  }, document);
  wireOpenAndClose({ save: saveSettings }, document);
}

// The editor's Ctrl+, opens the dialog; the explorer falls back to the default folder when the
// work folder is gone.
fillSteps({ showSettingsDialog, useDefaultDataFolder });
