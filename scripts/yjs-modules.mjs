// The Yjs modules the page loads, as plain ES modules: yjs's browser build and every lib0 module
// it reaches, each lib0 name resolved through lib0's own `exports` with the browser's conditions.
//   node scripts/yjs-modules.mjs          prints the import map the page carries
//   node scripts/yjs-modules.mjs --files  prints the bundle entries (path -> below node_modules)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(top, 'node_modules');
const CONDITIONS = ['browser', 'module', 'import', 'default'];

function pick(target) {
  if (typeof target === 'string') return target;
  if (!target || typeof target !== 'object') return null;
  for (const c of CONDITIONS) if (c in target) return pick(target[c]);
  return null;
}

function specifiers(file) {
  const text = fs.readFileSync(file, 'utf8');
  return [...text.matchAll(/(?:^|[\s;])(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*['"]([^'"]+)['"]/gm)]
    .map((m) => m[1] ?? m[2]);
}

/** { map: { specifier: url }, files: { bundle path: path below node_modules } } */
export function yjsModules() {
  const lib0 = JSON.parse(fs.readFileSync(path.join(modules, 'lib0/package.json'), 'utf8'));
  const yjs = JSON.parse(fs.readFileSync(path.join(modules, 'yjs/package.json'), 'utf8'));
  const yjsFile = pick(yjs.exports['.']).replace(/^\.\//, '');
  const map = { yjs: `/lib/yjs/${path.basename(yjsFile)}` };
  const files = { [`lib/yjs/${path.basename(yjsFile)}`]: `yjs/${yjsFile}` };
  const seen = new Set();
  const queue = [path.join(modules, 'yjs', yjsFile)];
  while (queue.length) {
    const file = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    for (const spec of specifiers(file)) {
      let target;
      if (spec.startsWith('lib0/') || spec === 'lib0') {
        const key = spec === 'lib0' ? '.' : `./${spec.slice(5)}`;
        const rel = pick(lib0.exports[key]);
        if (!rel) throw new Error(`lib0 does not export ${spec}`);
        target = path.join(modules, 'lib0', rel);
        map[spec] = `/lib/lib0/${path.posix.normalize(rel)}`;
      } else if (spec.startsWith('.')) {
        target = path.resolve(path.dirname(file), spec);
      } else {
        throw new Error(`unexpected import ${spec} in ${path.relative(modules, file)}`);
      }
      if (target.startsWith(path.join(modules, 'lib0') + path.sep)) {
        const rel = path.relative(path.join(modules, 'lib0'), target).split(path.sep).join('/');
        files[`lib/lib0/${rel}`] = `lib0/${rel}`;
      }
      queue.push(target);
    }
  }
  const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
  return { map: sorted(map), files: sorted(files) };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const { map, files } = yjsModules();
  console.log(JSON.stringify(process.argv.includes('--files') ? files : { imports: map }, null, 2));
}
