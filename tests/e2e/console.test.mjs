// The console as a user meets it: keys typed into the real terminal, read back from xterm's
// screen buffer.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { WAIT_LIMIT, waitFor, withApp } from './harness.mjs';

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
  // The console's first prompt comes with the interpreter check, shortly after the settings.
  await waitForScreen(app, (s) => s.lines.some((l) => l.endsWith('> ')), 'the first prompt');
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

// Where the renderer drew each glyph of the visible rows, against the cells the buffer gives it:
// rows whose glyphs stand off their cells (a glyph measured in another face than it is drawn
// in), and the widest row's right edge against the screen's.
const DRAWN_ROWS = `
  const done = arguments[arguments.length - 1];
  import('/js/store.js').then(({ terminal }) => {
    const screen = terminal.element.querySelector('.xterm-screen').getBoundingClientRect();
    const cell = screen.width / terminal.cols;
    // Within a pixel of the screen: at 80 % zoom one is 1.25 of the page's pixels.
    const slack = Math.max(1, 1 / arguments[0]) + 0.01;
    const b = terminal.buffer.active;
    const rows = [...terminal.element.querySelectorAll('.xterm-rows > div')];
    const out = { cell, cols: terminal.cols, screenRight: screen.right, rightmost: 0, off: [], rows: [] };
    rows.forEach((rowEl, y) => {
      const line = b.getLine(b.viewportY + y);
      if (!line) return;
      const cells = [];
      for (let x = 0; x < line.length; x += 1) {
        const c = line.getCell(x);
        if (c.getWidth() > 0 && c.getChars() && c.getChars() !== ' ') cells.push({ x, w: c.getWidth(), ch: c.getChars() });
      }
      const drawn = [];
      const walker = document.createTreeWalker(rowEl, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let i = 0; i < n.data.length;) {
          const len = n.data.codePointAt(i) > 0xffff ? 2 : 1;
          const ch = n.data.slice(i, i + len);
          if (ch.trim() && ch !== '\\u00a0') {
            const range = document.createRange();
            range.setStart(n, i);
            range.setEnd(n, i + len);
            const r = range.getBoundingClientRect();
            drawn.push({ ch, left: r.left - screen.left, width: r.width, right: r.right });
          }
          i += len;
        }
      }
      const text = line.translateToString(true);
      if (drawn.length !== cells.length) out.off.push({ y, text, why: drawn.length + ' glyphs drawn for ' + cells.length + ' cells' });
      // A glyph's drawn width is how far on the next one starts (a range's box is rounded out to
      // whole pixels of the screen, so it is no measure at other zooms than 100 %).
      drawn.forEach((d, k) => {
        const next = drawn[k + 1];
        if (next && cells[k + 1] && cells[k] && cells[k + 1].x === cells[k].x + cells[k].w) d.width = next.left - d.left;
        else d.width = null;
      });
      drawn.forEach((d, k) => {
        const c = cells[k];
        if (c) out.rightmost = Math.max(out.rightmost, screen.left + d.left + c.w * cell);
        if (!c || c.ch !== d.ch || Math.abs(d.left - c.x * cell) > slack || (d.width !== null && Math.abs(d.width - c.w * cell) > slack)) {
          out.off.push({ y, text, ch: d.ch, left: d.left, width: d.width, want: c && { left: c.x * cell, width: c.w * cell } });
        }
      });
      out.rows.push({ text, wrapped: line.isWrapped, glyphs: drawn.map((d, k) => ({ ...d, x: cells[k]?.x, w: cells[k]?.w })) });
    });
    done(out);
  });`;

async function drawnRows(app, zoom = 1) {
  // The rows are drawn on the next frame after a write or a resize.
  await app.asyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  return app.asyncScript(DRAWN_ROWS, zoom);
}

const KANA = 'あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらり';

test('Japanese text stands in whole cells: the banner, the default-folder line and 40 kana, in two themes at 80-150 %', async (t) => {
  // A long run folder gives the default work folder a path longer than the console is wide.
  await withApp(t, { name: `console-cells-${'long-folder-name-'.repeat(6)}` }, async (app) => {
    const folder = `${app.appDir}/data`;
    const lines = await waitForScreen(app, (s) => s.lines.join('').includes(folder), 'the default-folder line');
    const joined = lines.lines.join('\n');
    assert.ok(lines.lines.some((l) => l.includes('VERMOLE Editor ターミナル')), joined);
    let drawn = await drawnRows(app);
    // The line is longer than the console, so it goes on in the next row: nothing is cut.
    const at = drawn.rows.findIndex((r) => r.text.startsWith('✓ デフォルトフォルダを使用: '));
    assert.ok(at >= 0 && drawn.rows[at + 1]?.wrapped, JSON.stringify(drawn.rows.map((r) => r.text)));
    assert.equal(drawn.rows.slice(at).map((r) => r.text).join('').slice(0, 16 + folder.length), `✓ デフォルトフォルダを使用: ${folder}`);
    assert.deepEqual(drawn.off, []);
    assert.ok(drawn.rightmost <= drawn.screenRight + 1, `a glyph reaches ${drawn.rightmost}, the screen ends at ${drawn.screenRight}`);

    // Wide enough for 80 cells at every zoom: the side bars folded away.
    await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
    await app.script(`for (const id of ['sidebar', 'resizer-sidebar', 'ai-sidebar', 'resizer-ai']) document.getElementById(id).classList.add('collapsed');
      window.dispatchEvent(new Event('resize'));`);
    for (const theme of ['vermole', 'dark']) {
      await app.script("return import('/js/settings/themes.js').then((m) => m.applyTheme(arguments[0]))", theme);
      for (const zoom of [0.8, 1, 1.5]) {
        await t.test(`${theme} at ${zoom * 100} %`, async () => {
          const before = await app.script('return innerWidth');
          assert.equal((await app.shell('webview', 'set_webview_zoom', { value: zoom })).ok, true);
          await waitFor(() => app.script('return innerWidth').then((w) => w !== before), { what: 'the zoom' });
          await app.asyncScript(`const done = arguments[arguments.length - 1];
            import('/js/store.js').then(({ terminal }) => terminal.write('\\x1b[2J\\x1b[H' + arguments[0] + '\\r\\nA' + arguments[0] + '\\r\\n', done));`, KANA);
          // The console measures its glyphs again once the zoom's resize has settled.
          await waitFor(async () => {
            drawn = await drawnRows(app, zoom);
            return drawn.off.length === 0;
          }, { what: 'the glyphs on their cells' }).catch(() => {});
          assert.ok(drawn.cols >= 81, `${drawn.cols} columns`);
          assert.deepEqual(drawn.off, []);
          const [row, shifted] = drawn.rows;
          assert.equal(row.text, KANA);
          assert.equal(row.glyphs.length, 40);
          // 40 kana fill exactly 80 cells, each drawn two cells wide within a pixel.
          assert.equal(row.glyphs.at(-1).x + row.glyphs.at(-1).w, 80);
          const slack = Math.max(1, 1 / zoom) + 0.01;
          for (const g of row.glyphs.slice(0, -1)) assert.ok(Math.abs(g.width - 2 * drawn.cell) <= slack, `${g.ch} is ${g.width} px, the cell ${drawn.cell}`);
          assert.ok(Math.abs(row.glyphs.at(-1).left - 78 * drawn.cell) <= slack);
          // After one half-width letter the same kana start half a glyph later.
          assert.ok(Math.abs(shifted.glyphs[1].left - drawn.cell) <= slack);
          const dir = process.env.VERMOLE_SCREENSHOT_DIR;
          if (dir) fs.copyFileSync(await app.screenshot(`console-${theme}-${zoom}`), path.join(dir, `console-${theme}-${zoom}.png`));
        });
      }
    }
  });
});

test('the console keeps 10,000 lines to scroll back through', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    const kept = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      import('/js/store.js').then(async ({ terminal }) => {
        for (let i = 0; i < 12; i += 1) {
          let text = '';
          for (let n = i * 1000 + 1; n <= (i + 1) * 1000; n += 1) text += 'line ' + n + '\\n';
          await new Promise((resolve) => terminal.write(text, resolve));
        }
        const b = terminal.buffer.active;
        done({ length: b.length, rows: terminal.rows, first: b.getLine(0).translateToString(true), last: b.getLine(b.baseY + b.cursorY - 1).translateToString(true) });
      });`);
    assert.equal(kept.last, 'line 12000');
    assert.equal(kept.length, 10000 + kept.rows);
    // The oldest line kept: 10,000 lines of scrollback above a screen whose last row is empty.
    assert.equal(kept.first, `line ${12000 - 10000 - kept.rows + 2}`);
  });
});

// The terminal's centre on the screen (the window has no frame: the page starts at its corner).
async function terminalPoint(app) {
  const g = await app.geometry();
  const r = await app.script(`const r = document.getElementById('terminal-container').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2, scale: window.devicePixelRatio };`);
  return { x: Math.round(g.x + r.x * r.scale), y: Math.round(g.y + r.y * r.scale) };
}

function clipboardText() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 2000 });
  } catch {
    return null; // nothing on the clipboard
  }
}

test('a right click with a selection puts it on the clipboard', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    // Something else is on the clipboard first.
    const xclip = spawn('xclip', ['-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.stdin.end('前の内容');
    try {
      await waitFor(() => clipboardText() === '前の内容', { what: 'the earlier clipboard text' });
      await app.driver.actions().sendKeys('echo 右クリック').perform();
      await waitForScreen(app, (s) => s.cursorLine === '> echo 右クリック', 'the typed line');
      await app.asyncScript(`
        const done = arguments[arguments.length - 1];
        import('/js/store.js').then(({ terminal }) => {
          const b = terminal.buffer.active;
          terminal.select(2, b.baseY + b.cursorY, 15); // "echo " 5 cells, five wide glyphs 10
          done();
        });`);
      const at = await terminalPoint(app);
      await app.xdotool('mousemove', '--sync', at.x, at.y);
      await app.xdotool('click', 3);
      const copied = await waitFor(() => {
        const text = clipboardText();
        return text !== '前の内容' && text;
      }, { what: 'the clipboard to change', timeout: 10000 }).catch(() => clipboardText());
      assert.equal(copied, 'echo 右クリック');
      const screen = await readScreen(app);
      assert.equal(screen.cursorLine, '> echo 右クリック', 'nothing pasted: the line stays');
    } finally {
      xclip.kill();
    }
  });
});

test('a notice written at the prompt goes on its own line and the half-typed line comes back after it', async (t) => {
  await withApp(t, { appFiles: { 'data/notes.txt': 'メモ\n' } }, async (app) => {
    await freshPrompt(app);
    await app.driver.actions().sendKeys('pri').perform();
    await waitForScreen(app, (s) => s.cursorLine === '> pri', 'the half-typed line');
    // Run with a file that is not Python open: the console's notice comes while the prompt shows.
    await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all([import('/js/explorer/explorer.js'), import('/js/console/run-control.js')])
        .then(async ([explorer, run]) => { await explorer.openFile(arguments[0]); await run.runCurrentFile(); done(); });`,
    `${app.appDir}/data/notes.txt`);
    const screen = await waitForScreen(app, (s) => s.lines.includes('⚠ Pythonファイル (.py) のみ実行できます'), 'the notice');
    const at = screen.lines.lastIndexOf('⚠ Pythonファイル (.py) のみ実行できます');
    assert.deepEqual(screen.lines.slice(at, at + 3), ['⚠ Pythonファイル (.py) のみ実行できます', '', '> pri']);
    assert.equal(screen.cursorLine, '> pri');
    assert.equal(screen.cursorX, 5);
    assert.equal(screen.lines.some((l) => l.includes('> pri⚠')), false, JSON.stringify(screen.lines));
    // Typing goes on in the line that came back.
    await app.script("document.querySelector('#terminal-container .xterm-helper-textarea').focus()");
    await app.driver.actions().sendKeys('nt').perform();
    await waitForScreen(app, (s) => s.cursorLine === '> print', 'the line typed on');
  });
});

// The console's box against the rows xterm.js draws in it: the box's inner height, the rows and
// the height of one drawn row.
const CONSOLE_BOX = `
  const done = arguments[arguments.length - 1];
  import('/js/store.js').then(({ terminal }) => {
    const box = document.getElementById('terminal-container');
    const style = getComputedStyle(box);
    const inner = box.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const row = terminal.element.querySelector('.xterm-rows > div').getBoundingClientRect().height;
    done({ inner, rows: terminal.rows, row });
  });`;

test('the console fills its box, and fills it again when the panel is made taller and lower', async (t) => {
  await withApp(t, {}, async (app) => {
    await freshPrompt(app);
    const box = () => app.asyncScript(CONSOLE_BOX);
    // The box takes its height from the panel, never from the rows inside it; the fit leaves
    // one row spare below them.
    const fills = (b) => b.rows > 0 && b.rows * b.row <= b.inner && b.inner - b.rows * b.row < 2 * b.row;
    await waitFor(async () => fills(await box()), { what: 'the rows filling the box' });
    const g = await app.geometry();
    const resizer = () => app.script(`const r = document.getElementById('resizer-terminal').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    for (const [dy, taller] of [[-150, true], [200, false]]) {
      const at = await resizer();
      const before = await box();
      await app.drag({ x: g.x + at.x, y: g.y + at.y }, { x: g.x + at.x, y: g.y + at.y + dy });
      await waitFor(async () => {
        const b = await box();
        return fills(b) && (taller ? b.rows > before.rows : b.rows < before.rows);
      }, { what: `the rows filling the ${taller ? 'taller' : 'lower'} box` }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify({ before, now: await box() })}`);
      });
    }
  });
});
