// The console as a user meets it: keys typed into the real terminal, read back from xterm's
// screen buffer.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { WAIT_LIMIT, withApp } from './harness.mjs';

// The screen: every line of the active buffer (scrollback included), the visible ones and the
// cursor's place.
function readScreen(app) {
  return app.asyncScript(`
    const done = arguments[arguments.length - 1];
    import('/js/store.js').then(({ terminal }) => {
      if (!terminal) return done(null);
      const b = terminal.buffer.active;
      const lines = [];
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
      done({ lines, viewport: lines.slice(b.viewportY, b.viewportY + terminal.rows), cursorX: b.cursorX, cursorLine: lines[b.baseY + b.cursorY] });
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
  // Start-up's own notices (the default work folder on a first start) come before the loading
  // screen goes; a prompt made earlier would be written over by them.
  await app.driver.wait(() => app.script("return document.getElementById('loading-screen') === null"), WAIT_LIMIT);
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

test('Tab completes and lists the pip words; "clear" leaves only the prompt', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    await app.driver.actions().sendKeys('pi', Key.TAB).perform();
    const listed = await waitForScreen(app, (s) => s.cursorLine === '> pip ', 'the completed line');
    // As many columns as the panel's width allows, so the rows are read back as one list.
    const from = listed.lines.lastIndexOf('> pi');
    const rows = listed.lines.slice(from + 1, listed.lines.lastIndexOf('> pip '));
    assert.deepEqual(rows.flatMap((r) => r.split(/\s{2,}/)), ['pip install', 'pip uninstall', 'pip list', 'pip freeze', 'pip show']);
    await app.driver.actions().sendKeys(Key.TAB).perform();
    await waitForScreen(app, (s) => s.cursorLine === '> pip uninstall', 'the next candidate');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('u').keyUp(Key.CONTROL).sendKeys('clear', Key.ENTER).perform();
    const cleared = await waitForScreen(app, (s) => s.cursorLine === '> ' && s.viewport.filter(Boolean).length === 1, 'a clear screen');
    assert.equal(cleared.cursorX, 2);
  });
});

test('Ctrl+V and a right click paste the clipboard text as one line', async (t) => {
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
      // Right click without a selection pastes the same way.
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('u').keyUp(Key.CONTROL).perform();
      await waitForScreen(app, (s) => s.cursorLine === '> ', 'an emptied line');
      await app.driver.actions().contextClick(await app.find('#terminal-container')).perform();
      await waitForScreen(app, (s) => s.cursorLine === '> print("貼り付け") second line', 'the right-click paste');
    } finally {
      xclip.kill();
    }
  });
});

test('Ctrl+C with a selection copies it to the clipboard and keeps the line', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    await app.driver.actions().sendKeys('echo 選択').perform();
    await waitForScreen(app, (s) => s.cursorLine === '> echo 選択', 'the typed line');
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/store.js').then(({ terminal }) => {
        const b = terminal.buffer.active;
        terminal.select(2, b.baseY + b.cursorY, 9); // cells: "echo " 5, two wide glyphs 4
        done();
      });`);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    let copied = '';
    for (let i = 0; i < 50 && copied !== 'echo 選択'; i++) {
      await new Promise((r) => setTimeout(r, 100));
      try {
        copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 2000 });
      } catch { /* nothing on the clipboard yet */ }
    }
    assert.equal(copied, 'echo 選択');
    const screen = await readScreen(app);
    assert.equal(screen.cursorLine, '> echo 選択', 'no interrupt: the line stays');
    const selected = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/store.js').then(({ terminal }) => done(terminal.hasSelection()));`);
    assert.equal(selected, false, 'the selection is cleared');
  });
});

test('a link in the output opens in the system browser when clicked', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    const at = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/store.js').then(({ terminal }) => {
        terminal.write('\\r\\nsee https://example.com/docs?q=1 here\\r\\n', () => {
          // The link's row as the renderer drew it; its eleventh cell is inside the address.
          const b = terminal.buffer.active;
          const rows = document.querySelector('#terminal-container .xterm-rows');
          const row = rows.children[b.baseY + b.cursorY - 1 - b.viewportY].getBoundingClientRect();
          const cell = rows.getBoundingClientRect().width / terminal.cols;
          done({ x: Math.round(row.left + cell * 10.5), y: Math.round(row.top + row.height / 2) });
        });
      });`);
    await app.driver.actions().move({ origin: 'viewport', x: at.x + 2, y: at.y }).move({ origin: 'viewport', x: at.x, y: at.y }).pause(200).click().perform();
    const end = Date.now() + 5000;
    while (!app.openedUrls().length && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(app.openedUrls(), ['https://example.com/docs?q=1']);
  });
});
