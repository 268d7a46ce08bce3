// A fake terminal and a line editor wired to fakes, shared by the console tests.
import { LineEditor, localLineState } from '../../web/js/console/line-editor.js';

export function fakeTerminal({ cols = 80, selection = '' } = {}) {
  return {
    cols,
    selection,
    writes: [],
    write(text) { this.writes.push(text); },
    hasSelection() { return this.selection !== ''; },
    getSelection() { return this.selection; },
    clearSelection() { this.selection = ''; },
    get output() { return this.writes.join(''); },
    take() {
      const out = this.output;
      this.writes = [];
      return out;
    },
  };
}

/**
 * An editor over fakes. `files` answers list_files; `clipboardText` is what a paste reads (an
 * Error rejects); every invoke, clipboard write and run-control call is recorded in `calls`.
 */
export function makeEditor({ line = '', cursor = line.length, history = [], running = false, settings = {}, files = [], clipboardText = '', cols, selection, doc } = {}) {
  const term = fakeTerminal({ cols, selection });
  const calls = [];
  const logged = [];
  const state = localLineState();
  state.line = line;
  state.cursor = cursor;
  state.history.push(...history);
  state.historyIndex = history.length ? history.length : -1;
  state.isRunning = running;
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'list_files') {
      if (files instanceof Error) throw files.message;
      return files;
    }
    throw `未実装: ${cmd}`;
  };
  const clipboard = {
    async readText() {
      calls.push(['clipboard.readText']);
      if (clipboardText instanceof Error) throw clipboardText;
      return clipboardText;
    },
    async writeText(text) { calls.push(['clipboard.writeText', text]); },
  };
  const runControl = {
    async startConsoleCommand(l) { calls.push(['startConsoleCommand', l]); },
    async stopFromConsole() {
      calls.push(['stopFromConsole']);
      term.write('[stopped]');
      state.isRunning = false;
    },
  };
  const editor = new LineEditor({
    term, invoke, clipboard, runControl, state, doc,
    settings: () => ({ syncFolder: '', ...settings }),
    log: (...args) => logged.push(args),
  });
  const feed = async (...pieces) => {
    for (const p of pieces) await editor.handleData(p);
  };
  return { editor, term, state, calls, logged, feed };
}
