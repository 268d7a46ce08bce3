#!/usr/bin/env node
// Assembles the page as it is embedded: web/ plus the files it loads from npm packages
// (scripts/web-assets.json), and writes the GResource manifest that compiles them in.
// Fails when a listed file is missing, so a build never ships an incomplete page.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import crypto from 'node:crypto';
import { spawn, spawnSync } from 'node:child_process';
import { iconsUsed } from './icon-names.mjs';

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
missing.push(...(await writeFonts(manifest.fonts ?? [])));
if (manifest.icons) {
  try {
    await writeIconFont(manifest.icons);
  } catch (e) {
    console.error(`The icon font could not be cut to the page's icons: ${e.message}`);
    process.exit(1);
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
try {
  await bundleEditor(out);
} catch (e) {
  console.error(`The editor could not be bundled (esbuild's messages are above): ${e.message.split('\n')[0]}`);
  process.exit(1);
}

// ---- Fonts
// Each face ships as one file per weight: a font loaded piece by piece shows text in the wrong
// face (or as boxes) until the piece with its glyphs arrives, and the console measures a glyph
// once. A face either merges a Fontsource package's unicode-range pieces (pyftmerge, then WOFF2;
// the result is cached in node_modules/.cache, as merging takes minutes) or copies a file of a
// Debian font package unchanged. Answers the problems found, one text each.
async function writeFonts(fonts) {
  const problems = [];
  await Promise.all(
    fonts.map(async ({ css, family, display = 'block', faces = [], license }) => {
      try {
        if (!faces.length) throw new Error(`no faces listed for ${family}`);
        const rules = await Promise.all(
          faces.map(async (face) => {
            await writeFontFace(face);
            const locals = (face.local ?? []).map((name) => `local("${name}")`);
            const format = face.file.endsWith('.woff2') ? 'woff2' : 'truetype';
            const url = path.posix.relative(path.posix.dirname(css), face.file);
            const sources = [...locals, `url("${url}") format("${format}")`];
            const rule = (src, range = '') =>
              `@font-face {\n  font-family: "${family}";\n  font-style: normal;\n  font-weight: ${face.weight};\n` +
              `  font-display: ${display};\n  src: ${src};\n${range ? `  unicode-range: ${range};\n` : ''}}`;
            // Declared after the whole face, so it is tried first for the characters of its range.
            const alone = face.alone ? writeAlonePiece(face) : null;
            const aloneRule = alone
              ? `\n${rule(`url("${path.posix.relative(path.posix.dirname(css), alone.file)}") format("woff2")`, alone.range)}`
              : '';
            return rule(sources.join(', ')) + aloneRule;
          }),
        );
        if (license) {
          if (!fs.existsSync(license.from)) throw new Error(`${license.from} missing${debianHint(license)}`);
          add(license.from, license.file);
        }
        const dest = path.join(out, css);
        fs.mkdirSync(path.dirname(dest), { recursive: true });
        fs.writeFileSync(dest, `/* ${family}: written by build-web-bundle.mjs, one file per weight, a Latin piece beside it where listed */\n${rules.join('\n')}\n`);
        files.push(css);
      } catch (e) {
        problems.push(`${css} (${e.message})`);
      }
    }),
  );
  return problems;
}

// A weight that start-up draws only Latin text in (the title bar's name in medium, a folder's
// name in bold) ships the package's own piece for that script beside the whole face, for its
// unicode range: such text loads some 20 KB instead of the whole weight (2.3 MB, 6 MiB once
// decoded), which waits for the first text that needs more.
function writeAlonePiece(face) {
  const sheetText = fs.readFileSync(path.join(modules, face.merge), 'utf8');
  const block = new RegExp(`/\\* [\\w-]+-${face.alone.subset}-${face.weight}-normal \\*/\\s*@font-face\\s*{([^}]*)}`).exec(sheetText);
  const piece = block && /url\(\.\/(files\/[^)]+\.woff2)\)/.exec(block[1]);
  const range = block && /unicode-range:\s*([^;]+);/.exec(block[1]);
  if (!piece || !range) throw new Error(`no ${face.alone.subset} piece in node_modules/${face.merge}`);
  add(path.join(modules, path.dirname(face.merge), piece[1]), face.alone.file);
  return { file: face.alone.file, range: range[1].trim() };
}

function debianHint({ debian }) {
  return debian ? `; install the Debian package ${debian}` : '';
}

async function writeFontFace(face) {
  const dest = path.join(out, face.file);
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  if (face.system) {
    if (!fs.existsSync(face.system)) throw new Error(`${face.system} missing${debianHint(face)}`);
    add(face.system, face.file);
    return;
  }
  if (!face.merge) throw new Error(`face ${face.file} names neither merge nor system`);
  const sheet = path.join(modules, face.merge);
  if (!fs.existsSync(sheet)) throw new Error(`node_modules/${face.merge} missing`);
  const pieces = [...fs.readFileSync(sheet, 'utf8').matchAll(/url\(\.\/(files\/[^)]+\.woff2)\)/g)].map((m) =>
    path.join(path.dirname(sheet), m[1]),
  );
  if (!pieces.length) throw new Error(`no woff2 pieces in node_modules/${face.merge}`);
  // A face named .ttf ships the merged TrueType file as it is (see the manifest's comment).
  const asTrueType = face.file.endsWith('.ttf');
  const hash = crypto.createHash('sha256').update(asTrueType ? 'pyftmerge+ttf v1\n' : 'pyftmerge+woff2 v1\n');
  for (const piece of pieces) {
    if (!fs.existsSync(piece)) throw new Error(`${path.relative(top, piece)} missing`);
    hash.update(fs.readFileSync(piece));
  }
  const cacheDir = path.join(modules, '.cache/vermole-fonts');
  const cached = path.join(cacheDir, `${hash.digest('hex')}${asTrueType ? '.ttf' : '.woff2'}`);
  if (!fs.existsSync(cached)) {
    fs.mkdirSync(cacheDir, { recursive: true });
    const work = fs.mkdtempSync(path.join(cacheDir, 'work-'));
    try {
      const ttf = path.join(work, 'merged.ttf');
      // The page never sets text vertically, so the vertical metrics are left out. The merger
      // drops the pieces' variation-sequence cmaps itself (it cannot merge them).
      await runTool('pyftmerge', [`--output-file=${ttf}`, '--drop-tables+=vhea,vmtx', ...pieces]);
      if (!asTrueType) await runTool('fonttools', ['ttLib.woff2', 'compress', '-o', path.join(work, 'merged.woff2'), ttf]);
      // Renamed into place, so a build running beside this one never reads half a file.
      fs.renameSync(asTrueType ? ttf : path.join(work, 'merged.woff2'), cached);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  }
  add(cached, face.file);
}

// ---- Icons
// The icon font holds some 4,000 icons (10 MiB once decoded); the page draws about a hundred.
// The face the page's icons use is cut to those (scripts/icon-names.mjs finds them in web/),
// plus the icons the manifest lists for names only the backend gives, with the variation axes
// pinned where the page's stylesheet pins them. The whole font ships beside it as a face of its
// own, loaded only when the backend names an icon the cut face lacks (web/js/core/icons.js).
// The build stops when an icon element of the markup names no icon of the font, and when the
// cut font does not turn every name it was cut for into its icon.
async function writeIconFont({ source, file, full, names: listed = [], axes = {}, list }) {
  const src = path.join(modules, source);
  if (!fs.existsSync(src)) throw new Error(`node_modules/${source} missing (run npm ci)`);
  const tool = path.join(top, 'scripts/subset-icon-font.py');
  const cacheDir = path.join(modules, '.cache/vermole-fonts');
  fs.mkdirSync(cacheDir, { recursive: true });
  const fontHash = crypto.createHash('sha256').update(fs.readFileSync(src)).update(fs.readFileSync(tool)).digest('hex');
  const namesCache = path.join(cacheDir, `icon-names-${fontHash}.txt`);
  if (!fs.existsSync(namesCache)) {
    const listing = spawnSync(tool, ['names', src], { encoding: 'utf8', maxBuffer: 1 << 24 });
    if (listing.error || listing.status !== 0) throw new Error(`${listing.error?.message ?? listing.stderr.trim()} (Debian packages fonttools and python3-brotli)`);
    fs.writeFileSync(`${namesCache}.part`, listing.stdout);
    fs.renameSync(`${namesCache}.part`, namesCache);
  }
  const fontNames = new Set(fs.readFileSync(namesCache, 'utf8').split('\n').filter(Boolean));
  const { names: used, problems } = iconsUsed(path.join(top, 'web'), fontNames);
  const unknown = listed.filter((n) => !fontNames.has(n)).map((n) => `"${n}" (listed in the manifest) is not an icon of the font`);
  if (problems.length || unknown.length) throw new Error(`\n  ${[...problems, ...unknown].join('\n  ')}`);
  const names = [...new Set([...used, ...listed])].sort();
  const pins = Object.entries(axes).map(([tag, value]) => `${tag}=${value}`);
  const key = crypto.createHash('sha256').update(`${fontHash}\n${pins.join(' ')}\n${names.join(' ')}`).digest('hex');
  const cached = path.join(cacheDir, `icons-${key}.woff2`);
  if (!fs.existsSync(cached)) {
    const work = fs.mkdtempSync(path.join(cacheDir, 'work-'));
    try {
      fs.writeFileSync(path.join(work, 'names.txt'), `${names.join('\n')}\n`);
      await runTool(tool, ['subset', src, path.join(work, 'icons.woff2'), path.join(work, 'names.txt'), ...pins]);
      fs.renameSync(path.join(work, 'icons.woff2'), cached);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  }
  add(cached, file);
  add(src, full);
  // The names the cut face draws, for the page to tell which face a name from the backend needs.
  const dest = path.join(out, list);
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  fs.writeFileSync(dest, `// Written by build-web-bundle.mjs: the icons of the cut icon face.\nexport const SUBSET_ICONS = Object.freeze(${JSON.stringify(names)});\n`);
  files.push(list);
}

function runTool(command, toolArgs) {
  return new Promise((resolve, reject) => {
    // A fixed date for the fonts' time stamps, so the same pieces give the same file.
    const env = { ...process.env, SOURCE_DATE_EPOCH: process.env.SOURCE_DATE_EPOCH ?? '0' };
    const child = spawn(command, toolArgs, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.on('error', (e) =>
      reject(new Error(`${command}: ${e.code === 'ENOENT' ? 'not installed (Debian packages fonttools and python3-brotli)' : e.message}`)),
    );
    child.on('close', (code) => {
      const lines = stderr.split('\n').filter((l) => l && !l.startsWith('Dropped cmap subtable'));
      if (code === 0) resolve();
      else reject(new Error(`${command} failed: ${lines.slice(-5).join(' ')}`));
    });
  });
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
      // The build settings stay a file of their own: the app serves them from its
      // configuration, which the environment may override at start.
      build.onResolve({ filter: /^\.{1,2}\// }, (args) => {
        const file = path.resolve(args.resolveDir, args.path);
        if (args.kind === 'dynamic-import' || toUrl(file) === '/js/build-settings.js') return { path: toUrl(file), external: true };
        return undefined;
      });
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

// The editor is built here from Monaco's ESM sources with only what the page uses
// (scripts/monaco/editor-entry.mjs), as one module, monaco/editor.js, and its stylesheet; the
// grammars and language services load on first use, as chunks beside it. Each worker is one
// classic script (web/js/editor/monaco-loader.js starts them).
async function bundleEditor(dir, outdir = 'monaco') {
  const esbuild = await import('esbuild');
  const workerEntries = {
    'editor.worker': 'monaco-editor/esm/vs/editor/editor.worker.js',
    'json.worker': 'monaco-editor/esm/vs/language/json/json.worker.js',
    'css.worker': 'monaco-editor/esm/vs/language/css/css.worker.js',
    'html.worker': 'monaco-editor/esm/vs/language/html/html.worker.js',
    'ts.worker': 'monaco-editor/esm/vs/language/typescript/ts.worker.js',
  };
  const common = { absWorkingDir: top, bundle: true, minify: true, target: 'es2022', metafile: true, logLevel: 'error', legalComments: 'none' };
  const editor = await esbuild.build({
    ...common,
    entryPoints: { editor: 'scripts/monaco/editor-entry.mjs' },
    format: 'esm',
    splitting: true,
    outdir: path.join(dir, outdir),
    chunkNames: 'chunks/[name]-[hash]',
    assetNames: '[name]',
    loader: { '.ttf': 'file' },
  });
  const workers = await esbuild.build({
    ...common,
    entryPoints: workerEntries,
    format: 'iife',
    outdir: path.join(dir, outdir),
  });
  for (const output of [...Object.keys(editor.metafile.outputs), ...Object.keys(workers.metafile.outputs)]) {
    const file = path.resolve(top, output);
    // The chunks' stylesheets repeat what editor.css already holds: nothing loads them.
    if (output.endsWith('.css') && path.basename(path.dirname(file)) === 'chunks') {
      fs.rmSync(file);
      continue;
    }
    files.push(path.relative(dir, file).split(path.sep).join('/'));
  }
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
