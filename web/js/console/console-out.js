// The one way text reaches the console's screen once the line editor is up: notices from any
// area, the prompt, and a program's output. The line editor knows what the screen shows (the
// prompt, the half-typed line), so a notice never lands on the prompt line and the learner's
// line comes back after it. Before the terminal exists, notices go to the developer console.
import * as store from '../store.js';
import { PROMPT } from './line-editor.js';

let editor = null;
let beforeOutside = null;

/** Called once by the terminal with its line editor. */
export function attachLineEditor(lineEditor) {
  editor = lineEditor;
}

/**
 * Run control's step that hands over the output it still holds (and ends an escape string the
 * program left open), so a notice or a prompt always follows what was printed before it.
 */
export function setBeforeOutside(fn) {
  beforeOutside = fn;
}

function settle() {
  try {
    beforeOutside?.();
  } catch (e) {
    console.warn('Failed to write the pending output:', e);
  }
}

/** Text from outside the line editor (already safe): on its own line, the prompt after it. */
export function printToConsole(text) {
  if (!text) return;
  settle();
  if (editor) editor.writeOutside(text);
  else if (store.terminal) store.terminal.write(text);
  else console.info(text);
}

/** The prompt with the line being typed, unless it shows already. */
export function showConsolePrompt() {
  settle();
  if (editor) editor.showPrompt();
  else store.terminal?.write(PROMPT);
}

/** A run takes over the console line: the prompt goes. */
export function takeConsoleLine() {
  settle();
  if (editor) editor.takeLine();
  else store.terminal?.write('\r\x1b[2K');
}

/** A program's output, as it comes; `done` once the terminal has taken it in. */
export function writeProgramOutput(data, done) {
  if (editor) editor.writeProgram(data, done);
  else if (store.terminal) store.terminal.write(data, done);
  else done?.();
}
