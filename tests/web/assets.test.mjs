// The embedded bundle as the build assembles it: everything the page and its stylesheets point
// at is in it, nothing points off the machine, and a missing file stops the build.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(top, 'scripts/build-web-bundle.mjs');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vermole-bundle-'));
const bundle = path.join(tmp, 'bundle');
const ORIGIN = 'vermole://app/';

const build = (...args) => spawnSync(process.execPath, [script, ...args], { encoding: 'utf8' });

before(() => {
  const run = build('--out', bundle, '--xml', path.join(tmp, 'web.gresource.xml'));
  assert.equal(run.status, 0, run.stderr);
});
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

/** A reference resolved against the file that makes it: its bundle path, or null when it leaves the app. */
function resolve(ref, fromFile) {
  const url = new URL(ref, ORIGIN + fromFile);
  if (url.protocol !== 'vermole:' || url.host !== 'app') return null;
  return decodeURIComponent(url.pathname).replace(/^\//, '') || 'index.html';
}

const cssUrls = (css) =>
  [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)|@import\s+(['"])([^'"]+)\3/g)]
    .map((m) => m[2] ?? m[4])
    .filter((u) => !u.startsWith('data:') && !u.startsWith('#'));

/** Every reference of the page: markup, the stylesheets it loads (and what they import). */
function pageReferences() {
  const refs = [];
  const { document } = new JSDOM(fs.readFileSync(path.join(bundle, 'index.html'), 'utf8')).window;
  for (const el of document.querySelectorAll('[src], [href], [data-icon-on], [data-icon-off], [data-icon-play], [data-icon-stop]')) {
    for (const attr of ['src', 'href', 'data-icon-on', 'data-icon-off', 'data-icon-play', 'data-icon-stop']) {
      const value = el.getAttribute(attr);
      if (value && value !== '#') refs.push({ ref: value, from: 'index.html', what: `<${el.tagName.toLowerCase()} ${attr}>` });
    }
  }
  const seen = new Set();
  const sheets = refs.filter((r) => r.ref.endsWith('.css')).map((r) => resolve(r.ref, 'index.html'));
  while (sheets.length) {
    const sheet = sheets.pop();
    if (!sheet || seen.has(sheet) || !fs.existsSync(path.join(bundle, sheet))) continue;
    seen.add(sheet);
    for (const ref of cssUrls(fs.readFileSync(path.join(bundle, sheet), 'utf8'))) {
      refs.push({ ref, from: sheet, what: 'url()' });
      if (ref.split('?')[0].endsWith('.css')) sheets.push(resolve(ref, sheet));
    }
  }
  return { refs, sheets: seen };
}

test('every src, href and url() of the page and its stylesheets is in the bundle', () => {
  const { refs, sheets } = pageReferences();
  assert.ok(refs.length > 50 && sheets.has('css/panels.css') && sheets.has('fonts/hackgen-console.css'));
  const missing = refs.filter(({ ref, from }) => {
    const file = resolve(ref, from);
    return file && !fs.existsSync(path.join(bundle, file));
  });
  assert.deepEqual(missing, []);
});

test('nothing the page loads points off the machine', () => {
  const offsite = pageReferences().refs.filter(({ ref, from }) => resolve(ref, from) === null);
  assert.deepEqual(offsite, []);
  // The stylesheets of the shipped libraries load nothing from outside either.
  const libSheets = ['monaco/editor.css', 'lib/xterm/xterm.css', 'codicon.css'];
  for (const sheet of libSheets) {
    const refs = cssUrls(fs.readFileSync(path.join(bundle, sheet), 'utf8'));
    assert.deepEqual(refs.filter((ref) => resolve(ref, sheet) === null), [], sheet);
  }
});

test('the images and icons the page code names at run time are in the bundle', () => {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.name.endsWith('.js')) {
        for (const m of fs.readFileSync(p, 'utf8').matchAll(/['"`](\/(?:icons|vermole|tolvin)\/[\w.-]+\.(?:svg|png)|\/(?:logo|vermole)\.png)['"`]/g)) names.add(m[1]);
      }
    }
  };
  walk(path.join(top, 'web/js'));
  // The names the markup and the Parts' tables use, whether or not a module is written yet.
  const manifest = JSON.parse(fs.readFileSync(path.join(top, 'scripts/web-assets.json'), 'utf8'));
  for (const rel of manifest.required) names.add(`/${rel}`);
  assert.deepEqual([...names].filter((n) => !fs.existsSync(path.join(bundle, n))), []);
});

/** The @font-face rules of a stylesheet: family, weight, style, display, sources, range. */
function fontFaces(css) {
  return [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const prop = (name) => new RegExp(`(?:^|;)\\s*${name}:\\s*([^;]+)`).exec(body)?.[1].trim() ?? null;
    return {
      family: prop('font-family')?.replace(/^["']|["']$/g, ''),
      weight: prop('font-weight') ?? 'normal',
      style: prop('font-style') ?? 'normal',
      display: prop('font-display'),
      range: prop('unicode-range'),
      src: prop('src') ?? '',
      urls: cssUrls(body),
    };
  });
}

test('every font face the page declares is one shipped file per weight', () => {
  const faces = [];
  for (const sheet of pageReferences().sheets) {
    for (const face of fontFaces(fs.readFileSync(path.join(bundle, sheet), 'utf8'))) faces.push({ ...face, sheet });
  }
  // A weight may ship a small piece for Latin text beside its whole file, declared after it
  // (so tried first for its range); every character still has the whole weight behind it.
  const pieces = faces.filter((f) => f.range);
  assert.deepEqual(pieces.map((f) => `${f.family} ${f.weight}`).sort(), ['Noto Sans JP 500', 'Noto Sans JP 700']);
  for (const piece of pieces) {
    const whole = faces.findIndex((f) => !f.range && f.family === piece.family && f.weight === piece.weight);
    assert.ok(whole >= 0 && whole < faces.indexOf(piece), `${piece.family} ${piece.weight}: the whole face comes first`);
    assert.match(piece.range, /^U\+0000-00FF,/);
    assert.equal(piece.display, 'block');
    assert.ok(fs.statSync(path.join(bundle, resolve(piece.urls[0], piece.sheet))).size < 100 * 1024);
  }
  faces.splice(0, faces.length, ...faces.filter((f) => !f.range));
  const byFamily = {};
  for (const face of faces) (byFamily[face.family] ??= []).push(face);
  assert.ok(byFamily['Noto Sans JP'] && byFamily['HackGen Console'] && byFamily['Material Symbols Outlined'], Object.keys(byFamily).join());
  const files = new Map();
  for (const face of faces) {
    const what = `${face.family} ${face.weight} (${face.sheet})`;
    assert.equal(face.range, null, `${what} is not split by unicode-range`);
    assert.equal(face.urls.length, 1, `${what} has one file`);
    const file = resolve(face.urls[0], face.sheet);
    assert.ok(file && fs.existsSync(path.join(bundle, file)), `${what}: ${file} is shipped`);
    const key = `${face.family}/${face.weight}/${face.style}`;
    assert.ok(!files.has(key), `${key} is declared once`);
    files.set(key, file);
  }
  const weightsOf = (family) => byFamily[family].map((f) => f.weight).sort();
  assert.deepEqual(weightsOf('Noto Sans JP'), ['400', '500', '700']);
  assert.deepEqual(weightsOf('HackGen Console'), ['400', '700']);
  // Each weight its own file, and no face of the page's fonts ever shows a fallback face.
  for (const family of ['Noto Sans JP', 'HackGen Console']) {
    assert.equal(new Set(byFamily[family].map((f) => files.get(`${family}/${f.weight}/${f.style}`))).size, byFamily[family].length);
    for (const face of byFamily[family]) assert.equal(face.display, 'block', `${family} ${face.weight}`);
  }
  // An installed HackGen Console comes first; the shipped face stands in for it.
  for (const face of byFamily['HackGen Console']) assert.match(face.src, /^local\("HackGen ?Console[^"]*"\)/);
  // Where the system has the face that is shipped, it is drawn from the system's file, which is
  // mapped and shared, instead of a decoded copy of the shipped one; the file stays behind it.
  const systemFirst = (face, name) => face.src.indexOf(`local("${name}")`) >= 0 && face.src.indexOf(`local("${name}")`) < face.src.indexOf('url(');
  for (const face of byFamily['HackGen Console']) assert.ok(systemFirst(face, 'Ricty Diminished'), face.src);
  for (const face of byFamily['Noto Sans JP'].filter((f) => f.weight !== '500')) assert.ok(systemFirst(face, 'Noto Sans CJK JP'), face.src);
});

test('the persona moods are rendered pictures of their own', () => {
  const moods = {
    vermole: ['normal', 'happy', 'smile', 'wink', 'doubt', 'worry'],
    tolvin: ['normal', 'happy', 'smile', 'question', 'doubt', 'sad'],
  };
  const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47]);
  const seen = new Set();
  for (const [who, list] of Object.entries(moods)) {
    for (const mood of list) {
      const data = fs.readFileSync(path.join(bundle, who, `${who}-${mood}.png`));
      assert.ok(data.subarray(0, 4).equals(PNG), `${who} ${mood} is a PNG`);
      assert.ok(data.readUInt32BE(16) >= 80, 'sharp at 80 px');
      seen.add(data.toString('base64'));
    }
  }
  assert.equal(seen.size, 12, 'no two moods are the same picture');
});

test('the drawings under art/ are what the generator draws', async () => {
  const { allArt } = await import(path.join(top, 'art/mascots.mjs'));
  for (const [rel, text] of Object.entries(allArt())) {
    assert.equal(fs.readFileSync(path.join(top, 'art', rel), 'utf8'), text, `art/${rel} is current (node art/mascots.mjs)`);
  }
});

test('a file the page needs but the packages lack stops the build, naming it', () => {
  const manifest = path.join(tmp, 'broken.json');
  const cases = [
    [{ files: { 'lib/gone.js': 'no-such-package/gone.js' } }, /lib\/gone\.js \(node_modules\/no-such-package\/gone\.js\)/],
    [{ files: {}, required: ['icons/never-shipped.svg'] }, /lacks:\n\s+icons\/never-shipped\.svg/],
    [{ files: {}, fonts: [{ css: 'fonts/x.css', family: 'X', faces: [{ weight: 400, file: 'fonts/x.woff2', merge: 'no-such-font/400.css' }] }] },
      /fonts\/x\.css \(node_modules\/no-such-font\/400\.css missing\)/],
    [{ files: {}, fonts: [{ css: 'fonts/y.css', family: 'Y', faces: [{ weight: 400, file: 'fonts/y.ttf', system: '/no/such/y.ttf', debian: 'fonts-y' }] }] },
      /fonts\/y\.css \(\/no\/such\/y\.ttf missing; install the Debian package fonts-y\)/],
  ];
  for (const [content, message] of cases) {
    fs.writeFileSync(manifest, JSON.stringify(content));
    const run = build('--out', path.join(tmp, 'broken'), '--xml', path.join(tmp, 'broken.xml'), '--manifest', manifest);
    assert.equal(run.status, 1);
    assert.match(run.stderr, message);
  }
});

test('the GResource manifest lists every bundled file once, compressing all but packed formats', () => {
  const xml = fs.readFileSync(path.join(tmp, 'web.gresource.xml'), 'utf8');
  const listed = [...xml.matchAll(/<file( compressed="true")?>([^<]+)<\/file>/g)];
  const onDisk = [];
  const walk = (dir, rel = '') => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(path.join(dir, e.name), r);
      else onDisk.push(r);
    }
  };
  walk(bundle);
  assert.deepEqual(listed.map((m) => m[2].replace(/&amp;/g, '&')).sort(), onDisk.sort());
  for (const [, compressed, file] of listed) {
    assert.equal(Boolean(compressed), !/\.(png|woff2?)$/.test(file), file);
  }
  assert.ok(!onDisk.some((f) => f.endsWith('.map')), 'no source maps shipped');
});

test('the cut icon face draws every icon of the markup and the names the page thinks it has', async () => {
  const face = path.join(bundle, 'fonts/material-symbols-outlined.woff2');
  const listing = spawnSync(path.join(top, 'scripts/subset-icon-font.py'), ['names', face], { encoding: 'utf8' });
  assert.equal(listing.status, 0, listing.stderr);
  const drawn = new Set(listing.stdout.split('\n').filter(Boolean));
  const { document } = new JSDOM(fs.readFileSync(path.join(bundle, 'index.html'), 'utf8')).window;
  const markup = [...document.querySelectorAll('.material-symbols-outlined')].map((el) => el.textContent.trim());
  assert.ok(markup.length > 20);
  assert.deepEqual(markup.filter((name) => !drawn.has(name)), [], 'icons of the markup the face lacks');
  const listed = /SUBSET_ICONS = Object\.freeze\((\[[^\]]*\])\)/.exec(fs.readFileSync(path.join(bundle, 'js/main.js'), 'utf8'));
  assert.ok(listed, 'the page carries the cut face\'s names');
  assert.deepEqual(JSON.parse(listed[1]).filter((name) => !drawn.has(name)), [], 'listed names the face lacks');
  assert.ok(fs.statSync(face).size < 200 * 1024, 'cut to the page\'s icons');
});
