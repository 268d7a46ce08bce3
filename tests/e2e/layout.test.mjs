// The window's frame as the real executable shows it: every theme at the default and at the
// minimum window size, with the shipped fonts, icons and images loaded from the bundle.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WAIT_LIMIT, waitFor, withApp } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Screenshots are kept for a look by eye; they are not compared.
const shots = process.env.VERMOLE_SCREENSHOT_DIR ?? path.join(here, '.runs', 'screenshots');

const THEMES = {
  vermole: { editor: 'rgb(255, 254, 250)', statusbar: 'rgb(240, 220, 200)', loading: '#fdf8f3' },
  light: { editor: 'rgb(255, 255, 255)', statusbar: 'rgb(0, 122, 204)', loading: '#ffffff' },
  dark: { editor: 'rgb(30, 30, 30)', statusbar: 'rgb(0, 122, 204)', loading: '#1e1e1e' },
  choco: { editor: 'rgb(31, 26, 20)', statusbar: 'rgb(139, 106, 74)', loading: '#1f1a14' },
};

// Sizes of the frame's regions and what failed to load, measured in the page.
const MEASURE = `
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return { w: r.width, h: r.height }; };
  const style = (id) => getComputedStyle(document.getElementById(id));
  const brokenImages = [...document.images]
    .filter((img) => img.offsetParent !== null && !(img.complete && img.naturalWidth > 0))
    .map((img) => img.getAttribute('src'));
  return {
    theme: document.documentElement.getAttribute('data-theme'),
    inner: { w: innerWidth, h: innerHeight },
    titlebar: box('titlebar'), activitybar: box('activitybar'), sidebar: box('sidebar'),
    editorArea: box('editor-area'), pane1: box('editor-pane-1'), panel: box('panel'),
    ai: box('ai-sidebar'), statusbar: box('statusbar'),
    editorBg: style('editor-pane-1').backgroundColor, statusBg: style('statusbar').backgroundColor,
    bodyFont: getComputedStyle(document.body).fontFamily,
    brokenImages,
  };`;

async function showTheme(app, theme) {
  // The settings file and the cached theme agree, so whichever applies last shows this theme.
  fs.writeFileSync(path.join(app.appDir, 'settings.json'), JSON.stringify({ theme }, null, 2));
  await app.script('localStorage.setItem("vermole-theme", arguments[0])', theme);
  await app.driver.navigate().refresh();
  await app.waitForPage();
  // The early script has set the theme before the start-up module could change it.
  await waitFor(() => app.script('return document.documentElement.getAttribute("data-theme")').then((t) => t === theme),
    { what: `theme ${theme}` });
  await app.script(`
    const screen = document.getElementById('loading-screen');
    if (screen) screen.remove();`);
  // Fonts and images come from the bundle; wait until the page has them all.
  await app.asyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([document.fonts.ready, ...[...document.images].map((img) => img.decode().catch(() => {}))])
      .then(() => done(true));`);
}

async function checkFrame(app, theme, size) {
  await showTheme(app, theme);
  const m = await app.script(MEASURE);
  assert.equal(m.theme, theme);
  assert.deepEqual(m.inner, size, 'the page fills the window');
  assert.deepEqual(m.brokenImages, [], 'every image of the frame loads');
  assert.equal(m.editorBg, THEMES[theme].editor);
  assert.equal(m.statusBg, THEMES[theme].statusbar);
  assert.equal(m.titlebar.h, 30);
  assert.equal(m.statusbar.h, 22);
  assert.equal(m.activitybar.w, 48);
  assert.equal(m.sidebar.w, 240);
  // The AI sidebar gives way where its 320 px would leave the editor column under 240 px.
  assert.equal(m.ai.w, Math.min(320, size.w - 48 - 2 - 240 - 240));
  assert.ok(m.pane1.w >= 240, `editor column ${m.pane1.w} px wide`);
  assert.equal(m.panel.h, 200);
  assert.ok(m.editorArea.h >= 100, `editor area ${m.editorArea.h} px high`);
  assert.ok(m.pane1.w >= 100, `editor pane ${m.pane1.w} px wide`);
  // The frame adds up to the window: nothing overflows or leaves a gap.
  assert.equal(m.titlebar.h + m.editorArea.h + 1 + m.panel.h + m.statusbar.h, size.h);
  assert.equal(m.activitybar.w + m.sidebar.w + 1 + m.pane1.w + 1 + m.ai.w, size.w);
  fs.mkdirSync(shots, { recursive: true });
  fs.copyFileSync(await app.screenshot(`layout-${theme}-${size.w}x${size.h}`),
    path.join(shots, `layout-${theme}-${size.w}x${size.h}.png`));
}

for (const size of [{ w: 1152, h: 648 }, { w: 800, h: 600 }]) {
  test(`the frame in every theme at ${size.w} x ${size.h}`, async (t) => {
    await withApp(t, { name: `layout-${size.w}` }, async (app) => {
      await app.driver.manage().window().setRect({ width: size.w, height: size.h });
      await waitFor(() => app.script('return innerWidth === arguments[0] && innerHeight === arguments[1]', size.w, size.h),
        { what: `a ${size.w} x ${size.h} window` });
      for (const theme of Object.keys(THEMES)) await t.test(theme, () => checkFrame(app, theme, size));
    });
  });
}

test('the shipped faces load: interface text, code font and icon font', async (t) => {
  await withApp(t, { name: 'layout-fonts' }, async (app) => {
    const loaded = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      const faces = ['400 16px "Noto Sans JP"', '700 16px "Noto Sans JP"', '400 16px "HackGen Console"',
        '700 16px "HackGen Console"', '24px "Material Symbols Outlined"'];
      Promise.all(faces.map((f) => document.fonts.load(f, 'aあ漢').then((list) => [f, list.length > 0])))
        .then((r) => done(Object.fromEntries(r)), (e) => done(String(e)));`);
    for (const [face, ok] of Object.entries(loaded)) assert.ok(ok, `${face} loads`);
    // An icon ligature is drawn as one glyph, far narrower than its name in text.
    const width = await app.script(`
      const icon = document.querySelector('#btn-open-stats .material-symbols-outlined');
      return icon.getBoundingClientRect().width;`);
    assert.ok(width <= 30, `the bar_chart ligature is one icon (${width} px)`);
  });
});

test('the loading screen takes the cached theme, and is dark with none', async (t) => {
  await withApp(t, { name: 'layout-loading' }, async (app) => {
    const loadingBg = () => app.script(`
      return getComputedStyle(document.documentElement).getPropertyValue('--loading-bg').trim();`);
    // Start-up applies the settings' theme; let it finish before taking the attribute away.
    await app.driver.wait(() => app.script("return document.getElementById('loading-screen') === null"), WAIT_LIMIT);
    await app.script('document.documentElement.removeAttribute("data-theme")');
    assert.equal(await loadingBg(), '#1e1e1e');
    for (const [theme, { loading }] of Object.entries(THEMES)) {
      await app.script('document.documentElement.setAttribute("data-theme", arguments[0])', theme);
      assert.equal(await loadingBg(), loading, theme);
    }
  });
});

// Every icon the page can draw, each measured alone at 24 px: a ligature the face has is one
// glyph about 24 px wide; one it lacks would show the name's letters.
const ICON_WIDTHS = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const { SUBSET_ICONS } = await import('/js/core/icon-subset.js');
    const { iconClass } = await import('/js/core/icons.js');
    const allFaceAtStart = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Material Symbols Outlined All')
      .map((f) => f.status);
    const names = new Set([...document.querySelectorAll('.material-symbols-outlined')].map((el) => el.textContent.trim()));
    for (const name of SUBSET_ICONS ?? []) names.add(name);
    const box = document.createElement('div');
    box.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 99999; background: #fff';
    document.body.append(box);
    const glyph = (name, classes) => {
      const span = document.createElement('span');
      span.className = classes;
      span.style.fontSize = '24px';
      span.textContent = name;
      box.append(span);
      return span;
    };
    const spans = [...names].map((name) => [name, glyph(name, iconClass(name))]);
    const outside = 'anchor';
    const viaAll = glyph(outside, iconClass(outside));
    const viaCut = glyph(outside, 'material-symbols-outlined');
    await document.fonts.ready;
    await document.fonts.load('24px "Material Symbols Outlined All"', outside);
    const width = (span) => span.getBoundingClientRect().width;
    done({
      allFaceAtStart, subsetSize: SUBSET_ICONS?.length ?? null,
      widths: Object.fromEntries(spans.map(([name, span]) => [name, width(span)])),
      outside: { classes: viaAll.className, all: width(viaAll), cut: width(viaCut) },
    });
  })().catch((e) => done({ error: String(e) }));`;

test('the first screen loads the faces it draws; every icon is in the cut icon face, other names use the whole font', async (t) => {
  await withApp(t, { name: 'layout-icons', backend: true, signedIn: true }, async (app) => {
    await app.driver.wait(() => app.script("return document.getElementById('loading-screen') === null"), WAIT_LIMIT);
    // The first screen draws medium text only in Latin (the title), so that weight loads just
    // its Latin piece; bold Latin (a folder's name) takes the bold piece. (A signed-in learner's
    // name is bold Japanese, so here the whole bold weight may load too.)
    const faces = await app.script(`return [...document.fonts].filter((f) => f.family.includes('Noto Sans JP'))
      .map((f) => [f.weight, f.unicodeRange === 'U+0-10FFFF' ? 'whole' : 'latin', f.status].join(' '))`);
    assert.deepEqual(faces.filter((f) => !f.startsWith('700 whole')).sort(),
      ['400 whole loaded', '500 latin loaded', '500 whole unloaded', '700 latin loaded']);
    const r = await app.asyncScript(ICON_WIDTHS);
    assert.equal(r.error, undefined, r.error);
    assert.ok(r.subsetSize > 50, `the page knows the cut face's names (${r.subsetSize})`);
    assert.deepEqual(r.allFaceAtStart, ['unloaded'], 'the whole font is not loaded at start');
    const wide = Object.entries(r.widths).filter(([, w]) => !(w > 12 && w <= 30));
    assert.deepEqual(wide, [], 'icons not drawn as one glyph');
    assert.match(r.outside.classes, /material-symbols-all/);
    assert.ok(r.outside.all <= 30 && r.outside.cut > 48, `a name outside the cut face: ${JSON.stringify(r.outside)}`);
  });
});

test('a returning learner who is not signed in starts without the whole bold weight; the folder name shows once the screen goes', async (t) => {
  await withApp(t, { name: 'layout-bold' }, async (app) => {
    await app.driver.wait(() => app.script("return document.getElementById('loading-screen') === null"), WAIT_LIMIT);
    const r = await app.script(`const name = document.getElementById('folder-name');
      return {
        bold: [...document.fonts].filter((f) => f.family.includes('Noto Sans JP') && f.weight === '700')
          .map((f) => (f.unicodeRange === 'U+0-10FFFF' ? 'whole ' : 'latin ') + f.status).sort(),
        name: name.textContent, shown: name.getClientRects().length > 0,
      };`);
    assert.deepEqual(r.bold, ['latin loaded', 'whole unloaded']);
    assert.ok(r.shown && r.name && r.name !== 'フォルダを開く', JSON.stringify(r));
  });
});
