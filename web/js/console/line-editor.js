// The console's input line, edited by the page itself: the terminal is not connected to a
// shell. This module knows no DOM and no xterm; it is handed a small terminal interface
// (write, cols, hasSelection, getSelection, clearSelection), the command bridge, the settings,
// the clipboard and the run-control hooks, so the whole editor runs under node's test runner.
import { displayWidth, hasControlChar, oneLine, safeTerminalText, unitsAt, unitsBefore } from './line-text.js';

export const ESC = '\x1b';
const CSI = `${ESC}[`;
const RESET = `${CSI}0m`;
export const SGR = { red: `${CSI}31m`, green: `${CSI}32m`, yellow: `${CSI}33m`, cyan: `${CSI}36m`, reset: RESET };
const NL = '\r\n';
const ERASE_LINE_END = `${CSI}K`;
const CLEAR_SCREEN = `${CSI}2J${CSI}H`;

const PROMPT_TEXT = '> ';
/** The prompt: ">" in green and one space. */
export const PROMPT = `${SGR.green}>${RESET} `;

/** The fixed completion words, in the order they are offered. */
export const COMPLETION_WORDS = Object.freeze([
  'pip install', 'pip uninstall', 'pip list', 'pip freeze', 'pip show',
  'python', 'python -m', 'python -c',
  'cd', 'ls', 'dir', 'mkdir', 'rmdir', 'rm', 'cp', 'mv', 'cat', 'echo',
  'clear', 'cls', 'exit', 'help',
]);

const LISTED_CANDIDATES = 10;
const HISTORY_CANDIDATES = 5;

/** The help text, line by line; headings are marked so they can be coloured. */
export const HELP_LINES = Object.freeze([
  { text: '使用可能なコマンド:', heading: true },
  { text: '  python <file>    Pythonファイルを実行' },
  { text: '  pip install <pkg>  パッケージをインストール' },
  { text: '  pip list         インストール済みパッケージ一覧' },
  { text: '  cd <dir>         ディレクトリ移動' },
  { text: '  ls / dir         ファイル一覧' },
  { text: '  cat <file>       ファイル内容を表示' },
  { text: '  clear / cls      画面クリア' },
  { text: '' },
  { text: 'キーバインド:', heading: true },
  { text: '  Ctrl+C           実行中のプロセスを中断' },
  { text: '  Ctrl+U           カーソルより左を削除' },
  { text: '  Ctrl+K           カーソルより右を削除' },
  { text: '  Ctrl+A           行頭に移動' },
  { text: '  Ctrl+E           行末に移動' },
  { text: '  Ctrl+W           直前の単語を削除' },
  { text: '  Ctrl+L           画面クリア（入力保持）' },
  { text: '  Tab              補完' },
  { text: '' },
]);

export const NO_WORK_FOLDER_NOTICE = '⚠ 先に作業フォルダを設定してください（設定ボタン）';

/** The help text as written to the terminal, headings in cyan. */
export function helpText() {
  return HELP_LINES.map(({ text, heading }) => (heading ? `${SGR.cyan}${text}${RESET}` : text) + NL).join('');
}

const left = (n) => (n > 0 ? `${CSI}${n}D` : '');
const right = (n) => (n > 0 ? `${CSI}${n}C` : '');
const lower = (s) => s.toLowerCase();
const startsWithIgnoringCase = (text, start) => lower(text).startsWith(lower(start));

// Keys the terminal sends as escape sequences (normal and application cursor modes).
const KEYS = new Map([
  [`${CSI}A`, 'up'], [`${ESC}OA`, 'up'],
  [`${CSI}B`, 'down'], [`${ESC}OB`, 'down'],
  [`${CSI}C`, 'right'], [`${ESC}OC`, 'right'],
  [`${CSI}D`, 'left'], [`${ESC}OD`, 'left'],
  [`${CSI}3~`, 'delete'],
  [`${CSI}H`, 'home'], [`${CSI}1~`, 'home'], [`${ESC}OH`, 'home'],
  [`${CSI}F`, 'end'], [`${CSI}4~`, 'end'], [`${ESC}OF`, 'end'],
  ['\r', 'enter'], ['\x7f', 'backspace'], ['\b', 'backspace'], ['\t', 'tab'],
  ['\x01', 'home'], ['\x05', 'end'],
  ['\x15', 'killLeft'], ['\x0b', 'killRight'], ['\x17', 'killWord'], ['\x0c', 'redrawClear'],
]);

/** Longest common beginning of the candidates, ignoring case, in the letters of the later ones. */
export function commonBeginning(candidates) {
  let prefix = candidates[0] ?? '';
  for (const candidate of candidates.slice(1)) {
    const a = [...prefix];
    const b = [...candidate];
    let units = 0;
    for (let i = 0; i < a.length && i < b.length && lower(a[i]) === lower(b[i]); i++) units += b[i].length;
    prefix = candidate.slice(0, units);
  }
  return prefix;
}

/** Candidates laid out in columns as wide as the longest plus two, as many as fit. */
export function candidateRows(candidates, columns) {
  const widths = candidates.map((c) => displayWidth(c));
  const cellWidth = Math.max(...widths) + 2;
  const perRow = Math.max(1, Math.floor((columns || 80) / cellWidth));
  const rows = [];
  for (let i = 0; i < candidates.length; i += perRow) {
    const cells = candidates.slice(i, i + perRow).map((c, j, row) => {
      const pad = j === row.length - 1 ? 0 : cellWidth - widths[i + j];
      return safeTerminalText(c) + ' '.repeat(pad);
    });
    rows.push(cells.join(''));
  }
  return rows;
}

const TRAILING_CSI = /(?:\x1b\[[0-?]*[ -/]*[@-~])+$/;

/**
 * Whether the screen cursor stands at a line's start once `text` is written, `before` being
 * where it stood: a text ending in a line break or a carriage return leaves it there, one
 * ending in anything else shown does not; trailing control sequences (colours, erasing, moving
 * home) do not count as shown.
 */
export function endsAtLineStart(text, before) {
  if (!text) return before;
  // Only the end matters: a program's output comes in pieces of many kilobytes.
  const tail = text.length > 64 ? text.slice(-64) : text;
  const shown = tail.replace(TRAILING_CSI, '');
  if (!shown) return tail.length < text.length ? false : before || text.includes(`${CSI}H`);
  const last = shown[shown.length - 1];
  return last === '\n' || last === '\r';
}

/**
 * Takes the prompt and the line off the screen, the screen cursor standing on the line at
 * `cursor`: up to the prompt's first row, then erase to the end of the screen.
 */
export function erasePrompt(line, cursor, cols) {
  const before = displayWidth(PROMPT_TEXT) + displayWidth(line.slice(0, cursor));
  const rows = cols > 0 ? Math.ceil(before / cols) - 1 : 0;
  return `${rows > 0 ? `${CSI}${rows}A` : ''}\r${CSI}J`;
}

/**
 * The one rule for text from outside the line editor (notices, banners): it starts on a line of
 * its own, and when the prompt shows, the prompt and the half-typed line are taken off first
 * and drawn again after it, the screen cursor back where it was in the line.
 * view: { promptShown, atLineStart, line, cursor, cols }.
 */
export function outsideWrite(view, text) {
  const { promptShown, atLineStart, line = '', cursor = line.length, cols = 80 } = view;
  if (!promptShown) return atLineStart || /^\r?\n/.test(text) ? text : NL + text;
  const ends = endsAtLineStart(text, true) ? '' : NL;
  return erasePrompt(line, cursor, cols) + text + ends + PROMPT + safeTerminalText(line) + left(displayWidth(line.slice(cursor)));
}

/** Line state kept in plain fields; the page uses the store's instead (see terminal.js). */
export function localLineState() {
  const history = [];
  return {
    line: '',
    cursor: 0,
    history,
    historyIndex: -1,
    isRunning: false,
    addHistory(entry) {
      if (history.length === 0 || history[history.length - 1] !== entry) history.push(entry);
      this.historyIndex = history.length;
    },
  };
}

/** Line state read from and written to the page state store, so every module sees it. */
export function storeLineState(store) {
  return {
    get line() { return store.commandBuffer; },
    set line(v) { store.setCommandBuffer(v); },
    get cursor() { return store.cursorPos; },
    set cursor(v) { store.setCursorPos(v); },
    get history() { return store.commandHistory; },
    get historyIndex() { return store.historyIndex; },
    set historyIndex(v) { store.setHistoryIndex(v); },
    get isRunning() { return store.isRunning; },
    addHistory(entry) { store.addCommandHistory(entry); },
  };
}

export class LineEditor {
  /**
   * term: { write(text), cols, hasSelection(), getSelection(), clearSelection() };
   * invoke(cmd, args): the command bridge; settings(): the current settings record;
   * clipboard: { readText(), writeText(text) }, both promises;
   * runControl: { startConsoleCommand(line), stopFromConsole() };
   * doc: the document (for the error-explanation button), optional; log: failures only logged.
   */
  constructor({ term, invoke, settings, clipboard, runControl = {}, state = localLineState(), doc = null, log = console.warn }) {
    this.term = term;
    this.invoke = invoke;
    this.settings = settings;
    this.clipboard = clipboard;
    this.runControl = runControl;
    this.state = state;
    this.doc = doc;
    this.log = log;
    this.forgetCompletion();
    // What the screen shows: whether the prompt with the line is up, and whether the screen
    // cursor stands at a line's start. Every write to the terminal goes through this editor.
    this.promptShown = false;
    this.atLineStart = true;
    // Input is handled strictly in arrival order, also across the awaits of completion,
    // paste and stopping, so a key typed meanwhile never edits a line that is being replaced.
    this.queue = Promise.resolve();
  }

  enqueue(work) {
    this.queue = this.queue.then(work).catch((e) => this.log('Console input failed:', e));
    return this.queue;
  }

  write(text) {
    if (!text) return;
    this.term.write(text);
    this.atLineStart = endsAtLineStart(text, this.atLineStart);
  }

  /** Text from outside the editor: on a line of its own, the prompt drawn again after it. */
  writeOutside(text) {
    if (!text) return;
    const { promptShown, atLineStart, line, cursor } = this;
    this.write(outsideWrite({ promptShown, atLineStart, line, cursor, cols: this.term.cols }, text));
  }

  /**
   * A program's output, as it comes (cut anywhere): written as it is. When it comes while the
   * prompt shows (a late chunk, the environment's creation), the prompt goes first; the next
   * prompt brings it back with the line.
   */
  writeProgram(data, done) {
    if (this.promptShown) {
      this.term.write(erasePrompt(this.line, this.cursor, this.term.cols));
      this.promptShown = false;
      this.atLineStart = true;
    }
    this.term.write(data, done);
    this.atLineStart = endsAtLineStart(data, this.atLineStart);
  }

  /** A run takes over the console line: the prompt is erased. */
  takeLine() {
    this.write(this.promptShown ? erasePrompt(this.line, this.cursor, this.term.cols) : `\r${CSI}2K`);
    this.promptShown = false;
  }

  /** The terminal was reset: an empty screen, the cursor home. */
  screenReset() {
    this.promptShown = false;
    this.atLineStart = true;
  }

  get line() { return this.state.line; }
  get cursor() { return this.state.cursor; }
  setLine(line, cursor) {
    this.state.line = line;
    this.state.cursor = cursor;
  }

  /**
   * Writes the prompt with the line, on a line of its own; nothing when the prompt shows
   * already (a second asker, such as the interpreter check after a Ctrl+C, finds it there).
   */
  showPrompt() {
    if (this.promptShown) return;
    const { line, cursor } = this;
    this.write((this.atLineStart ? '' : NL) + PROMPT + safeTerminalText(line) + left(displayWidth(line.slice(cursor))));
    this.promptShown = true;
  }

  /** One piece of data from the terminal: a key's character, an escape sequence or pasted text. */
  handleData(data) {
    return this.enqueue(() => this.process(data));
  }

  /** The key filter: false keeps the key from the terminal. Only key-down events act. */
  handleKey(event) {
    if (event.type !== 'keydown') return true;
    const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
    const key = lower(event.key ?? '');
    if (ctrl && key === 'c' && this.term.hasSelection()) {
      this.copySelection();
      return false;
    }
    if (ctrl && key === 'v') {
      // The web view's own paste would reach the terminal a second time.
      event.preventDefault?.();
      this.enqueue(() => this.pasteFromClipboard());
      return false;
    }
    return true;
  }

  /** Right click: copies the selection when there is one, pastes otherwise. */
  handleContextMenu() {
    if (this.term.hasSelection()) return this.copySelection();
    return this.enqueue(() => this.pasteFromClipboard());
  }

  copySelection() {
    const text = this.term.getSelection();
    this.term.clearSelection();
    return Promise.resolve()
      .then(() => this.clipboard.writeText(text))
      .catch((e) => this.log('Failed to copy to the clipboard:', e));
  }

  async pasteFromClipboard() {
    let text;
    try {
      text = await this.clipboard.readText();
    } catch (e) {
      this.log('Failed to read the clipboard:', e);
      return;
    }
    if (!text || this.state.isRunning) return;
    this.forgetCompletion();
    const clean = oneLine(text).trim();
    if (!clean) return;
    const { line, cursor } = this;
    this.setLine(line.slice(0, cursor) + clean + line.slice(cursor), cursor + clean.length);
    this.redrawLine();
  }

  // Carriage return, erase, prompt and the whole line; the screen cursor back to the cursor.
  redrawLine(prefix = `\r${ERASE_LINE_END}`) {
    const { line, cursor } = this;
    this.write(prefix + PROMPT + safeTerminalText(line) + left(displayWidth(line.slice(cursor))));
    this.promptShown = true;
  }

  forgetCompletion() {
    this.completion = { candidates: [], index: 0, left: '' };
  }

  async process(data) {
    // Only Tabs in a row cycle; any other input makes the next Tab complete afresh.
    if (data !== '\t') this.forgetCompletion();
    if (data === '\x03') return this.interrupt();
    if (this.state.isRunning) return this.processInput(data);
    return this.processEditing(data);
  }

  async interrupt() {
    if (this.term.hasSelection()) return;
    this.write(`^C${NL}`);
    this.promptShown = false;
    if (this.state.isRunning) await this.runControl.stopFromConsole?.();
    this.setLine('', 0);
    this.state.historyIndex = this.state.history.length;
    this.showPrompt();
  }

  // While a program runs the line is what it will read. Input goes on at the line's end.
  processInput(data) {
    const key = KEYS.get(data);
    if (key === 'enter') {
      const input = this.line;
      this.write(NL);
      this.setLine('', 0);
      Promise.resolve()
        .then(() => this.invoke('send_stdin', { input }))
        .catch((e) => this.log('Failed to send input:', e));
      return;
    }
    if (key === 'backspace') {
      const { line } = this;
      if (!line) return;
      const units = unitsBefore(line, line.length);
      const width = displayWidth(line.slice(line.length - units));
      this.setLine(line.slice(0, line.length - units), line.length - units);
      this.write('\b'.repeat(width) + ' '.repeat(width) + '\b'.repeat(width));
      return;
    }
    // Any text without a control character: a key, an input-method commit, an astral character.
    if (data && !hasControlChar(data)) {
      const line = this.line + data;
      this.setLine(line, line.length);
      this.write(data);
    }
  }

  async processEditing(data) {
    const key = KEYS.get(data);
    if (key && this[`key_${key}`]) return this[`key_${key}`]();
    if (!data || hasControlChar(data[0])) return;
    this.insert(oneLine(data));
  }

  insert(text) {
    if (!text) return;
    const { line, cursor } = this;
    const after = line.slice(cursor);
    this.setLine(line.slice(0, cursor) + text + after, cursor + text.length);
    if (!after) this.write(safeTerminalText(text));
    else this.write(ERASE_LINE_END + safeTerminalText(text + after) + left(displayWidth(after)));
  }

  async key_enter() {
    const trimmed = this.line.trim();
    this.write(NL);
    this.promptShown = false;
    this.setLine('', 0);
    if (!trimmed) {
      this.showPrompt();
      return;
    }
    this.state.addHistory(trimmed);
    this.state.historyIndex = this.state.history.length;
    await this.executeCommand(trimmed);
  }

  showHistoryEntry(entry) {
    this.setLine(entry, entry.length);
    this.redrawLine();
  }

  key_up() {
    const { history } = this.state;
    if (history.length === 0 || this.state.historyIndex <= 0) return;
    this.state.historyIndex -= 1;
    this.showHistoryEntry(history[this.state.historyIndex]);
  }

  key_down() {
    const { history } = this.state;
    const index = this.state.historyIndex;
    if (index < 0) return;
    if (index < history.length - 1) {
      this.state.historyIndex = index + 1;
      this.showHistoryEntry(history[index + 1]);
    } else if (index === history.length - 1) {
      this.state.historyIndex = history.length;
      this.showHistoryEntry('');
    }
  }

  key_left() {
    const { line, cursor } = this;
    if (cursor === 0) return;
    const units = unitsBefore(line, cursor);
    this.state.cursor = cursor - units;
    this.write(left(displayWidth(line.slice(cursor - units, cursor))));
  }

  key_right() {
    const { line, cursor } = this;
    if (cursor >= line.length) return;
    const units = unitsAt(line, cursor);
    this.state.cursor = cursor + units;
    this.write(right(displayWidth(line.slice(cursor, cursor + units))));
  }

  key_backspace() {
    const { line, cursor } = this;
    if (cursor === 0) return;
    const units = unitsBefore(line, cursor);
    const rest = line.slice(cursor);
    this.setLine(line.slice(0, cursor - units) + rest, cursor - units);
    this.write(left(displayWidth(line.slice(cursor - units, cursor))) + ERASE_LINE_END + safeTerminalText(rest) + left(displayWidth(rest)));
  }

  key_delete() {
    const { line, cursor } = this;
    if (cursor >= line.length) return;
    const rest = line.slice(cursor + unitsAt(line, cursor));
    this.setLine(line.slice(0, cursor) + rest, cursor);
    this.write(ERASE_LINE_END + safeTerminalText(rest) + left(displayWidth(rest)));
  }

  key_home() {
    const { line, cursor } = this;
    if (cursor === 0) return;
    this.write(left(displayWidth(line.slice(0, cursor))));
    this.state.cursor = 0;
  }

  key_end() {
    const { line, cursor } = this;
    if (cursor >= line.length) return;
    this.write(right(displayWidth(line.slice(cursor))));
    this.state.cursor = line.length;
  }

  key_killLeft() {
    const { line, cursor } = this;
    if (cursor === 0) return;
    this.setLine(line.slice(cursor), 0);
    this.redrawLine();
  }

  key_killRight() {
    const { line, cursor } = this;
    this.setLine(line.slice(0, cursor), cursor);
    this.write(ERASE_LINE_END);
  }

  key_killWord() {
    const { line, cursor } = this;
    if (cursor === 0) return;
    let start = cursor;
    while (start > 0 && line[start - 1] === ' ') start--;
    while (start > 0 && line[start - 1] !== ' ') start--;
    this.setLine(line.slice(0, start) + line.slice(cursor), start);
    this.redrawLine();
  }

  key_redrawClear() {
    this.redrawLine(CLEAR_SCREEN);
  }

  key_tab() {
    return this.completeCommandLine();
  }

  /** Tab: completes the word left of the cursor, lists the candidates, or cycles through them. */
  async completeCommandLine() {
    const { line, cursor } = this;
    const before = line.slice(0, cursor);
    const after = line.slice(cursor);
    const memory = this.completion;

    if (before === memory.left && memory.candidates.length > 1) {
      memory.index = (memory.index + 1) % memory.candidates.length;
      const candidate = memory.candidates[memory.index];
      // Remember what is now left of the cursor, so the next Tab goes on cycling.
      memory.left = candidate;
      this.setLine(candidate + after, candidate.length);
      this.redrawLine();
      return;
    }

    const words = before.split(/\s+/);
    const lastWord = words[words.length - 1];
    const base = before.slice(0, before.length - lastWord.length);
    const candidates = [];
    const add = (c) => {
      if (!candidates.includes(c)) candidates.push(c);
    };
    this.completion = { candidates, index: 0, left: before };

    if (words.length === 1 || (words.length === 2 && lower(words[0]) === 'pip')) {
      for (const word of COMPLETION_WORDS) if (startsWithIgnoringCase(word, before)) add(word);
    }

    const folder = this.settings()?.syncFolder;
    if (folder && lastWord) {
      try {
        const entries = await this.invoke('list_files', { path: folder });
        for (const entry of entries ?? []) {
          if (typeof entry?.name !== 'string' || !startsWithIgnoringCase(entry.name, lastWord)) continue;
          add(base + entry.name + (entry.is_dir ? '/' : ''));
        }
      } catch {
        // A folder that cannot be listed just offers no names.
      }
    }

    const { history } = this.state;
    let fromHistory = 0;
    for (let i = history.length - 1; i >= 0 && fromHistory < HISTORY_CANDIDATES; i--) {
      const entry = history[i];
      if (entry === before || !startsWithIgnoringCase(entry, before) || candidates.includes(entry)) continue;
      add(entry);
      fromHistory++;
    }

    if (candidates.length === 0) return;
    if (candidates.length === 1) {
      this.completion.left = '';
      this.setLine(candidates[0] + after, candidates[0].length);
      this.redrawLine();
      return;
    }

    const prefix = commonBeginning(candidates);
    if (prefix.length > before.length) {
      this.completion.left = prefix;
      this.setLine(prefix + after, prefix.length);
    }
    let listing = NL + candidateRows(candidates.slice(0, LISTED_CANDIDATES), this.term.cols).map((row) => row + NL).join('');
    if (candidates.length > LISTED_CANDIDATES) {
      listing += `${SGR.yellow}... 他 ${candidates.length - LISTED_CANDIDATES} 件${RESET}${NL}`;
    }
    this.redrawLine(listing);
  }

  /** Runs one entered line: the local commands here, every other line as a console command. */
  async executeCommand(line) {
    const trimmed = String(line).trim();
    switch (lower(trimmed)) {
      case 'clear':
      case 'cls':
        this.write(CLEAR_SCREEN);
        this.showPrompt();
        this.doc?.getElementById('error-explain-btn')?.remove();
        return;
      case 'exit':
      case 'quit':
        this.write(`exit${NL}`);
        this.showPrompt();
        return;
      case 'help':
        this.write(helpText());
        this.showPrompt();
        return;
      default:
        break;
    }
    if (!this.settings()?.syncFolder) {
      this.write(`${SGR.yellow}${NO_WORK_FOLDER_NOTICE}${RESET}${NL}${NL}`);
      this.showPrompt();
      return;
    }
    await this.runControl.startConsoleCommand?.(trimmed);
  }
}
