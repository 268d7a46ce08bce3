#!/usr/bin/env node
// Assembles the page as it is embedded: web/ plus the files it loads from npm packages
// (scripts/web-assets.json), and writes the GResource manifest that compiles them in.
// Fails when a listed file is missing, so a build never ships an incomplete page.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
if (outIndex < 0 || !args[outIndex + 1]) {
  console.error('usage: build-web-bundle.mjs --out DIR [--xml FILE]');
  process.exit(2);
}
const out = path.resolve(args[outIndex + 1]);
const xmlIndex = args.indexOf('--xml');
const xmlPath = xmlIndex >= 0 ? path.resolve(args[xmlIndex + 1]) : path.join(out, '..', 'web.gresource.xml');
const prefix = '/com/vermole/editor/web';
// Already-compressed formats gain nothing from a second compression.
const stored = new Set(['.png', '.jpg', '.jpeg', '.gif', '.webp', '.woff', '.woff2', '.ico']);

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

const files = [];
function copyTree(from, rel = '') {
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const src = path.join(from, entry.name);
    const relPath = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) copyTree(src, relPath);
    else if (entry.isFile()) add(src, relPath);
  }
}
function add(src, relPath) {
  const dest = path.join(out, relPath);
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.copyFileSync(src, dest);
  files.push(relPath);
}

copyTree(path.join(top, 'web'));

// Files the native build generates (build-time settings) replace their defaults from web/.
const overlayIndex = args.indexOf('--overlay');
if (overlayIndex >= 0) copyTree(path.resolve(args[overlayIndex + 1]));

const manifest = JSON.parse(fs.readFileSync(path.join(top, 'scripts/web-assets.json'), 'utf8'));
const missing = [];
for (const [relPath, fromModules] of Object.entries(manifest.files ?? {})) {
  const src = path.join(top, 'node_modules', fromModules);
  if (!fs.existsSync(src)) {
    missing.push(`${relPath} (node_modules/${fromModules})`);
    continue;
  }
  if (fs.statSync(src).isDirectory()) copyTree(src, relPath);
  else add(src, relPath);
}
if (missing.length) {
  console.error(`The page needs files that are not installed (run npm ci):\n  ${missing.join('\n  ')}`);
  process.exit(1);
}

const escape = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const unique = [...new Set(files)].sort();
const lines = unique.map((f) => {
  const compressed = stored.has(path.extname(f).toLowerCase()) ? '' : ' compressed="true"';
  return `    <file${compressed}>${escape(f)}</file>`;
});
fs.writeFileSync(
  xmlPath,
  `<?xml version="1.0" encoding="UTF-8"?>\n<gresources>\n  <gresource prefix="${prefix}">\n${lines.join('\n')}\n  </gresource>\n</gresources>\n`,
);
