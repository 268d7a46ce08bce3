// Which icons of the Material Symbols font the page can draw. An icon is the text of an element
// of class "material-symbols-outlined": written in the markup, or set by a script from a string
// literal (often through a table, such as a menu's { icon: 'close' }). Markup is read exactly;
// from scripts every string literal that names an icon of the font is taken, since a literal
// cannot be told apart from the icon names it may reach. That keeps a few icons no screen shows,
// which cost a few hundred bytes each, and never misses one written in the page's code.
import fs from 'node:fs';
import path from 'node:path';

const ICON_CLASS = 'material-symbols-outlined';
const NAME = /^[a-z0-9_]+$/;

function* filesBelow(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* filesBelow(file);
    else if (entry.isFile()) yield file;
  }
}

/** Texts of the markup's icon elements: [{ name, where }], `where` a file:line. */
export function markupIcons(html, where = '') {
  const found = [];
  const element = new RegExp(`<([a-z]+)\\s[^>]*\\bclass="(?:[^"]*\\s)?${ICON_CLASS}(?:\\s[^"]*)?"[^>]*>([^<]*)<`, 'g');
  for (const m of html.matchAll(element)) {
    const line = html.slice(0, m.index).split('\n').length;
    found.push({ name: m[2].trim(), where: `${where}:${line}` });
  }
  return found;
}

/** String literals of a script that may name an icon (no interpolation, icon-name characters). */
export function scriptLiterals(source) {
  const found = new Set();
  for (const m of source.matchAll(/'([a-z0-9_]+)'|"([a-z0-9_]+)"|`([a-z0-9_]+)`/g)) found.add(m[1] ?? m[2] ?? m[3]);
  return found;
}

/**
 * The icons the page under `webDir` uses, given the font's names (a Set). Returns
 * { names: sorted list, problems: texts } - a problem is an icon element of the markup whose
 * text the font has no icon for (it would show as letters).
 */
export function iconsUsed(webDir, fontNames) {
  const names = new Set();
  const problems = [];
  for (const file of filesBelow(webDir)) {
    const rel = path.relative(webDir, file);
    if (/\.html?$/.test(file)) {
      for (const { name, where } of markupIcons(fs.readFileSync(file, 'utf8'), rel)) {
        if (fontNames.has(name)) names.add(name);
        else problems.push(`${where}: "${name}" is not an icon of the font`);
      }
    } else if (/\.m?js$/.test(file)) {
      for (const literal of scriptLiterals(fs.readFileSync(file, 'utf8'))) {
        if (NAME.test(literal) && fontNames.has(literal)) names.add(literal);
      }
    }
  }
  return { names: [...names].sort(), problems };
}
