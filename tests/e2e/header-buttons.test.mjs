// "エラー解説" after a failed run, through the real executable: in every theme and from 80 to
// 150 % zoom its label stands on one line inside the button, on the button's own colour.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const started = (app) => waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });

// The button's box, its label's line boxes and its colours.
const LABEL = `
  const b = document.getElementById(arguments[0]);
  const box = b.getBoundingClientRect();
  const text = [...b.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  const range = document.createRange();
  range.selectNodeContents(text);
  const lines = [...range.getClientRects()].filter((r) => r.width > 0);
  const inside = lines.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5);
  const style = getComputedStyle(b);
  return { lines: new Set(lines.map((r) => Math.round(r.top))).size, inside, background: style.backgroundColor, color: style.color, width: Math.round(box.width) };`;

test('the error explanation button reads in every theme at 80 to 150 % zoom', async (t) => {
  await withApp(t, { waitForStartup: false, files: { 'work/fails.py': 'import sys\nsys.exit("それは失敗です")\n' } }, async (app) => {
    await started(app);
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      import('/js/explorer/explorer.js').then((x) => x.openFile(arguments[0])).then(() => done());`, app.path('work/fails.py'));
    await app.script("document.getElementById('btn-run').click()");
    await waitFor(() => app.script("return !!document.getElementById('error-explain-btn')"), { what: 'the error explanation offered', timeout: 120000 });
    const seen = [];
    for (const theme of ['vermole', 'light', 'dark', 'choco']) {
      await app.asyncScript(`const done = arguments[arguments.length - 1];
        import('/js/settings/themes.js').then((m) => { m.applyTheme(arguments[0]); done(); });`, theme);
      for (const zoom of [0.8, 1, 1.5]) {
        await app.asyncScript(`const done = arguments[arguments.length - 1];
          import('/js/app/app-shell.js').then((m) => { m.setZoom(arguments[0]); done(); });`, zoom);
        await waitFor(() => app.script("return document.getElementById('zoom-level').textContent === arguments[0]", `${Math.round(zoom * 100)}%`), { what: `${zoom} zoom` });
        const label = await app.script(LABEL, 'error-explain-btn');
        seen.push({ theme, zoom, ...label });
      }
    }
    const bad = seen.filter((s) => s.lines !== 1 || !s.inside || s.background === 'rgba(0, 0, 0, 0)' || s.background === s.color);
    assert.deepEqual(bad, []);
  });
});
