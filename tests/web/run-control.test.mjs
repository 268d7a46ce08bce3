// Run control on the page's real markup with a stand-in terminal and native side: starting a
// run, its output and completion, stops, console commands, plot windows and their limit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dom = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { pretendToBeVisual: true });
const { window } = dom;
for (const name of ['document', 'window', 'HTMLElement', 'Node']) globalThis[name] = window[name];
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);

// The native side: each command's answer (a function may throw or hold it back); calls recorded.
const calls = [];
let answers = {};
globalThis.__VERMOLE_IPC__ = { token: 't' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        calls.push([msg.cmd ?? msg.op, msg.args]);
        try {
          const a = answers[msg.cmd];
          return JSON.stringify({ ok: typeof a === 'function' ? await a(msg.args) : a ?? null });
        } catch (e) {
          return JSON.stringify({ err: String(e.message ?? e) });
        }
      },
    },
  },
};

const store = await import('../../web/js/store.js');
const run = await import('../../web/js/console/run-control.js');
await run.initPythonEventListeners();
const deliver = (name, payload) => globalThis.__vermoleDeliver(name, payload);

let screen = '';
store.setTerminal({ write(data, done) { screen += data; done?.(); } });
const plain = () => screen.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '').replace(/\r\n/g, '\n');
const PROMPT_COUNT = () => (plain().match(/> $/gm) ?? []).length + (plain().match(/> (?=\S)/g) ?? []).length;
const byId = (id) => document.getElementById(id);
const settle = async () => { for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0)); };
const named = (name) => calls.filter(([n]) => n === name).map(([, a]) => a);

beforeEach(() => {
  screen = '';
  calls.length = 0;
  answers = {};
  store.setIsRunning(false);
  store.setIsSplit(false);
  store.setActiveEditor(1);
  store.setActiveFile('/w/sub/main.py');
  store.setEditor({ getValue: () => 'print("hello")' });
  store.setSettings({ ...store.defaultSettings(), syncFolder: '/w', theme: 'dark' });
  store.clearErrorOutput();
  byId('error-explain-btn')?.remove();
});

test('a run starts in the file\'s folder, prints its output and ends with "完了"', async () => {
  await run.runCurrentFile();
  assert.deepEqual(named('run_python_venv'), [{ filePath: '/w/sub/main.py', workFolder: '/w/sub' }]);
  assert.equal(named('close_plot_windows').length, 1);
  assert.equal(byId('run-status').textContent, '実行中...');
  assert.equal(byId('btn-run').title, '停止');
  assert.ok(byId('btn-run').classList.contains('running'));
  assert.match(plain(), /> 実行: main\.py/);
  deliver('python-output', { output: 'hello\n', is_stderr: false });
  deliver('python-complete', { exit_code: 0 });
  await settle();
  assert.match(plain(), /hello\n> $/);
  assert.equal(byId('run-status').textContent, 'check完了');
  assert.equal(byId('run-status').className, 'status-success');
  assert.equal(store.isRunning, false);
  assert.equal(byId('btn-run').title, '実行 (Ctrl+Enter)');
});

test('only .py files run (case counts); pane 2 runs when it is the active pane', async () => {
  for (const file of ['/w/notes.txt', '/w/MAIN.PY']) {
    screen = '';
    store.setActiveFile(file);
    await run.runCurrentFile();
    assert.match(plain(), /⚠ Pythonファイル \(\.py\) のみ実行できます/);
  }
  assert.equal(named('run_python_venv').length, 0);
  store.setIsSplit(true);
  store.setActiveEditor(2);
  store.setActiveFile2('b.py');
  await run.runCurrentFile();
  assert.deepEqual(named('run_python_venv'), [{ filePath: 'b.py', workFolder: '/w' }]);
  deliver('python-complete', { exit_code: 0 });
});

test('a failed run in red offers "エラー解説"; a failure with blank stderr offers nothing', async () => {
  for (const [stderr, offered] of [['Traceback…\nZeroDivisionError\n', true], ['  \n', false], ['', false]]) {
    byId('error-explain-btn')?.remove();
    await run.runCurrentFile();
    if (stderr) deliver('python-output', { output: stderr, is_stderr: true });
    deliver('python-complete', { exit_code: 1 });
    await settle();
    assert.equal(byId('run-status').textContent, 'closeエラー', JSON.stringify(stderr));
    assert.equal(Boolean(byId('error-explain-btn')), offered, JSON.stringify(stderr));
  }
  assert.ok(screen.includes('\x1b[31mTraceback'), 'stderr is red');
});

test('a stop writes "中断" and one prompt; a completion that lands first wins', async () => {
  await run.runCurrentFile();
  screen = '';
  answers.kill_process = true;
  await run.runCurrentFile();
  assert.equal(named('kill_process').length, 1);
  assert.match(plain(), /⚠ プロセスを強制終了しました/);
  assert.equal(byId('run-status').textContent, '中断');
  assert.equal(PROMPT_COUNT(), 1);
  assert.equal(store.isRunning, false);

  await run.runCurrentFile();
  screen = '';
  let release;
  answers.kill_process = () => new Promise((r) => { release = r; });
  const stop = run.stopRunningProcess();
  await settle();
  deliver('python-complete', { exit_code: 0 });
  release(true);
  await stop;
  assert.doesNotMatch(plain(), /強制終了/);
  assert.equal(byId('run-status').textContent, 'check完了');
  assert.equal(PROMPT_COUNT(), 1);
});

test('"完了" and the prompt come after the last output is drawn; a stop meanwhile writes nothing', async () => {
  // A terminal that parses only when told to, as xterm.js does with a large backlog.
  const held = [];
  store.setTerminal({ write(data, done) { held.push(() => { screen += data; done?.(); }); } });
  const parse = () => { for (const fn of held.splice(0)) fn(); };
  try {
    await run.runCurrentFile();
    parse();
    screen = '';
    deliver('python-output', { output: 'line 1\n', is_stderr: false });
    deliver('python-output', { output: 'line 2\n', is_stderr: false });
    deliver('python-complete', { exit_code: 0 });
    await settle();
    assert.equal(byId('run-status').textContent, '実行中...', 'the backlog is not drawn yet');
    assert.equal(store.isRunning, true);
    answers.kill_process = false;
    await run.stopRunningProcess();
    assert.deepEqual(named('kill_process'), [], 'the completion has landed: nothing to stop');
    for (let i = 0; i < 5 && byId('run-status').textContent === '実行中...'; i += 1) {
      parse();
      await settle();
    }
    parse();
    assert.equal(plain(), 'line 1\nline 2\n> ');
    assert.doesNotMatch(plain(), /強制終了/);
    assert.equal(byId('run-status').textContent, 'check完了');
    assert.equal(PROMPT_COUNT(), 1);
    assert.equal(store.isRunning, false);
  } finally {
    store.setTerminal({ write(data, done) { screen += data; done?.(); } });
  }
});

test('a rejected start says why, shows "エラー" and gives the prompt back', async () => {
  answers.run_python_venv = () => { throw new Error('Pythonが見つかりません'); };
  await run.runCurrentFile();
  assert.match(plain(), /Error: Pythonが見つかりません\n\n> $/);
  assert.equal(byId('run-status').textContent, 'closeエラー');
  assert.equal(store.isRunning, false);
  screen = '';
  answers.run_command = () => { throw new Error('no'); };
  await run.startConsoleCommand('pip list');
  assert.deepEqual(named('run_command'), [{ command: 'pip list', workingDir: '/w' }]);
  assert.match(plain(), /Error: no\n\n> $/);
});

test('the venv\'s completion never ends a run going on', async () => {
  await run.runCurrentFile();
  deliver('python-output', { output: '仮想環境を作成中...\n', is_stderr: false, venv: true });
  deliver('python-complete', { exit_code: 0, venv: true });
  await settle();
  assert.equal(store.isRunning, true);
  assert.equal(byId('run-status').textContent, '実行中...');
  assert.match(plain(), /仮想環境を作成中/);
  deliver('python-complete', { exit_code: 0 });
  await settle();
  assert.equal(store.isRunning, false);
});

test('plot markers open windows; the eleventh warns once; a failed window frees its place', async () => {
  await run.runCurrentFile();
  deliver('python-output', { output: 'a<<VERMOLE_PLOT:/t/f1.png>>\nb\n', is_stderr: false });
  await settle();
  const [first] = named('open_plot_window');
  assert.match(first.windowId, /^plot-\d+-1$/);
  assert.deepEqual([first.filePath, first.title, first.theme], ['/t/f1.png', 'グラフ - main.py', 'dark']);
  assert.match(plain(), /ab\n/);
  for (let i = 2; i <= 12; i += 1) deliver('python-output', { output: `<<VERMOLE_PLOTLY:/t/${i}.html>>\n`, is_stderr: false });
  await settle();
  assert.equal(named('open_plotly_window').length, 9);
  assert.equal((plain().match(/グラフウィンドウの上限\(10個\)/g) ?? []).length, 1);
  deliver('python-complete', { exit_code: 0 });

  await run.runCurrentFile();
  answers.open_plot_window = () => { throw new Error('bad png'); };
  deliver('python-output', { output: '<<VERMOLE_PLOT:/t/x.png>>\n', is_stderr: false });
  await settle();
  assert.match(plain(), /\[グラフウィンドウの作成に失敗: bad png\]/);
  answers.open_plot_window = null;
  for (let i = 0; i < 10; i += 1) deliver('python-output', { output: `<<VERMOLE_PLOT:/t/${i}.png>>`, is_stderr: false });
  await settle();
  assert.equal(named('open_plot_window').filter((a) => a.filePath.startsWith('/t/') && a.filePath !== '/t/f1.png').length, 11);
  deliver('python-complete', { exit_code: 0 });
});

test('the interpreter check writes the first prompt, with a notice when there is none', async () => {
  answers.get_venv_info = () => { throw new Error('none'); };
  await run.checkAndSetupVenv();
  assert.match(plain(), /注意: Pythonが見つかりません。設定を確認してください。\n\n> $/);
});

test('the plot windows close while the file is saved; the run starts once both are done', async () => {
  store.openFiles.set('/w/sub/main.py', { content: 'print(1)' });
  let saved;
  let closed;
  answers.write_file_stamped = () => new Promise((r) => { saved = r; });
  answers.close_plot_windows = () => new Promise((r) => { closed = r; });
  const started = run.runCurrentFile();
  await settle();
  assert.equal(named('write_file_stamped').length, 1, 'the save is under way');
  assert.equal(named('close_plot_windows').length, 1, 'the close does not wait for the save');
  saved('stamp');
  await settle();
  assert.equal(named('run_python_venv').length, 0, 'the run waits for the close');
  closed(null);
  await started;
  assert.deepEqual(named('run_python_venv'), [{ filePath: '/w/sub/main.py', workFolder: '/w/sub' }]);
  assert.equal(named('write_file_stamped')[0].content, 'print("hello")');
  store.openFiles.delete('/w/sub/main.py');
  deliver('python-complete', { exit_code: 0 });
  await settle();
});
