import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { WAIT_LIMIT, waitFor, withApp } from './harness.mjs';

const run = promisify(execFile);

/** The colour of one pixel of an X window as the screen shows it, as "#rrggbb". */
async function pixel(id, x, y) {
  const { stdout } = await run('xwd', ['-id', id, '-silent'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  const h = (i) => stdout.readUInt32BE(i * 4);
  const [headerSize, byteOrder, bitsPerPixel, bytesPerLine, redMask, greenMask, blueMask, ncolors] =
    [0, 7, 11, 12, 14, 15, 16, 19].map(h);
  const at = headerSize + ncolors * 12 + y * bytesPerLine + x * (bitsPerPixel / 8);
  const value = byteOrder === 0 ? stdout.readUInt32LE(at) : stdout.readUInt32BE(at);
  const channel = (mask) => ((value & mask) >>> Math.log2(mask & -mask)).toString(16).padStart(2, '0');
  return `#${channel(redMask)}${channel(greenMask)}${channel(blueMask)}`;
}

test('start-up removes the loading screen and shows the app and Python versions', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.driver.wait(async () => (await app.script("return document.getElementById('loading-screen') === null")), WAIT_LIMIT);
    const footer = await app.script("return document.getElementById('app-version').textContent");
    assert.equal(footer, 'VERMOLE Editor v1.3.0');
    await app.driver.wait(async () => (await app.script("return document.getElementById('python-version').textContent")) !== 'Python', WAIT_LIMIT);
    const version = await app.script("return document.getElementById('python-version').textContent");
    const tooltip = await app.script("return document.getElementById('python-info').title");
    if (version === 'N/A') {
      assert.equal(tooltip, 'Python環境が見つかりません');
    } else {
      assert.match(version, /^3\.\d+\.\d+$/);
      assert.equal(tooltip, `Python ${version}`);
    }
  });
});

test('start-up asks the app for each of the page\'s files once', async (t) => {
  // The window's start-up trace names each file the page asks for, and when its loading screen went.
  await withApp(t, { env: { VERMOLE_STARTUP_TRACE: '1' } }, async (app) => {
    const log = await waitFor(() => {
      const text = fs.readFileSync(app.log, 'utf8');
      return text.includes('vermole-startup loading-gone') && text;
    }, { timeout: WAIT_LIMIT, what: 'the loading screen going in the trace' });
    const asked = [...log.split('vermole-startup loading-gone')[0].matchAll(/^vermole-startup request (\S+) /gm)].map((m) => m[1]);
    assert.ok(asked.includes('js/main.js') && asked.includes('monaco/editor.js'), asked.join(' '));
    const twice = asked.filter((file, i) => asked.indexOf(file) !== i);
    assert.deepEqual([...new Set(twice)], [], 'files asked for more than once');
  });
});

test('a file dropped onto the window from outside is not opened', async (t) => {
  await withApp(t, {}, async (app) => {
    const prevented = await app.script(`
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'dropped.py'));
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      document.body.dispatchEvent(drop);
      return drop.defaultPrevented && location.href.startsWith('vermole://app/');`);
    assert.equal(prevented, true);
  });
});

test('the window paints the saved theme\'s loading screen until the page\'s goes, then shows the page', async (t) => {
  // The page's own loading screen in a fresh HOME is the dark one (no cached theme), so the
  // chocolate background on screen can only be the window's.
  const COVER = '#1f1a14';
  await withApp(t, { settings: { theme: 'choco' }, waitForStartup: false }, async (app) => {
    const id = await app.xWindow();
    const loading = () => app.script("const s = document.getElementById('loading-screen'); return !!s && !s.classList.contains('hidden');");
    const whileLoading = [];
    for (;;) {
      const before = await loading();
      const colour = await pixel(id, 40, 15);
      if (!before) break;
      if (await loading()) whileLoading.push(colour);
    }
    // A fast start may leave no grab inside the loading time; every grab there was is the window's.
    for (const colour of whileLoading) assert.equal(colour, COVER, 'the title bar row under the window\'s loading screen');
    await waitFor(async () => (await pixel(id, 40, 15)) !== COVER, { timeout: 10000, what: 'the page on screen' });
  });
});
