// Running from the page as a learner does: the Run button and Ctrl+Enter on the open file, the
// console's input, a failure with its explanation button, stops by button and by Ctrl+C (and by
// a pointer's click in the middle of a flood), and console command lines; the terminal read back
// from xterm's buffer.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { Key } from 'selenium-webdriver';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { inPage, searchWindows, waitFor, withApp } from './harness.mjs';

const SLOW = 30000;
const run = promisify(execFile);

const screenLines = (app) => inPage(app, `async (_x, store) => {
  const b = store.terminal.buffer.active;
  const lines = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
  return lines;
}`);
const status = (app) => app.script("return document.getElementById('run-status').textContent");
const screenText = async (app) => (await screenLines(app)).join('\n');

async function waitForText(app, check, what) {
  let text = '';
  await waitFor(async () => check((text = await screenText(app))), { what: `${what}; screen:\n${text}`, timeout: SLOW, interval: 100 })
    .catch((e) => { throw new Error(`${e.message}\n${text}`); });
  return text;
}

async function openAndRun(app, file) {
  await inPage(app, 'async (explorer, _s, p) => { await explorer.openFile(p); }', file);
  await app.script("document.getElementById('btn-run').click()");
}

const appFiles = {
  'data/hello.py': 'print("hello")\n',
  'data/greet.py': 'name = input("名前: ")\nprint("こんにちは", name)\n',
  'data/fail.py': 'print("start")\n1/0\n',
  'data/plot.py': 'import matplotlib.pyplot as plt\nplt.plot([1, 3, 2])\nplt.figure()\nplt.bar([1, 2], [2, 1])\nplt.show()\nprint("shown")\n',
  'data/sleeper.py': 'import os, subprocess, time\nchild = subprocess.Popen(["sleep", "60"])\nprint("pids", os.getpid(), child.pid, flush=True)\ntime.sleep(60)\n',
  'data/flood.py': 'import os\nprint("pid", os.getpid(), flush=True)\ni = 0\nwhile True:\n    print(i, "the quick brown fox jumps over the lazy dog")\n    i += 1\n',
};

function gone(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

test('Run prints the output and "完了"; Ctrl+Enter runs the edited text, saved first', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    const file = path.join(app.appDir, 'data/hello.py');
    await openAndRun(app, file);
    await waitForText(app, (s) => /> 実行: hello\.py\nhello/.test(s), 'the output');
    await waitFor(async () => (await status(app)) === 'check完了', { what: '完了', timeout: SLOW });

    await inPage(app, `async (_x, store) => {
      const model = store.editor.getModel();
      model.setValue('print("edited")\\n');
      store.editor.focus();
    }`);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    // The run's own line: the work folder's path on the screen may hold the word too.
    await waitForText(app, (s) => /> 実行: hello\.py\nedited$/m.test(s), 'the edited text run');
    assert.equal(fs.readFileSync(file, 'utf8'), 'print("edited")\n');
  });
});

test('input() is answered in the console, astral characters kept', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    await openAndRun(app, path.join(app.appDir, 'data/greet.py'));
    await waitForText(app, (s) => s.includes('名前: '), 'the question');
    await app.script("document.querySelector('#terminal-container .xterm-helper-textarea').focus()");
    await inPage(app, "async (_x, store) => { store.terminal.input('𠮷田', true); }");
    await app.sendKeys(Key.ENTER);
    await waitForText(app, (s) => s.includes('こんにちは 𠮷田'), 'the greeting');
  });
});

test('a traceback comes in red with "エラー" and the "エラー解説" button', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    await openAndRun(app, path.join(app.appDir, 'data/fail.py'));
    await waitFor(async () => (await status(app)) === 'closeエラー', { what: 'エラー', timeout: SLOW });
    const text = await screenText(app);
    assert.match(text, /ZeroDivisionError/);
    const red = await inPage(app, `async (_x, store) => {
      const b = store.terminal.buffer.active;
      for (let i = 0; i < b.length; i++) {
        const line = b.getLine(i);
        if (line.translateToString(true).includes('ZeroDivisionError')) return line.getCell(0).getFgColor();
      }
      return null;
    }`);
    assert.equal(red, 1, 'the traceback is drawn in the red of the palette');
    assert.equal(await app.script("return document.getElementById('error-explain-btn')?.textContent"), 'help エラー解説');
  });
});

test('a stop by the button and by Ctrl+C ends the script and its child, with "中断" and one prompt', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    for (const how of ['button', 'ctrl-c']) {
      await inPage(app, 'async (_x, store) => { store.terminal.clear(); }');
      await openAndRun(app, path.join(app.appDir, 'data/sleeper.py'));
      const text = await waitForText(app, (s) => /pids \d+ \d+/.test(s), 'the pids');
      const pids = text.match(/pids (\d+) (\d+)/).slice(1).map(Number);
      if (how === 'button') {
        await app.script("document.getElementById('btn-run').click()");
      } else {
        await app.script("document.querySelector('#terminal-container .xterm-helper-textarea').focus()");
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
      }
      await waitFor(async () => (await status(app)) === '中断', { what: `中断 by ${how}`, timeout: SLOW });
      await waitFor(() => pids.every(gone), { what: `both processes gone (${how})`, timeout: SLOW });
      const after = await screenText(app);
      assert.match(after, /⚠ プロセスを強制終了しました/);
      assert.equal((after.match(/^> $/gm) ?? []).length, 1, `one prompt after a stop by ${how}:\n${after}`);
      assert.equal(await status(app), '中断', 'no completion follows the stop');
    }
  });
});

test('Stop clicked during a flood of output: every line shown whole and in order, then the notice and one prompt', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    // The last whole line the page is handed: the lines up to it were printed before the stop,
    // and each must be shown.
    await inPage(app, `async () => {
      const bridge = await import('/js/bridge.js');
      let tail = '';
      window.__lastHanded = null;
      bridge.listen('python-output', ({ output }) => {
        const text = tail + output;
        const cut = text.lastIndexOf('\\n');
        if (cut < 0) { tail = text; window.__handedTail = tail; return; }
        window.__lastHanded = text.slice(text.lastIndexOf('\\n', cut - 1) + 1, cut);
        tail = text.slice(cut + 1);
        window.__handedTail = tail;
      });
    }`);
    await openAndRun(app, path.join(app.appDir, 'data/flood.py'));
    const pid = Number((await waitForText(app, (s) => /^pid \d+$/m.test(s), 'the pid')).match(/^pid (\d+)$/m)[1]);
    // Well into the flood: the page holds a backlog that xterm.js has not parsed yet.
    const lastLine = () => inPage(app, `async (_x, store) => {
      const b = store.terminal.buffer.active;
      return b.getLine(b.baseY + b.cursorY - 1)?.translateToString(true) ?? '';
    }`);
    await waitFor(async () => Number(/^(\d+) /.exec(await lastLine())?.[1] ?? 0) > 20000, { what: '20,000 lines', timeout: SLOW });
    // The pointer moves to the button and clicks, as a hand does: the engine's own input path.
    const at = await app.script(`const r = document.getElementById('btn-run').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await app.driver.actions().move({ origin: Origin.VIEWPORT, duration: 0, ...at }).press().release().perform();
    await waitFor(async () => (await status(app)) === '中断', { what: '中断', timeout: SLOW });
    await waitFor(() => gone(pid), { what: 'the script gone', timeout: SLOW });

    // The screen's lines, a row that xterm.js wrapped joined to the one before.
    const lines = await waitFor(async () => {
      const rows = await inPage(app, `async (_x, store) => {
        const b = store.terminal.buffer.active;
        const rows = [];
        for (let i = 0; i < b.length; i++) {
          const line = b.getLine(i);
          if (line.isWrapped && rows.length) rows[rows.length - 1] += line.translateToString(true);
          else rows.push(line.translateToString(true));
        }
        return rows;
      }`);
      return rows.some((l) => l.includes('プロセスを強制終了しました')) && rows.at(-1) === '> ' && rows;
    }, { what: 'the notice and the prompt', timeout: SLOW });
    const notice = lines.findLastIndex((l) => l.includes('プロセスを強制終了しました'));
    assert.equal(lines[notice], '⚠ プロセスを強制終了しました');
    assert.deepEqual(lines.slice(notice + 1).filter(Boolean), ['> '], 'one prompt after the notice, nothing else');
    const numbered = lines.slice(0, notice).filter((l) => /^\d/.test(l));
    assert.ok(numbered.length > 1000, `${numbered.length} lines before the notice`);
    const TEXT = ' the quick brown fox jumps over the lazy dog';
    const first = Number(/^\d+/.exec(numbered[0])[0]);
    numbered.forEach((line, k) => {
      const whole = `${first + k}${TEXT}`;
      // The kill may cut the script's last print short; the line then ends where it was cut.
      if (k === numbered.length - 1 && line !== whole) assert.ok(whole.startsWith(line), `the last line ${JSON.stringify(line)}`);
      else assert.equal(line, whole, `line ${k} of those kept`);
    });
    const handed = await app.script('return window.__lastHanded');
    // The kill may cut the output just before a line's newline: that line was handed whole.
    const tail = await app.script('return window.__handedTail ?? ""');
    const lastWhole = numbered.at(-1).endsWith(TEXT) ? numbered.at(-1) : numbered.at(-2);
    assert.equal(lastWhole, tail.endsWith(TEXT) ? tail : handed, 'the last whole line shown is the last the page was handed');
  });
});

test('console lines run: pip list, a redirect in UTF-8, an exit code', async (t) => {
  await withApp(t, { appFiles }, async (app) => {
    await waitForText(app, (s) => /^> $/m.test(s), 'the first prompt');
    await app.script("document.querySelector('#terminal-container .xterm-helper-textarea').focus()");
    await app.sendKeys('pip list', Key.ENTER);
    await waitForText(app, (s) => /^pip\s+\d/m.test(s), 'pip in the list');
    await waitFor(async () => (await status(app)) === 'check完了', { what: '完了', timeout: SLOW });
    await inPage(app, "async (_x, store) => { store.terminal.input('echo こんにちは > a.txt', true); }");
    await app.sendKeys(Key.ENTER);
    const file = path.join(app.appDir, 'data/a.txt');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === 'こんにちは\n', { what: 'a.txt', timeout: SLOW });
    // The file is written before the command ends; a line typed before the next prompt would be
    // the ending command's input.
    await waitForText(app, (s) => /^> $/m.test(s.slice(s.lastIndexOf('a.txt'))), 'the prompt after the redirect');
    await app.sendKeys('exit 3', Key.ENTER);
    await waitFor(async () => (await status(app)) === 'closeエラー', { what: 'エラー', timeout: SLOW });
  });
});

// Debian's matplotlib, seen by the shipped runtime through PYTHONPATH (the same interpreter
// version, so its compiled parts load).
const DEBIAN_DIST_PACKAGES = '/usr/lib/python3/dist-packages';

test('plt.show() with a real matplotlib opens a window "グラフ - plot.py" per figure', async (t) => {
  assert.ok(fs.existsSync(path.join(DEBIAN_DIST_PACKAGES, 'matplotlib')), 'Debian python3-matplotlib is installed');
  await withApp(t, { appFiles, env: { PYTHONPATH: DEBIAN_DIST_PACKAGES } }, async (app) => {
    await openAndRun(app, path.join(app.appDir, 'data/plot.py'));
    await waitFor(async () => (await status(app)) === 'check完了', { what: '完了', timeout: SLOW });
    const windows = await waitFor(async () => {
      const ids = await searchWindows('--all', '--onlyvisible', '--pid', app.pid(), '--name', '^グラフ - plot\\.py$');
      return ids.length === 2 && ids;
    }, { what: 'two windows "グラフ - plot.py"', timeout: SLOW });
    // Each window holds its figure: matplotlib's default 6.4 x 4.8 inches at 100 dpi.
    for (const id of windows) {
      const { stdout } = await run('xwininfo', ['-id', id]);
      assert.deepEqual([/Width:\s+(\d+)/, /Height:\s+(\d+)/].map((re) => Number(re.exec(stdout)[1])), [640, 480]);
    }
    const text = await screenText(app);
    assert.match(text, /shown/);
    assert.doesNotMatch(text, /VERMOLE_PLOT/, 'the markers are not shown');
    assert.doesNotMatch(text, /Traceback/);
  });
});

test('output after an escape string the script never ends is shown, and the prompt after the run', async (t) => {
  const script = [
    'import sys',
    'out = sys.stdout.buffer',
    // Binary data as a script may print it: a title string opened and never ended.
    'out.write(b"start \\x1b]0;\\xff\\xfe\\x01 binary junk")',
    'out.write(b"\\ndone\\n")',
    // A device control string still open when the script ends.
    'out.write(b"\\x1bP1;2q unfinished")',
    'out.flush()',
    '',
  ].join('\n');
  await withApp(t, { appFiles: { 'data/binary.py': script } }, async (app) => {
    await openAndRun(app, path.join(app.appDir, 'data/binary.py'));
    await waitFor(async () => (await status(app)) === 'check完了', { what: '完了', timeout: SLOW });
    const lines = await waitFor(async () => {
      const all = await screenLines(app);
      return all.includes('done') && all.some((l) => l === '> ') && all;
    }, { what: '"done" and the prompt', timeout: SLOW }).catch(async (e) => { throw new Error(`${e.message}\n${await screenText(app)}`); });
    const at = lines.indexOf('done');
    assert.equal(lines[at - 1], 'start ', 'the string is cut where its line ends');
    assert.equal(lines.slice(at + 1).filter(Boolean).at(-1), '> ');
  });
});
