// The activity log's counting, work time and entries, free of the DOM: the clock, the timers,
// the request call and the store come in from outside, so the rules run under node's tests.

/** The counters in the order every entry lists them. */
export const COUNTER_KEYS = Object.freeze([
  'keystrokes', 'runCount', 'saveCount', 'copyCount', 'cutCount', 'pasteCount',
  'copyChars', 'cutChars', 'pasteChars', 'errorCount', 'errorExplainCount',
  'codeExplainCount', 'codeCheckCount', 'exerciseSubmitCount',
]);

/** A stretch of work ends this long after the last keystroke, run or focus. */
export const IDLE_MS = 180_000;

export const ACTIVITY_PATH = '/api/logs/activity';
export const AI_LOG_PATH = '/api/logs/ai';

// The keys of each AI exchange's input and output, in the order they are sent.
const AI_SHAPES = {
  explain: { input: ['code'], output: ['response'] },
  check: { input: ['code'], output: ['response'] },
  chat: { input: ['message', 'code'], output: ['response'] },
  error_explain: { input: ['errorOutput', 'code'], output: ['response'] },
  exercise_submit: { input: ['code', 'exerciseId', 'score'], output: ['response'] },
};

// Tracker operations and the counter each adds to; the three measured ones add a length too.
const SIMPLE = {
  run: 'runCount', save: 'saveCount', error: 'errorCount', errorExplain: 'errorExplainCount',
  codeExplain: 'codeExplainCount', codeCheck: 'codeCheckCount', exerciseSubmit: 'exerciseSubmitCount',
};
const MEASURED = {
  copy: ['copyCount', 'copyChars'],
  cut: ['cutCount', 'cutChars'],
  paste: ['pasteCount', 'pasteChars'],
};

// Keys pressed by themselves that are no keystroke.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** Whole seconds of `ms`, halves rounded up. */
export function roundSeconds(ms) {
  return Math.floor(ms / 1000 + 0.5);
}

function zeroCounters() {
  return Object.fromEntries(COUNTER_KEYS.map((k) => [k, 0]));
}

function lengthOf(n) {
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

// Only the keys a type sends, in its order; a type of its own goes as given.
function shaped(value, keys) {
  if (!keys || value === null || typeof value !== 'object') return value ?? null;
  const out = {};
  for (const k of keys) if (k in value) out[k] = value[k];
  return out;
}

/**
 * The activity log of one page load. `env`: now() (milliseconds), setTimeout/clearTimeout,
 * invoke (the command bridge), serverUrl, store ({ authToken, activeFile }, read when used),
 * sessionId, log ({ error }).
 */
export function createActivityLog(env) {
  const log = env.log ?? console;
  let counters = zeroCounters();
  let workMs = 0;
  let stretchStart = null;
  let stretchEnd = 0;
  let idleTimer = null;
  let periodStart = env.now();

  const iso = (ms) => new Date(ms).toISOString();

  function stopIdleTimer() {
    if (idleTimer !== null) env.clearTimeout(idleTimer);
    idleTimer = null;
  }

  function resumeWorkTime() {
    const now = env.now();
    if (stretchStart === null) stretchStart = now;
    stretchEnd = now + IDLE_MS;
    stopIdleTimer();
    idleTimer = env.setTimeout(() => {
      idleTimer = null;
      pauseWorkTime();
    }, IDLE_MS);
  }

  function pauseWorkTime() {
    stopIdleTimer();
    if (stretchStart === null) return;
    // A timer that fires late (a busy or sleeping machine) adds no more than the idle limit.
    workMs += Math.max(0, Math.min(env.now(), stretchEnd) - stretchStart);
    stretchStart = null;
  }

  function post(path, entry, failure) {
    const token = env.store.authToken;
    // The body is built and sent here and nowhere kept or written out.
    try {
      return Promise.resolve(env.invoke('http_request', {
        url: `${env.serverUrl}${path}`,
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(entry),
      })).then(() => {}, (e) => log.error(failure, e));
    } catch (e) {
      log.error(failure, e);
      return Promise.resolve();
    }
  }

  function activeFile() {
    return env.store.activeFile ?? null;
  }

  const tracker = {};
  for (const [op, key] of Object.entries(SIMPLE)) tracker[op] = () => { counters[key] += 1; };
  for (const [op, [count, chars]] of Object.entries(MEASURED)) {
    tracker[op] = (length) => {
      counters[count] += 1;
      counters[chars] += lengthOf(length);
    };
  }
  tracker.keystroke = () => {
    counters.keystrokes += 1;
    resumeWorkTime();
  };
  const countRun = tracker.run;
  tracker.run = () => {
    countRun();
    resumeWorkTime();
  };
  Object.freeze(tracker);

  /** Sends what was counted since the last entry as one entry of `trigger`; never waits on it. */
  function flush(trigger) {
    if (!env.store.authToken) return Promise.resolve();
    pauseWorkTime();
    if (workMs === 0 && COUNTER_KEYS.every((k) => counters[k] === 0)) return Promise.resolve();
    const at = env.now();
    const entry = {
      sessionId: env.sessionId,
      timestamp: iso(at),
      trigger,
      period: { from: iso(periodStart), to: iso(at) },
      activeFile: activeFile(),
      stats: { ...counters, workTimeSeconds: roundSeconds(workMs) },
    };
    counters = zeroCounters();
    workMs = 0;
    periodStart = at;
    return post(ACTIVITY_PATH, entry, 'Activity log send error:');
  }

  /** Sends one AI exchange: its type, what was asked and what came back. */
  function logAi(type, input, output) {
    if (!env.store.authToken) return Promise.resolve();
    const shape = AI_SHAPES[type];
    const entry = {
      sessionId: env.sessionId,
      timestamp: iso(env.now()),
      type,
      activeFile: activeFile(),
      input: shaped(input, shape?.input),
      output: shaped(output, shape?.output),
    };
    return post(AI_LOG_PATH, entry, 'AI log send error:');
  }

  /** Drops everything counted (the user changed): nothing of it goes out under the next user. */
  function reset() {
    counters = zeroCounters();
    workMs = 0;
    stretchStart = null;
    stopIdleTimer();
    periodStart = env.now();
  }

  return {
    tracker,
    flush,
    logAi,
    reset,
    resumeWorkTime,
    pauseWorkTime,
    /** A copy of the counters and the work time so far (closed stretches only), for checks. */
    snapshot: () => ({ ...counters, workMs }),
  };
}

// ---- Page-wide counting

function insideEditor(target) {
  return typeof target?.closest === 'function' && target.closest('.monaco-editor') !== null;
}

/** The length of the text selected in `editor` (all its selections), 0 when none. */
export function selectionLength(editor) {
  const model = editor?.getModel?.();
  if (!model) return 0;
  const selections = editor.getSelections?.() ?? [editor.getSelection?.()].filter(Boolean);
  let n = 0;
  for (const s of selections) if (s && !s.isEmpty?.()) n += model.getValueInRange(s).length;
  return n;
}

// The pasted text of a Monaco paste event: the clipboard's text, else what landed in the model.
function editorPasteLength(editor, event) {
  const text = event?.clipboardEvent?.clipboardData?.getData?.('text/plain');
  if (typeof text === 'string' && text.length > 0) return text.length;
  const model = editor?.getModel?.();
  if (model && event?.range) return model.getValueInRange(event.range).length;
  return 0;
}

/**
 * Installs the page's own counting: keys in an editor, copy, cut and paste, and the window's
 * focus. `page`: win (addEventListener), editors() (the editors that exist now),
 * currentEditor(); `activity` the log made by `createActivityLog`. Answers `watchEditors`,
 * which picks up an editor made later (it also runs on every focus, key and paste).
 */
export function installPageCounting(page, activity) {
  const { tracker } = activity;
  const watched = new WeakSet();

  function watchEditors() {
    for (const editor of page.editors()) {
      if (!editor || watched.has(editor) || typeof editor.onDidPaste !== 'function') continue;
      watched.add(editor);
      editor.onDidPaste((event) => {
        const n = editorPasteLength(editor, event);
        if (n > 0) tracker.paste(n);
      });
    }
  }

  const win = page.win;
  win.addEventListener('focusin', watchEditors, true);
  win.addEventListener('keydown', (event) => {
    watchEditors();
    if (!insideEditor(event.target) || MODIFIER_KEYS.has(event.key)) return;
    tracker.keystroke();
  }, true);
  for (const kind of ['copy', 'cut']) {
    win.addEventListener(kind, () => {
      const editor = page.currentEditor();
      if (!editor) return;
      tracker[kind](selectionLength(editor));
    }, true);
  }
  win.addEventListener('paste', (event) => {
    watchEditors();
    // A paste into an editor is counted by the editor itself, once.
    if (insideEditor(event.target)) return;
    const text = event.clipboardData?.getData?.('text/plain') ?? '';
    if (text.length > 0) tracker.paste(text.length);
  }, true);
  win.addEventListener('focus', () => activity.resumeWorkTime());
  win.addEventListener('blur', () => activity.pauseWorkTime());
  watchEditors();
  return watchEditors;
}
