// The terminal console in the bottom panel: xterm.js with its fit and web-links add-ons, fed
// into the page's own line editor. Other modules write their notices to `terminal` from the
// store; text that did not come from a program goes through `safeTerminalText` first.
import { Terminal } from '../../lib/xterm/xterm.mjs';
import { FitAddon } from '../../lib/xterm/addon-fit.mjs';
import { WebLinksAddon } from '../../lib/xterm/addon-web-links.mjs';
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { readClipboardText, writeClipboardText } from '../shell/clipboard.js';
import { open as shellOpen } from '../shell/shell.js';
import { startConsoleCommand, stopRunningProcess } from './run-control.js';
import { LineEditor, PROMPT, SGR, storeLineState } from './line-editor.js';
import { fitToContainer, terminalFontStack, terminalPalette } from './look.js';

export { COMPLETION_WORDS, HELP_LINES, helpText } from './line-editor.js';
export { displayWidth, safeTerminalText } from './line-text.js';
export { terminalFontStack, terminalPalette } from './look.js';

const BANNER = `${SGR.cyan}VERMOLE Editor ターミナル${SGR.reset}\r\n`;
const BANNER_FIT_MS = 100;
const SECOND_FIT_MS = 300;
const RESIZE_DEBOUNCE_MS = 100;

let lineEditor = null;

/** Creates the terminal, opens it in `terminal-container` and wires the line editor. */
export function initTerminal() {
  const container = document.getElementById('terminal-container');
  if (!container) {
    console.error('Failed to create the terminal: no terminal-container');
    return null;
  }
  const { settings } = store;
  const term = new Terminal({
    theme: terminalPalette(settings.theme || 'vermole'),
    fontFamily: terminalFontStack(settings.fontFamily),
    fontSize: settings.terminalFontSize ?? 13,
    cursorBlink: true,
    convertEol: true,
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  // Links in the output open in the system browser; the shell refuses all but http and https.
  term.loadAddon(new WebLinksAddon((_event, uri) => {
    shellOpen(uri).catch((e) => console.warn('Failed to open link:', e));
  }));
  term.open(container);
  fitToContainer(term, fitAddon);
  store.setTerminal(term);
  store.setFitAddon(fitAddon);

  lineEditor = new LineEditor({
    term,
    invoke,
    settings: () => store.settings,
    clipboard: { readText: readClipboardText, writeText: writeClipboardText },
    runControl: {
      startConsoleCommand: (line) => startConsoleCommand(line),
      stopFromConsole: () => stopRunningProcess({ fromConsole: true }),
    },
    state: storeLineState(store),
    doc: document,
  });

  container.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    lineEditor.handleContextMenu();
  });
  term.attachCustomKeyEventHandler((event) => lineEditor.handleKey(event));
  term.onData((data) => lineEditor.handleData(data));

  // The first prompt comes from the interpreter check of run control.
  setTimeout(() => {
    fitTerminal();
    term.write(BANNER);
  }, BANNER_FIT_MS);
  setTimeout(fitTerminal, SECOND_FIT_MS);
  let resizeTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(fitTerminal, RESIZE_DEBOUNCE_MS);
  });
  return term;
}

/** Fits the terminal to its container (after panel, sidebar, window or font changes). */
export function fitTerminal() {
  fitToContainer(store.terminal, store.fitAddon);
}

/** Writes the prompt. */
export function showPrompt() {
  store.terminal?.write(PROMPT);
}

/** Puts the palette of a theme on the terminal. */
export function updateTerminalTheme(themeName) {
  if (store.terminal) store.terminal.options.theme = terminalPalette(themeName);
}

/** Runs one entered line: a local command, or a console command. */
export function executeCommand(line) {
  return lineEditor?.executeCommand(line);
}

/** Tab completion of the current line. */
export function completeCommandLine() {
  return lineEditor?.completeCommandLine();
}

/**
 * The clear button: a fresh screen with the banner and the prompt. The line being typed is
 * kept and shown again, as Ctrl+L does, so the screen never disagrees with the line.
 */
export function clearTerminal() {
  const term = store.terminal;
  if (!term) return;
  term.reset();
  term.write(BANNER);
  if (lineEditor) lineEditor.redrawLine('');
  else showPrompt();
  document.getElementById('error-explain-btn')?.remove();
}

/**
 * Forgets the line being typed without touching the screen; for run control when a run takes
 * over the console line, so that the run's input does not start with the abandoned text.
 */
export function clearInputLine() {
  store.setCommandBuffer('');
  store.setCursorPos(0);
}
