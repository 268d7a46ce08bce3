// Starting and stopping runs from the page: the Run buttons and Ctrl+Enter run the active
// pane's Python file, a console line that is not local runs as a console command, and the run
// events fill the terminal, open plot windows and end the run. The rules live in run-rules.js.
import { invoke, listen } from '../bridge.js';
import * as store from '../store.js';
import * as saving from '../editor/saving.js';
import { declareSteps, fillSteps } from '../steps.js';
import { safeTerminalText } from './line-text.js';
import { SGR } from './line-editor.js';
import { printToConsole, setBeforeOutside, showConsolePrompt, takeConsoleLine, writeProgramOutput } from './console-out.js';
import {
  MAX_PLOT_WINDOWS, OutputQueue, createMarkerScanner, createStringBound, fileNameOf, isStreamlitSource, keepLastError,
  plotLabel, plotTitle, workFolderOf,
} from './run-rules.js';

const RESET = SGR.reset;
const NL = '\r\n';
const RUN_TITLE = '実行 (Ctrl+Enter)';
const STOP_TITLE = '停止';

// What a run asks of the areas above the console: the explorer shows what the run wrote, the
// activity log counts runs and errors, the AI chat explains an error.
const up = declareSteps({
  loadFileTree: null,
  countActivity: null,
  flushActivityLog: null,
  explainError: null,
  ensureAiSidebarOpen: null,
});

let lastRunFile = null;
let plotWindowCount = 0;
let plotLimitWarned = false;
let scanner = createMarkerScanner();
// A stop in progress: a completion that lands meanwhile wins and the stop then writes nothing.
let stopping = false;
// A run's completion that has landed and waits for its output to be drawn.
let completing = false;

const queue = new OutputQueue({
  write: writeProgramOutput,
  schedule: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
});
// The program's escape strings, across both streams in the order they are written.
let bound = createStringBound();

/** A program's text on its way to the terminal, its escape strings bounded. */
function pushOutput(text, isStderr) {
  if (!text) return;
  if (!isStderr) {
    queue.push(bound.scan(text), false);
    return;
  }
  // The red around stderr begins and ends with an ESC, which ends any string in the terminal
  // too; the bound is told so, and a string left open inside is cancelled before the reset.
  queue.push(bound.end(), false);
  queue.push(bound.scan(text) + bound.end(), true);
}

/** The run's output is all written, no escape string left open. */
function endOutput() {
  queue.push(bound.end(), false);
  bound = createStringBound();
}

// Every notice and prompt comes after what the program printed before it.
setBeforeOutside(() => {
  queue.push(bound.end(), false);
  queue.flush();
});

/** Writes a notice after everything the run printed so far. */
function write(text) {
  printToConsole(text);
}

function writePrompt() {
  showConsolePrompt();
}

function track(counter) {
  up.countActivity(counter);
}

/** The Run buttons of both panes as running (stop icon, "停止") or not. */
export function setRunButtonsRunning(running) {
  for (const id of ['btn-run', 'btn-run-2']) {
    const button = document.getElementById(id);
    const icon = button?.querySelector('.run-icon');
    if (!icon) continue;
    const src = running ? icon.dataset.iconStop : icon.dataset.iconPlay;
    if (src) icon.setAttribute('src', src);
    button.title = running ? STOP_TITLE : RUN_TITLE;
    button.classList.toggle('running', running);
  }
}

const STATUS_ICONS = { success: 'check', error: 'close' };

/** The status bar's run field: a text of a kind ("success", "error", "running", "interrupted"). */
export function setRunStatus(text, kind) {
  const status = document.getElementById('run-status');
  if (!status) return;
  status.replaceChildren();
  if (STATUS_ICONS[kind]) {
    const icon = document.createElement('span');
    icon.className = 'material-symbols-outlined run-status-icon';
    icon.textContent = STATUS_ICONS[kind];
    status.append(icon);
  }
  status.append(document.createTextNode(text));
  status.className = kind ? `status-${kind}` : '';
}

function setRunning(running) {
  store.setIsRunning(running);
  setRunButtonsRunning(running);
}

function removeErrorExplainButton() {
  document.getElementById('error-explain-btn')?.remove();
}

/** Offers "エラー解説" in the terminal panel's header. */
export function showErrorExplainButton() {
  removeErrorExplainButton();
  const clear = document.getElementById('btn-clear-terminal');
  if (!clear?.parentNode) return;
  const button = document.createElement('button');
  button.id = 'error-explain-btn';
  button.className = 'error-explain-btn';
  button.type = 'button';
  const icon = document.createElement('span');
  icon.className = 'material-symbols-outlined';
  icon.textContent = 'help';
  button.append(icon, document.createTextNode(' エラー解説'));
  button.addEventListener('click', () => {
    button.remove();
    startErrorExplanation();
  });
  clear.parentNode.insertBefore(button, clear);
}

/** Hands the kept stderr to the AI's error explanation. */
export async function startErrorExplanation() {
  track('errorExplain');
  up.ensureAiSidebarOpen();
  await up.explainError(store.lastErrorOutput);
  store.clearErrorOutput();
}

/** Opens the plot window of a marker's file, at most MAX_PLOT_WINDOWS since the last Run. */
export function requestPlotWindow(path, interactive) {
  if (plotWindowCount >= MAX_PLOT_WINDOWS) {
    if (!plotLimitWarned) {
      plotLimitWarned = true;
      write(`${SGR.yellow}[警告: グラフウィンドウの上限(${MAX_PLOT_WINDOWS}個)に達しました。これ以上のグラフは表示されません]${RESET}${NL}`);
    }
    return;
  }
  plotWindowCount += 1;
  const args = {
    filePath: path,
    windowId: plotLabel(Date.now(), plotWindowCount),
    theme: store.settings.theme || 'vermole',
    title: plotTitle(interactive, lastRunFile),
  };
  invoke(interactive ? 'open_plotly_window' : 'open_plot_window', args).catch((e) => {
    console.error('Failed to open a plot window:', e);
    write(`${SGR.red}[グラフウィンドウの作成に失敗: ${safeTerminalText(e)}]${RESET}${NL}`);
    plotWindowCount -= 1;
  });
}

function onOutput({ output, is_stderr: isStderr }) {
  const text = String(output ?? '');
  if (isStderr) {
    store.setLastErrorOutput(keepLastError(store.lastErrorOutput, text));
    pushOutput(text, true);
    return;
  }
  for (const piece of scanner.scan(text)) {
    if (piece.path) requestPlotWindow(piece.path, piece.interactive);
    else pushOutput(piece.text, false);
  }
}

function onComplete(payload) {
  pushOutput(scanner.finish(), false);
  endOutput();
  scanner = createMarkerScanner();
  const venv = payload?.venv === true;
  // The venv's creation reports like a run but never ends one that is going on.
  if (venv && store.isRunning) return;
  // The run ends on the screen once the last of its output is drawn: a flood's backlog is
  // still written frame by frame, and "完了" and the prompt come after it.
  if (!venv) completing = true;
  queue.whenIdle(() => finishRun(payload, venv));
}

function finishRun(payload, venv) {
  const code = payload?.exit_code;
  if (venv && store.isRunning) return;
  if (!venv) {
    completing = false;
    setRunning(false);
  }
  if (code === 0) {
    setRunStatus('完了', 'success');
  } else {
    setRunStatus('エラー', 'error');
    track('error');
    if (store.lastErrorOutput.trim()) showErrorExplainButton();
  }
  writePrompt();
  const folder = store.settings.syncFolder;
  if (folder) up.loadFileTree(folder);
}

/** Subscribes to the run events. */
export async function initPythonEventListeners() {
  listen('python-output', onOutput);
  listen('python-complete', onComplete);
}

function yellow(text) {
  return `${SGR.yellow}${text}${RESET}${NL}`;
}

function startFailed(e) {
  write(`${SGR.red}Error: ${safeTerminalText(e)}${RESET}${NL}${NL}`);
  setRunning(false);
  setRunStatus('エラー', 'error');
  writePrompt();
}

function activeRunFile() {
  const pane = store.isSplit && store.activeEditor === 2 ? 2 : 1;
  return { pane, path: pane === 2 ? store.activeFile2 : store.activeFile };
}

/** Runs the active pane's Python file; while something runs, stops it instead. */
export async function runCurrentFile() {
  if (store.isRunning) {
    await stopRunningProcess();
    return;
  }
  track('run');
  up.flushActivityLog('run');
  const { pane, path } = activeRunFile();
  if (!path) return;
  if (!path.endsWith('.py')) {
    write(`${SGR.yellow}⚠ Pythonファイル (.py) のみ実行できます${RESET}${NL}${NL}`);
    return;
  }
  lastRunFile = path;
  // The last run's plot windows close while the file is saved: the run waits for both, and
  // neither waits for the other.
  const closed = invoke('close_plot_windows').then(() => {
    plotWindowCount = 0;
    plotLimitWarned = false;
  }, (e) => console.warn('Failed to close plot windows:', e));
  try {
    await saving.saveCurrentFile?.(pane);
  } catch (e) {
    console.warn('Failed to save before the run:', e);
  }
  const editor = pane === 2 ? store.editor2 : store.editor;
  const source = editor?.getValue?.() ?? '';
  const streamlit = isStreamlitSource(source);
  await closed;
  store.clearErrorOutput();
  removeErrorExplainButton();
  setRunning(true);
  setRunStatus('実行中...', 'running');
  takeConsoleLine();
  const name = safeTerminalText(fileNameOf(path));
  if (streamlit) {
    write(`> Streamlit実行: ${SGR.cyan}${name}${RESET}${NL}`);
    write(yellow('ブラウザで http://localhost:8501 を開いてください'));
  } else {
    write(`> 実行: ${SGR.cyan}${name}${RESET}${NL}`);
  }
  scanner = createMarkerScanner();
  try {
    await invoke('run_python_venv', { filePath: path, workFolder: workFolderOf(path, store.settings.syncFolder) });
  } catch (e) {
    startFailed(e);
  }
}

/**
 * Starts a console line (trimmed, case kept) as a console command; the console calls it for
 * every line that is not one of its local commands, once a work folder is set.
 */
export async function startConsoleCommand(line) {
  setRunning(true);
  setRunStatus('実行中...', 'running');
  scanner = createMarkerScanner();
  try {
    await invoke('run_command', { command: line, workingDir: store.settings.syncFolder });
  } catch (e) {
    startFailed(e);
  }
}

/**
 * Stops the current run. `fromConsole` is Ctrl+C in the console: the notice is written without
 * the empty line before it and no prompt follows, since the console writes its own.
 */
export async function stopRunningProcess({ fromConsole = false } = {}) {
  if (!store.isRunning || stopping || completing) return;
  stopping = true;
  try {
    await invoke('kill_process');
  } catch (e) {
    console.warn('Failed to stop the process:', e);
    stopping = false;
    return;
  }
  stopping = false;
  // The run's own completion came first: it writes the status and the prompt.
  if (!store.isRunning || completing) return;
  pushOutput(scanner.finish(), false);
  endOutput();
  scanner = createMarkerScanner();
  write(`${fromConsole ? '' : NL}${yellow('⚠ プロセスを強制終了しました')}${NL}`);
  setRunning(false);
  setRunStatus('中断', 'interrupted');
  if (!fromConsole) writePrompt();
}

/** The interpreter check after the settings have loaded; it writes the console's first prompt. */
export async function checkAndSetupVenv() {
  try {
    await invoke('get_venv_info');
  } catch {
    write(`${SGR.yellow}注意: Pythonが見つかりません。設定を確認してください。${RESET}${NL}${NL}`);
  }
  writePrompt();
}

// The editor's Ctrl+Enter runs the active file.
fillSteps({ runCurrentFile });
