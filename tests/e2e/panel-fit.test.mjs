// The side panels never squeeze the editor out of the window, through the real executable: a
// wide layout restored into the smallest window, the resizers dragged as far as they go there,
// and a window made small and large again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, withApp } from './harness.mjs';

const started = (app) => waitFor(() => app.script("return document.getElementById('loading-screen') === null"), { timeout: 90000, what: 'start-up' });
const EDITOR_MIN = 240;

// What the learner sees of the frame: the editor column's width, the side panels' widths and
// whether every panel's header controls lie inside the window.
const FRAME = `
  const box = (css) => { const n = document.querySelector(css); if (!n || n.offsetParent === null) return null; return n.getBoundingClientRect(); };
  const inside = (r) => r === null || (r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5);
  const controls = ['#btn-close-ai', '#btn-clear-chat', '#btn-panel-close', '#btn-clear-terminal', '#btn-run', '#btn-save', '#btn-refresh']
    .filter((css) => !inside(box(css)));
  const width = (css) => Math.round(box(css)?.width ?? 0);
  return { inner: innerWidth, editor: width('#editor-wrapper'), terminal: width('#panel'), sidebar: width('#sidebar'), ai: width('#ai-sidebar'), outside: controls };`;

const frame = (app) => app.script(FRAME);
const fits = (f) => f.editor >= EDITOR_MIN && f.terminal >= EDITOR_MIN && f.outside.length === 0 && f.sidebar > 0 && f.ai > 0;

async function waitForFit(app, what, extra = () => true) {
  let last;
  try {
    return await waitFor(async () => {
      last = await frame(app);
      return fits(last) && extra(last) ? last : null;
    }, { what });
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  }
}

const SMALL = { width: 800, height: 600, x: 10, y: 10, isMaximized: false };
const WIDE_LAYOUT = {
  sidebarWidth: '500px', sidebarCollapsed: false, aiSidebarWidth: '500px', aiSidebarHidden: false, panelHeight: '200px', panelCollapsed: false,
};

test('a layout saved on a large screen is fitted into the smallest window: the editor keeps its room and every control shows', async (t) => {
  await withApp(t, { waitForStartup: false, session: { openFiles: [], windowState: SMALL, layout: WIDE_LAYOUT } }, async (app) => {
    await started(app);
    await waitFor(async () => (await app.script('return innerWidth')) === 800, { what: 'the 800 px window' });
    const f = await waitForFit(app, 'the restored layout fitted');
    assert.ok(f.sidebar >= 170 && f.ai >= 250, `both side panels stay open at their least: ${JSON.stringify(f)}`);
  });
});

async function dragResizer(app, id, toPageX) {
  const g = await app.geometry();
  const r = await app.script(`const r = document.getElementById('${id}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
  await app.drag({ x: Math.round(g.x + r[0]), y: Math.round(g.y + r[1]) }, { x: Math.round(g.x + toPageX), y: Math.round(g.y + r[1]) });
}

test('in the smallest window the resizers stop before the editor is squeezed; a window made small and large again gives the panels back', async (t) => {
  const large = { width: 1500, height: 900, x: 10, y: 10, isMaximized: false };
  await withApp(t, { waitForStartup: false, session: { openFiles: [], windowState: large, layout: WIDE_LAYOUT } }, async (app) => {
    await started(app);
    const wide = await waitForFit(app, 'the wide layout in the large window', (f) => f.inner === 1500);
    assert.deepEqual([wide.sidebar, wide.ai], [500, 500], 'a large window holds both at 500 px');

    const window = await app.xWindow();
    await app.xdotool('windowsize', window, 800, 600);
    const small = await waitForFit(app, 'the panels giving way to the small window', (f) => f.inner === 800);
    assert.ok(small.sidebar + small.ai <= 800 - 48 - 2 - EDITOR_MIN, JSON.stringify(small));

    // Larger again: the panels come back to what the learner chose.
    await app.xdotool('windowsize', window, 1500, 900);
    await waitForFit(app, 'both side panels at 500 px again', (f) => f.inner === 1500 && f.sidebar === 500 && f.ai === 500);

    // In the small window each resizer is dragged far across the editor.
    await app.xdotool('windowsize', window, 800, 600);
    await waitForFit(app, 'the small window again', (f) => f.inner === 800);
    // The sidebar narrowed to its least leaves 90 px that the AI sidebar may take, and no more.
    await dragResizer(app, 'resizer-sidebar', 48 + 170);
    await waitForFit(app, 'the sidebar at 170 px', (f) => f.sidebar === 170);
    await dragResizer(app, 'resizer-ai', 60);
    const ai = await waitForFit(app, 'the AI sidebar stopped by the editor', (f) => f.ai > 250);
    assert.equal(ai.ai, 750 - 170 - EDITOR_MIN);
    await dragResizer(app, 'resizer-ai', 800 - 250);
    await waitForFit(app, 'the AI sidebar at 250 px', (f) => f.ai === 250);
    await dragResizer(app, 'resizer-sidebar', 780);
    const side = await waitForFit(app, 'the sidebar stopped by the editor', (f) => f.sidebar > 170);
    assert.equal(side.sidebar, 750 - 250 - EDITOR_MIN);
  });
});
