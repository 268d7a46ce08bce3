#!/usr/bin/env node
// Assembles the page as it is embedded: web/ plus the files it loads from npm packages
// (scripts/web-assets.json), and writes the GResource manifest that compiles them in.
// Fails when a listed file is missing, so a build never ships an incomplete page.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
if (outIndex < 0 || !args[outIndex + 1]) {
  console.error('usage: build-web-bundle.mjs --out DIR [--xml FILE] [--overlay DIR] [--manifest FILE]');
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

const manifestIndex = args.indexOf('--manifest');
const manifestPath = manifestIndex >= 0 ? path.resolve(args[manifestIndex + 1]) : path.join(top, 'scripts/web-assets.json');
const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
const modules = path.join(top, 'node_modules');
const missing = [];
for (const [relPath, fromModules] of Object.entries(manifest.files ?? {})) {
  const src = path.join(modules, fromModules);
  if (!fs.existsSync(src)) {
    missing.push(`${relPath} (node_modules/${fromModules})`);
    continue;
  }
  if (fs.statSync(src).isDirectory()) copyTree(src, relPath);
  else add(src, relPath);
}
for (const font of manifest.fonts ?? []) {
  try {
    writeFontSheet(font);
  } catch (e) {
    missing.push(`${font.css} (${e.message})`);
  }
}
if (missing.length) {
  console.error(`The page needs files that are not installed (run npm ci):\n  ${missing.join('\n  ')}`);
  process.exit(1);
}
renderArt(manifest.art ?? {});
const absent = (manifest.required ?? []).filter((relPath) => !fs.existsSync(path.join(out, relPath)));
if (absent.length) {
  console.error(`The page uses files the bundle lacks:\n  ${absent.join('\n  ')}`);
  process.exit(1);
}
try {
  await bundleScripts(out);
} catch (e) {
  console.error(`The page's scripts could not be bundled (esbuild's messages are above): ${e.message.split('\n')[0]}`);
  process.exit(1);
}

// A Fontsource package ships one @font-face per unicode-range subset and weight. We keep its
// subsets (so only the glyph ranges in use are loaded), take the woff2 files only, and give the
// faces our own family name, optionally trying an installed face first.
function writeFontSheet({ css, package: pkg, family, weights, display, local = {} }) {
  const pkgDir = path.join(modules, pkg);
  const fileDir = `${path.posix.dirname(css)}/${path.posix.basename(pkg)}`;
  const rules = [];
  for (const weight of weights) {
    const sheet = path.join(pkgDir, `${weight}.css`);
    if (!fs.existsSync(sheet)) throw new Error(`node_modules/${pkg}/${weight}.css missing`);
    const text = fs.readFileSync(sheet, 'utf8');
    for (const block of text.match(/@font-face\s*{[^}]*}/g) ?? []) {
      const woff2 = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(block);
      const range = /unicode-range:\s*([^;]+);/.exec(block);
      if (!woff2) continue;
      const src = path.join(pkgDir, 'files', woff2[1]);
      if (!fs.existsSync(src)) throw new Error(`node_modules/${pkg}/files/${woff2[1]} missing`);
      add(src, `${fileDir}/${woff2[1]}`);
      const locals = (local[weight] ?? []).map((name) => `local("${name}")`);
      const sources = [...locals, `url("${path.posix.basename(pkg)}/${woff2[1]}") format("woff2")`];
      rules.push(
        `@font-face {\n  font-family: "${family}";\n  font-style: normal;\n  font-weight: ${weight};\n` +
          `  font-display: ${display};\n  src: ${sources.join(', ')};\n` +
          (range ? `  unicode-range: ${range[1].trim()};\n` : '') +
          '}',
      );
    }
  }
  if (!rules.length) throw new Error(`no faces found in node_modules/${pkg}`);
  const dest = path.join(out, css);
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.writeFileSync(dest, `/* ${family}: generated from ${pkg} by build-web-bundle.mjs */\n${rules.join('\n')}\n`);
  files.push(css);
}

// The page's scripts reach it as one file: js/main.js and every module it imports statically,
// bundled by esbuild, instead of a graph of modules fetched one by one. Each bundled module's
// own file becomes a module that re-exports its bindings from the bundle, so whatever loads
// it later (an import() of an area opened later, a test's import of /js/store.js) shares the
// bundle's one instance. Modules imported with import() stay files of their own.
async function bundleScripts(dir, entry = 'js/main.js') {
  const esbuild = await import('esbuild');
  const toUrl = (file) => `/${path.relative(dir, file).split(path.sep).join('/')}`;
  const lazyImports = {
    name: 'lazy-imports',
    setup(build) {
      build.onResolve({ filter: /^\.{1,2}\// }, (args) => (args.kind === 'dynamic-import'
        ? { path: toUrl(path.resolve(args.resolveDir, args.path)), external: true }
        : undefined));
    },
  };
  const common = { absWorkingDir: dir, bundle: true, format: 'esm', write: false, metafile: true, plugins: [lazyImports], logLevel: 'error' };
  const graph = await esbuild.build({ ...common, entryPoints: [entry], outfile: entry });
  const modules = Object.keys(graph.metafile.inputs).filter((m) => m !== entry).sort();
  // The names each module exports, with those it passes on from others.
  const split = await esbuild.build({ ...common, entryPoints: modules, splitting: true, outdir: 'exports-of' });
  const exportsOf = new Map();
  for (const output of Object.values(split.metafile.outputs)) {
    if (output.entryPoint) exportsOf.set(output.entryPoint, output.exports);
  }
  const from = (file) => {
    const rel = path.posix.relative(path.posix.dirname(entry), file);
    return rel.startsWith('.') ? rel : `./${rel}`;
  };
  const alias = (index, name) => `m${index}$${name}`;
  const lines = [`import ${JSON.stringify(`./${path.posix.basename(entry)}`)};`];
  modules.forEach((m, i) => {
    const names = exportsOf.get(m) ?? [];
    if (names.length) lines.push(`export { ${names.map((n) => `${n} as ${alias(i, n)}`).join(', ')} } from ${JSON.stringify(from(m))};`);
  });
  const bundle = await esbuild.build({
    ...common,
    stdin: { contents: lines.join('\n'), resolveDir: path.join(dir, path.dirname(entry)), sourcefile: entry },
    outfile: entry,
  });
  fs.writeFileSync(path.join(dir, entry), bundle.outputFiles[0].contents);
  modules.forEach((m, i) => {
    const names = exportsOf.get(m) ?? [];
    const target = JSON.stringify(path.posix.relative(path.posix.dirname(m), entry).replace(/^(?!\.)/, './'));
    fs.writeFileSync(path.join(dir, m), names.length
      ? `export { ${names.map((n) => `${alias(i, n)} as ${n}`).join(', ')} } from ${target};\n`
      : `import ${target};\n`);
  });
}

// The personas, the logo and the app icon are drawn as SVG under art/ and rendered here.
function renderArt(entries) {
  const list = Object.entries(entries);
  if (!list.length) return;
  const probe = spawnSync('rsvg-convert', ['--version'], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    console.error('rsvg-convert is needed to render the page images (Debian package librsvg2-bin)');
    process.exit(1);
  }
  for (const [relPath, { svg, size }] of list) {
    const src = path.join(top, svg);
    if (!fs.existsSync(src)) {
      console.error(`Image source missing: ${svg}`);
      process.exit(1);
    }
    const dest = path.join(out, relPath);
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    const run = spawnSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-o', dest, src], {
      encoding: 'utf8',
    });
    if (run.status !== 0) {
      console.error(`rsvg-convert failed on ${svg}: ${run.stderr}`);
      process.exit(1);
    }
    files.push(relPath);
  }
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
