// The console as a user meets it: keys typed into the real terminal, read back from xterm's
// screen buffer.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { withApp } from './harness.mjs';

// The screen: every line of the active buffer and the cursor's place.
function readScreen(app) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    import('/js/store.js').then(({ terminal }) => {
      if (!terminal) return done(null);
      const b = terminal.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      done({ lines, cursorX: b.cursorX, cursorLine: lines[b.baseY + b.cursorY] });
    }, (e) => done({ error: String(e) }));`);
}

async function waitForScreen(app, check, what) {
  const end = Date.now() + 10000;
  let screen;
  for (;;) {
    screen = await readScreen(app);
    if (screen?.lines && check(screen)) return screen;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}; screen: ${JSON.stringify(screen)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Focuses the terminal and starts from a fresh prompt (Ctrl+C writes one whatever ran before).
async function freshPrompt(app) {
  await waitForScreen(app, (s) => s.lines.some((l) => l.includes('VERMOLE Editor ターミナル')), 'the banner');
  await app.script("document.querySelector('#terminal-container .xterm-helper-textarea').focus()");
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
  return waitForScreen(app, (s) => s.cursorLine === '> ', 'a prompt');
}

// Text as an input method commits it: one piece of data through the terminal's input path.
function commitText(app, text) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    import('/js/store.js').then(({ terminal }) => { terminal.input(arguments[0], true); done(); });`, text);
}

test('help lists the commands and the key bindings', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    await app.driver.actions().sendKeys('help', Key.ENTER).perform();
    const screen = await waitForScreen(app, (s) => s.lines.some((l) => l.startsWith('  Tab')), 'the help text');
    const at = screen.lines.indexOf('使用可能なコマンド:');
    assert.ok(at >= 0, JSON.stringify(screen.lines));
    assert.equal(screen.lines[at + 1], '  python <file>    Pythonファイルを実行');
    assert.ok(screen.lines.includes('キーバインド:'));
    assert.ok(screen.lines.includes('  Ctrl+L           画面クリア（入力保持）'));
    assert.equal(screen.cursorLine, '> ', 'a new prompt follows');
  });
});

test('Japanese text: Left and Backspace edit by whole glyphs and the cursor stays on them', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    await commitText(app, 'あいう');
    await waitForScreen(app, (s) => s.cursorLine === '> あいう', 'the committed text');
    await app.driver.actions().sendKeys(Key.ARROW_LEFT, Key.BACK_SPACE).perform();
    const screen = await waitForScreen(app, (s) => s.cursorLine === '> あう', 'the edited line');
    assert.equal(screen.cursorX, 4, 'the cursor sits right after "あ" (prompt 2 columns, あ 2)');
    await app.driver.actions().sendKeys(Key.END, '𠮷').perform();
    const end = await waitForScreen(app, (s) => s.cursorLine === '> あう𠮷', 'an astral character typed at the end');
    assert.equal(end.cursorX, 8);
  });
});

test('Ctrl+V pastes the clipboard text as one line', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    // xclip serves the clipboard until it is ended below.
    const xclip = spawn('xclip', ['-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.stdin.end('print("貼り付け")\nsecond line\n');
    await new Promise((r) => setTimeout(r, 300));
    try {
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
      const screen = await waitForScreen(app, (s) => s.cursorLine.startsWith('> print'), 'the pasted text');
      assert.equal(screen.cursorLine, '> print("貼り付け") second line');
    } finally {
      xclip.kill();
    }
  });
});
