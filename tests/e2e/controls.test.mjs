// The page's own controls in every theme, read back as pixels of the real window: the settings
// dialog's selects, number fields and check boxes, and the sign-in button. Each must show its
// text in the theme's colours, never the web engine's light look under a dark theme's text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { readPng } from './png.mjs';
import { waitFor, withApp } from './harness.mjs';

const THEMES = { vermole: '#ffffff', light: '#ffffff', dark: '#3c3c3c', choco: '#1f1a14' };
const dark = (theme) => theme === 'dark' || theme === 'choco';

const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

async function screenshot(app) {
  // What the last change drew is on screen after the next frame.
  await app.asyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  return readPng(Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

const rectOf = (app, css) => app.script('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };', css);

/**
 * A control's look in the picture: the colour just inside its left border, and the strongest
 * contrast any pixel inside it has against that colour (its text, or the check mark).
 */
function look(img, r, { from = 0, to = 1 } = {}) {
  const bg = img.at(Math.round(r.left + 3), Math.round(r.top + r.height / 2));
  let best = 1;
  for (let y = Math.ceil(r.top + 2); y < r.top + r.height - 2; y += 1) {
    for (let x = Math.ceil(r.left + 2 + r.width * from); x < r.left + r.width * to - 2; x += 1) best = Math.max(best, contrast(img.at(x, y), bg));
  }
  return { bg: hex(bg), contrast: best };
}

// The faces an element's text is drawn in have all loaded (no box, no stand-in face).
const TEXT_FACES_LOADED = `
  const root = document.querySelector(arguments[0]);
  const missing = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.data.trim();
    if (!text || !n.parentElement.offsetParent) continue;
    const s = getComputedStyle(n.parentElement);
    const font = s.fontStyle + ' ' + s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily;
    if (!document.fonts.check(font, text)) missing.push(font + ': ' + text);
  }
  return missing;`;

test('the settings dialog and the sign-in button are readable in all four themes', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.find('#btn-settings').click();
    await waitFor(() => app.script("return !document.getElementById('settings-modal').classList.contains('hidden')"), { what: 'the settings dialog' });
    // Opened as soon as start-up ends, its kanji are there at once: every face is one file.
    await waitFor(async () => (await app.script(TEXT_FACES_LOADED, '#settings-modal')).length === 0, { timeout: 3000, what: 'the dialog faces' })
      .catch(async () => assert.deepEqual(await app.script(TEXT_FACES_LOADED, '#settings-modal'), []));
    const shots = process.env.VERMOLE_SCREENSHOT_DIR;
    for (const [theme, input] of Object.entries(THEMES)) {
      await t.test(theme, async () => {
        await app.find('.settings-tab[data-tab="appearance"]').click();
        await app.find(`.theme-btn[data-theme="${theme}"]`).click();
        await waitFor(() => app.script('return document.documentElement.getAttribute("data-theme") === arguments[0]', theme), { what: theme });
        let img = await screenshot(app);
        if (shots) fs.writeFileSync(path.join(shots, `controls-${theme}.png`), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
        const select = await rectOf(app, '#setting-font-family');
        const font = look(img, select);
        assert.equal(font.bg, input, 'the font select takes the input colour');
        assert.ok(font.contrast >= 4.5, `font select text contrast ${font.contrast.toFixed(2)}`);
        // The arrow is drawn at the right, where no text reaches.
        assert.ok(look(img, select, { from: 0.85 }).contrast >= 2, 'the select has its arrow');
        const size = look(img, await rectOf(app, '#setting-font-size'));
        assert.equal(size.bg, input, 'the number field takes the input colour');
        assert.ok(size.contrast >= 4.5, `number field contrast ${size.contrast.toFixed(2)}`);
        // A check box is drawn light or dark with the theme.
        await app.script("document.getElementById('setting-word-wrap').scrollIntoView({ block: 'center' })");
        img = await screenshot(app);
        const box = await rectOf(app, '#setting-word-wrap');
        const boxColour = img.at(Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2));
        assert.equal(hex(boxColour), input, 'an empty check box takes the input colour');
        assert.equal(luminance(boxColour) < 0.3, dark(theme));
        // Its edge stands out from the dialog, so the box is seen at all.
        const edge = img.at(Math.round(box.left), Math.round(box.top + box.height / 2));
        const dialog = img.at(Math.round(box.left - 4), Math.round(box.top + box.height / 2));
        assert.ok(contrast(edge, dialog) >= 1.5, `check box edge ${hex(edge)} on ${hex(dialog)}`);

        await app.find('.settings-tab[data-tab="project"]').click();
        await waitFor(() => app.script("return document.getElementById('setting-python-source').offsetParent !== null"), { what: 'the project tab' });
        await app.script("document.getElementById('setting-python-source').scrollIntoView({ block: 'center' })");
        img = await screenshot(app);
        const source = look(img, await rectOf(app, '#setting-python-source'));
        assert.equal(source.bg, input, 'the Python source select takes the input colour');
        assert.ok(source.contrast >= 4.5, `Python source text contrast ${source.contrast.toFixed(2)}`);
      });
    }
    await app.find('#settings-modal .modal-close').click();
    for (const [theme, input] of Object.entries(THEMES)) {
      await app.script("return import('/js/settings/themes.js').then((m) => m.applyTheme(arguments[0]))", theme);
      const img = await screenshot(app);
      const signIn = look(img, await rectOf(app, '#btn-google-signin'));
      assert.equal(signIn.bg, input, `${theme}: the sign-in button takes the input colour`);
      assert.ok(signIn.contrast >= 4.5, `${theme}: sign-in text contrast ${signIn.contrast.toFixed(2)}`);
    }
  });
});
