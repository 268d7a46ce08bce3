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
import { fitToContainer, terminalFontStack, terminalPalette } from '../core/look.js';
import { attachLineEditor, printToConsole, showConsolePrompt } from './console-out.js';

export { COMPLETION_WORDS, HELP_LINES, helpText } from './line-editor.js';
export { displayWidth, safeTerminalText } from './line-text.js';
export { terminalFontStack, terminalPalette } from '../core/look.js';

const BANNER = `${SGR.cyan}VERMOLE Editor ターミナル${SGR.reset}\r\n`;
// Lines the learner can scroll back through; the console benchmark measures what they cost.
export const SCROLLBACK_LINES = 10000;
const BANNER_FIT_MS = 100;
const SECOND_FIT_MS = 300;
const RESIZE_DEBOUNCE_MS = 100;

let lineEditor = null;

/**
 * Creates the terminal, wires the line editor and opens it in `terminal-container` once the code
 * font has loaded. Until then writes wait in the terminal's buffer: xterm.js measures a glyph's
 * width once, so a glyph measured in a fallback face would keep the wrong width.
 */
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
    scrollback: SCROLLBACK_LINES,
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  // Links in the output open in the system browser; the shell refuses all but http and https.
  term.loadAddon(new WebLinksAddon((_event, uri) => {
    shellOpen(uri).catch((e) => console.warn('Failed to open link:', e));
  }));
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
  attachLineEditor(lineEditor);

  container.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    lineEditor.handleContextMenu();
  });
  term.attachCustomKeyEventHandler((event) => lineEditor.handleKey(event));
  term.onData((data) => lineEditor.handleData(data));

  codeFontLoaded(term).then(() => {
    term.open(container);
    syncScrollbarOncePerFrame(term);
    fitToContainer(term, fitAddon);
    // A face that arrives later (the bold one, or a font chosen in the settings) is measured anew.
    document.fonts.addEventListener('loadingdone', () => remeasureFont(term));
    // The first prompt comes from the interpreter check of run control.
    setTimeout(() => {
      fitTerminal();
      printToConsole(BANNER);
    }, BANNER_FIT_MS);
    setTimeout(fitTerminal, SECOND_FIT_MS);
  });
  // A zoom of the page shows as a resize; the glyphs' widths change with it, so they are
  // measured again too.
  let resizeTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => (term.element ? remeasureFont(term) : fitTerminal()), RESIZE_DEBOUNCE_MS);
  });
  return term;
}

/**
 * xterm.js brings its scrollbar up to date on every line that scrolls the buffer, which made a
 * flood of output spend most of its time there (200,000 lines took seconds more). The scrollbar
 * is only drawn once a frame, so the buffer's scrolls are gathered into one update per frame;
 * every other update (a resize, a buffer switch) goes through as before. Called once the
 * terminal is open (the viewport is made then); left alone when it is not shaped as expected.
 */
function syncScrollbarOncePerFrame(term) {
  const viewport = term._core?._viewport;
  const sync = viewport?._sync;
  if (typeof sync !== 'function' || typeof requestAnimationFrame !== 'function') return;
  let queued = false;
  viewport._sync = function syncGathered(...args) {
    // The buffer's scroll calls it without arguments; the frame's own update passes one.
    if (args.length) return sync.apply(this, args);
    if (queued) return undefined;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      sync.call(viewport);
    });
    return undefined;
  };
}

/**
 * Resolves once the terminal's regular face has loaded (or failed to); the bold one comes with
 * the idle preload, or with the first bold text, and is measured when it arrives.
 */
async function codeFontLoaded(term) {
  const { fontFamily, fontSize } = term.options;
  try {
    await document.fonts.load(`${fontSize}px ${fontFamily}`);
  } catch (e) {
    console.warn('The code font did not load; the console opens in a fallback face:', e);
  }
}

/**
 * Has xterm.js measure its cell and every glyph again: it does so only when the font family
 * changes, so the family is changed and set back.
 */
export function remeasureFont(term = store.terminal) {
  if (!term?.element) return;
  const family = term.options.fontFamily;
  term.options.fontFamily = 'monospace';
  term.options.fontFamily = family;
  fitTerminal();
}

/** Fits the terminal to its container (after panel, sidebar, window or font changes). */
export function fitTerminal() {
  fitToContainer(store.terminal, store.fitAddon);
}

/** Writes the prompt (with the line being typed), unless it shows already. */
export function showPrompt() {
  showConsolePrompt();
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
  if (lineEditor) {
    lineEditor.screenReset();
    lineEditor.writeOutside(BANNER);
    lineEditor.redrawLine('');
  } else {
    term.write(BANNER + PROMPT);
  }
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
