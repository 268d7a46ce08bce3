// Which icons the page's code can ask of the icon face, and which face a name from the backend
// is drawn with.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { iconsUsed, markupIcons, scriptLiterals } from '../../scripts/icon-names.mjs';
import { iconClass } from '../../web/js/core/icons.js';

test('icon elements of the markup are read whatever their attributes and class order', () => {
  const cases = [
    ['<span class="material-symbols-outlined">home</span>', ['home']],
    ['<button id="b" title="x"><span title="t" class="big material-symbols-outlined  x">  trophy\n</span>ランキング</button>', ['trophy']],
    ['<div class="material-symbols-outlined-ish">home</div><span class="material-symbols">code</span>', []],
    ['<p>\n<span\n class="material-symbols-outlined">bar_chart</span>\n<i class="material-symbols-outlined">Bad Name</i></p>', ['bar_chart', 'Bad Name']],
  ];
  for (const [html, names] of cases) assert.deepEqual(markupIcons(html, 'x.html').map((i) => i.name), names, html);
  assert.equal(markupIcons('a\n\n<span class="material-symbols-outlined">home</span>', 'x.html')[0].where, 'x.html:3');
});

test('script literals that could name an icon, and none that could not', () => {
  const source = `const MENU = [{ icon: 'close' }, { icon: "tab_close_right" }];
    el.textContent = \`lock_clock\`; const t = \`\${kind}_circle\`; say('Hello world'); x = 'Error'; y = 'file.py';`;
  assert.deepEqual([...scriptLiterals(source)].sort(), ['close', 'lock_clock', 'tab_close_right']);
});

test('the icons used under a page folder: markup exactly, scripts by the font\'s names', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-icons-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'js/deep'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'index.html'),
    '<span class="material-symbols-outlined">home</span>\n<span class="material-symbols-outlined">homme</span>');
  fs.writeFileSync(path.join(dir, 'js/deep/menu.js'), "export const M = { a: 'close', b: 'click', c: 'home' };");
  fs.writeFileSync(path.join(dir, 'js/notes.txt'), "'search'");
  const font = new Set(['home', 'close', 'search', 'star']);
  const { names, problems } = iconsUsed(dir, font);
  assert.deepEqual(names, ['close', 'home']);
  assert.deepEqual(problems, ['index.html:2: "homme" is not an icon of the font']);
});

test('a name the cut face lacks is drawn with the whole font', () => {
  const subset = ['face', 'home'];
  const cases = [
    ['face', '', 'material-symbols-outlined'],
    ['pets', '', 'material-symbols-outlined material-symbols-all'],
    ['home', 'ranking-medal', 'material-symbols-outlined ranking-medal'],
    ['<b>', 'x', 'material-symbols-outlined material-symbols-all x'],
  ];
  for (const [name, extra, classes] of cases) assert.equal(iconClass(name, extra, subset), classes, name);
  assert.equal(iconClass('anything'), 'material-symbols-outlined', 'the sources stand for the whole font');
});
