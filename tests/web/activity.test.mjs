// The activity log's rules under a mocked clock and a stand-in bridge: when entries go out,
// what they hold, work time, sign-out, and what the page-wide listeners count.
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import {
  COUNTER_KEYS, IDLE_MS, createActivityLog, installPageCounting, roundSeconds,
} from '../../web/js/account/activity-model.js';

const SERVER = 'http://127.0.0.1:4000';
const SESSION = '0b6f7a52-3c1e-4d7b-9a0e-5f3c2d1e0a9b';
const T0 = Date.UTC(2026, 3, 1, 9, 0, 0, 0);
const settle = () => new Promise((r) => setImmediate(r));

/** A log on the mocked clock; `sent` holds each request's [path, headers, body object]. */
function setup(t, { token = null, activeFile = null, fail = false } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: T0 });
  const sent = [];
  const errors = [];
  const store = { authToken: token, activeFile };
  const invoke = async (cmd, args) => {
    assert.equal(cmd, 'http_request');
    sent.push({ path: args.url.slice(SERVER.length), method: args.method, headers: args.headers, text: args.body, body: JSON.parse(args.body) });
    if (fail) throw new Error('未実装: http_request');
    return { status: 200, body: '' };
  };
  const log = createActivityLog({
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h),
    invoke,
    serverUrl: SERVER,
    store,
    sessionId: SESSION,
    log: { error: (...a) => errors.push(a) },
  });
  const tick = (ms) => t.mock.timers.tick(ms);
  return { log, store, sent, errors, tick, tracker: log.tracker };
}

const zeroStats = () => Object.fromEntries(COUNTER_KEYS.map((k) => [k, 0]));
const stats = (over = {}, seconds = 0) => ({ ...zeroStats(), ...over, workTimeSeconds: seconds });

test('entries: when they go out and what they hold', async (t) => {
  const cases = [
    {
      name: 'signed out, nothing goes; after a sign-in the next run sends all since load',
      steps: ({ log, store, tracker, tick }) => {
        tracker.keystroke(); tracker.copy(3); tracker.run(); log.flush('run');
        tick(5_000);
        store.authToken = 'tok-b';
        tracker.run(); log.flush('run');
      },
      entries: [{ trigger: 'run', from: 0, to: 5_000, stats: stats({ keystrokes: 1, copyCount: 1, copyChars: 3, runCount: 2 }, 5) }],
    },
    {
      name: 'a user who signs out leaves nothing for the next',
      token: 'tok-a',
      steps: ({ log, store, tracker, tick }) => {
        tracker.keystroke(); tracker.keystroke(); tick(1_000); tracker.run(); log.flush('run');
        tick(2_000); tracker.keystroke(); tracker.paste(9); tracker.error(); tick(4_000);
        store.authToken = null; log.reset();
        tick(1_000);
        store.authToken = 'tok-b';
        tracker.run(); log.flush('run');
      },
      entries: [
        { trigger: 'run', from: 0, to: 1_000, stats: stats({ keystrokes: 2, runCount: 1 }, 1) },
        { trigger: 'run', from: 7_000, to: 8_000, stats: stats({ runCount: 1 }, 0), token: 'tok-b' },
      ],
    },
    {
      name: 'a flush with nothing counted sends nothing and keeps the period start',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        log.flush('save'); tick(3_000); tracker.save(); log.flush('save');
      },
      entries: [{ trigger: 'save', from: 0, to: 3_000, stats: stats({ saveCount: 1 }) }],
    },
    {
      name: 'a run with no file is one run entry; with a file, run then the save before it',
      token: 'tok-a',
      steps: ({ log, tracker }) => {
        tracker.run(); log.flush('run');
        tracker.run(); log.flush('run'); tracker.save(); log.flush('save');
      },
      entries: [
        { trigger: 'run', from: 0, to: 0, stats: stats({ runCount: 1 }) },
        { trigger: 'run', from: 0, to: 0, stats: stats({ runCount: 1 }) },
        { trigger: 'save', from: 0, to: 0, stats: stats({ saveCount: 1 }) },
      ],
    },
    {
      name: 'a key and nothing else: the idle timer closes the stretch at 180 s',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        tracker.keystroke(); tick(IDLE_MS + 60_000); log.flush('save');
      },
      entries: [{ trigger: 'save', from: 0, to: IDLE_MS + 60_000, stats: stats({ keystrokes: 1 }, 180) }],
    },
    {
      name: 'a key, then the window loses the focus at 60 s',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        tracker.keystroke(); tick(60_000); log.pauseWorkTime(); tick(100_000);
        // The idle timer stopped with the stretch: nothing more is added later.
        tick(IDLE_MS); log.flush('save');
      },
      entries: [{ trigger: 'save', from: 0, to: 340_000, stats: stats({ keystrokes: 1 }, 60) }],
    },
    {
      name: 'keys restart the idle timer; copy, paste and saves do not',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        tracker.keystroke(); tick(100_000); tracker.keystroke(); tick(100_000);
        tracker.copy(1); tracker.save(); tick(IDLE_MS); log.flush('save');
      },
      entries: [{ trigger: 'save', from: 0, to: 380_000, stats: stats({ keystrokes: 2, copyCount: 1, copyChars: 1, saveCount: 1 }, 280) }],
    },
    {
      name: '1,499 ms of work is 1 s; 1,500 ms is 2 s',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        tracker.keystroke(); tick(1_499); log.flush('run');
        tracker.keystroke(); tick(1_500); log.flush('run');
      },
      entries: [
        { trigger: 'run', from: 0, to: 1_499, stats: stats({ keystrokes: 1 }, 1) },
        { trigger: 'run', from: 1_499, to: 2_999, stats: stats({ keystrokes: 1 }, 2) },
      ],
    },
    {
      name: 'a flush closes the stretch: later time opens only with the next key',
      token: 'tok-a',
      steps: ({ log, tracker, tick }) => {
        tracker.keystroke(); tick(10_000); log.flush('save');
        tick(50_000); tracker.save(); log.flush('save');
      },
      entries: [
        { trigger: 'save', from: 0, to: 10_000, stats: stats({ keystrokes: 1 }, 10) },
        { trigger: 'save', from: 10_000, to: 60_000, stats: stats({ saveCount: 1 }, 0) },
      ],
    },
    {
      name: 'every counter goes in its place, a missing length adds 0',
      token: 'tok-a',
      activeFile: '/w/a.py',
      steps: ({ log, tracker }) => {
        tracker.copy(); tracker.cut(4); tracker.paste(2); tracker.errorExplain(); tracker.codeExplain();
        tracker.codeCheck(); tracker.exerciseSubmit(); tracker.error();
        log.flush('close');
      },
      entries: [{
        trigger: 'close', from: 0, to: 0, activeFile: '/w/a.py',
        stats: stats({ copyCount: 1, cutCount: 1, cutChars: 4, pasteCount: 1, pasteChars: 2, errorCount: 1, errorExplainCount: 1, codeExplainCount: 1, codeCheckCount: 1, exerciseSubmitCount: 1 }),
      }],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const env = setup(t, { token: c.token ?? null, activeFile: c.activeFile ?? null });
      c.steps(env);
      await settle();
      assert.equal(env.sent.length, c.entries.length);
      c.entries.forEach((want, i) => {
        const { path, method, headers, body } = env.sent[i];
        assert.equal(path, '/api/logs/activity');
        assert.equal(method, 'POST');
        assert.deepEqual(headers, { Authorization: `Bearer ${want.token ?? c.token ?? 'tok-b'}`, 'Content-Type': 'application/json' });
        const at = new Date(T0 + want.to).toISOString();
        assert.deepEqual(body, {
          sessionId: SESSION,
          timestamp: at,
          trigger: want.trigger,
          period: { from: new Date(T0 + want.from).toISOString(), to: at },
          activeFile: want.activeFile ?? null,
          stats: want.stats,
        });
        // The body lists its keys in a fixed order.
        assert.deepEqual(Object.keys(body), ['sessionId', 'timestamp', 'trigger', 'period', 'activeFile', 'stats']);
        assert.deepEqual(Object.keys(body.stats), [...COUNTER_KEYS, 'workTimeSeconds']);
      });
      assert.deepEqual(env.errors, []);
    });
  }
});

test('the timestamp is UTC with milliseconds, and the counts made during a send belong to the next', async (t) => {
  const env = setup(t, { token: 'tok-a' });
  env.tick(7);
  env.tracker.save();
  const pending = env.log.flush('save');
  env.tracker.save();
  await pending;
  assert.match(env.sent[0].body.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.007Z$/);
  assert.deepEqual(env.log.snapshot(), { ...zeroStats(), saveCount: 1, workMs: 0 });
});

test('a send that fails is logged without the entry and not sent again', async (t) => {
  const env = setup(t, { token: 'tok-secret', fail: true });
  env.tracker.keystroke();
  env.tracker.run();
  await env.log.flush('run');
  assert.equal(env.errors.length, 1);
  assert.equal(env.errors[0][0], 'Activity log send error:');
  assert.ok(!JSON.stringify(env.errors).includes('tok-secret'), 'no token in the log');
  assert.deepEqual(env.log.snapshot(), { ...zeroStats(), workMs: 0 });
  await env.log.flush('run');
  assert.equal(env.sent.length, 1, 'the lost entry is not repeated');
});

test('AI exchanges: nothing signed out, else the exact body of each type', async (t) => {
  const signedOut = setup(t);
  await signedOut.log.logAi('explain', { code: 'x' }, { response: 'y' });
  assert.equal(signedOut.sent.length, 0);
  t.mock.timers.reset();

  const cases = [
    ['explain', { code: 'print(1)' }, { response: 'r' },
      '{"code":"print(1)"}', '{"response":"r"}'],
    ['check', { code: 'a=1' }, { response: 'ok' },
      '{"code":"a=1"}', '{"response":"ok"}'],
    ['chat', { code: 'c', message: 'なぜ？' }, { response: 'だから' },
      '{"message":"なぜ？","code":"c"}', '{"response":"だから"}'],
    ['error_explain', { code: 'c', errorOutput: 'Traceback' }, { response: 'r' },
      '{"errorOutput":"Traceback","code":"c"}', '{"response":"r"}'],
    ['exercise_submit', { score: 80, exerciseId: 'ex-1', code: 'c' }, { response: 'raw' },
      '{"code":"c","exerciseId":"ex-1","score":80}', '{"response":"raw"}'],
  ];
  for (const [type, input, output, inputText, outputText] of cases) {
    const env = setup(t, { token: 'tok-a', activeFile: 'browser:https://example.com/' });
    env.tick(1_234);
    await env.log.logAi(type, input, output);
    assert.equal(env.sent.length, 1, type);
    assert.equal(env.sent[0].path, '/api/logs/ai');
    assert.equal(env.sent[0].headers.Authorization, 'Bearer tok-a');
    const at = new Date(T0 + 1_234).toISOString();
    assert.equal(env.sent[0].text,
      `{"sessionId":"${SESSION}","timestamp":"${at}","type":"${type}","activeFile":"browser:https://example.com/",` +
      `"input":${inputText},"output":${outputText}}`, type);
    t.mock.timers.reset();
  }
  const failing = setup(t, { token: 'tok-a', fail: true });
  await failing.log.logAi('check', { code: 'c' }, { response: 'r' });
  assert.equal(failing.errors[0][0], 'AI log send error:');
});

test('seconds are rounded halves up', () => {
  for (const [ms, s] of [[0, 0], [499, 0], [500, 1], [1_499, 1], [1_500, 2], [180_000, 180]]) assert.equal(roundSeconds(ms), s, `${ms}`);
});

// ---- Page-wide counting, on stand-in events and editors

function fakeWindow() {
  const listeners = new Map();
  return {
    addEventListener: (type, fn) => listeners.set(type, [...(listeners.get(type) ?? []), fn]),
    fire: (type, event = {}) => { for (const fn of listeners.get(type) ?? []) fn(event); },
  };
}

// An element inside an editor pane, or elsewhere (the terminal, the chat input, the URL bar).
const inEditor = { closest: (sel) => (sel === '.monaco-editor' ? {} : null) };
const outside = { closest: () => null };

function fakeEditor(selected = []) {
  const pasteHandlers = [];
  return {
    pasteHandlers,
    getModel: () => ({ getValueInRange: (r) => r.text }),
    getSelections: () => selected.map((text) => ({ text, isEmpty: () => text === '' })),
    onDidPaste: (fn) => { pasteHandlers.push(fn); return { dispose() {} }; },
    paste(text) {
      for (const fn of pasteHandlers) fn({ range: { text }, clipboardEvent: { clipboardData: { getData: () => text } } });
    },
  };
}

test('page listeners: keys in editors only, copy by the selection, each paste once', async (t) => {
  const env = setup(t, { token: 'tok-a' });
  const win = fakeWindow();
  const first = fakeEditor();
  let second = null;
  let current = first;
  const watch = installPageCounting({ win, editors: () => [first, second], currentEditor: () => current }, env.log);

  win.fire('keydown', { target: inEditor, key: 'a' });
  win.fire('keydown', { target: inEditor, key: 'Shift' });
  win.fire('keydown', { target: inEditor, key: 'Control' });
  for (const place of ['terminal', '#ai-input', '.browser-url-input']) win.fire('keydown', { target: outside, key: 'x', place });

  win.fire('copy', { target: inEditor });
  first.getSelections = () => [{ text: 'héllo', isEmpty: () => false }, { text: 'ab', isEmpty: () => false }];
  win.fire('cut', { target: outside });

  // A paste into an editor: the DOM event and the editor's own report, counted once.
  win.fire('paste', { target: inEditor, clipboardData: { getData: () => 'xyz' } });
  first.paste('xyz');
  // Outside the editors, by the clipboard's text; empty text counts nothing.
  win.fire('paste', { target: outside, clipboardData: { getData: () => 'abcd' } });
  win.fire('paste', { target: outside, clipboardData: { getData: () => '' } });
  first.paste('');

  // The second pane's editor, made at the first split, is watched from then on, once.
  second = fakeEditor(['12']);
  win.fire('focusin', { target: inEditor });
  watch();
  assert.equal(second.pasteHandlers.length, 1);
  second.paste('12345');
  current = second;
  win.fire('copy', { target: inEditor });

  await env.log.flush('save');
  assert.deepEqual(env.sent[0].body.stats, stats({
    keystrokes: 1, copyCount: 2, copyChars: 2, cutCount: 1, cutChars: 7, pasteCount: 3, pasteChars: 12,
  }, 0));
});

test('page listeners: no editor yet, no copy counted; the window focus opens and closes stretches', async (t) => {
  const env = setup(t, { token: 'tok-a' });
  const win = fakeWindow();
  installPageCounting({ win, editors: () => [null, null], currentEditor: () => null }, env.log);
  win.fire('copy', { target: outside });
  win.fire('focus');
  env.tick(20_000);
  win.fire('blur');
  env.tick(20_000);
  await env.log.flush('close');
  assert.deepEqual(env.sent[0].body.stats, stats({}, 20));
});
