#!/usr/bin/env node
// Fails when a page module imports across the layers it must not cross, when areas import each
// other in a circle, or when a named step is declared that nothing fills in (and has no fallback)
// or filled in under a name nothing declares. Every import counts, static and dynamic, as
// esbuild reads them.
//
//   ground    bridge.js, build-settings.js, store.js, steps.js, backend-reply.js, shell/ (the
//             shell services), core/ (the UI kit: modals, icons, keys, platform info, theme)
//   editor
//   console   the page's output: every area above writes its notices there
//   explorer
//   settings
//   account
//   ai, browser
//   courses   exercises show their Markdown with the chat's renderer and open links in the browser
//   app       the shell of the page, start-up, session, tour; main.js
//
// A module imports its own area and the layers below; a lower area reaches a higher one through
// the named steps of steps.js, which the higher area fills in when it starts.
//
// Usage: check_page_layers.mjs JS_DIR
import fs from 'node:fs';
import path from 'node:path';

const LAYERS = [
  ['ground'],
  ['editor'],
  ['console'],
  ['explorer'],
  ['settings'],
  ['account'],
  ['ai', 'browser'],
  ['courses'],
  ['app'],
];
// The native side's injected scripts are not modules of the page.
const SKIP = ['shell/inject/'];
// Imports across areas that the layers allow by name, as 'from-module -> to-module': reason.
const ALLOWED = new Map([]);

const levelOf = new Map(LAYERS.flatMap((areas, level) => areas.map((a) => [a, level])));

// The ground is one area over three places: the top folder, the shell services and the UI kit.
const GROUND = new Set(['shell', 'core']);

function areaOf(rel) {
  const parts = rel.split('/');
  if (parts.length === 1) return parts[0] === 'main.js' ? 'app' : 'ground';
  return GROUND.has(parts[0]) ? 'ground' : parts[0];
}

function modulesIn(dir, rel = '') {
  const found = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const child = rel ? `${rel}/${entry.name}` : entry.name;
    if (SKIP.some((s) => `${child}/`.startsWith(s))) continue;
    if (entry.isDirectory()) found.push(...modulesIn(dir, child));
    else if (/\.m?js$/.test(entry.name)) found.push(child);
  }
  return found.sort();
}

// Every import of every module: esbuild parses each file and hands each import to the plugin,
// which records it and goes no further.
async function importsOf(dir, modules) {
  const esbuild = await import('esbuild');
  const edges = [];
  const record = {
    name: 'record-imports',
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind === 'entry-point') return undefined;
        const importer = path.relative(dir, args.importer).split(path.sep).join('/');
        if (/^\.{1,2}\//.test(args.path)) {
          const target = path.relative(dir, path.resolve(args.resolveDir, args.path)).split(path.sep).join('/');
          edges.push({ from: importer, to: target, kind: args.kind });
        }
        return { path: args.path, external: true };
      });
    },
  };
  await esbuild.build({
    absWorkingDir: dir,
    entryPoints: modules,
    bundle: true,
    write: false,
    outdir: 'out',
    format: 'esm',
    plugins: [record],
    logLevel: 'error',
  });
  return edges;
}

// The names in each `declareSteps({...})` (with whether the step has a fallback) and each
// `fillSteps({...})` of a source: the top-level keys of the object literal.
function stepNames(source, call) {
  const found = [];
  const end = source.length;
  for (let at = source.indexOf(`${call}({`); at >= 0; at = source.indexOf(`${call}({`, at + 1)) {
    let depth = 0;
    let start = at + call.length + 2;
    const parts = [];
    for (let j = start; j < end; j += 1) {
      const c = source[j];
      if (c === '/' && source[j + 1] === '/') {
        while (j < end && source[j] !== '\n') j += 1;
      } else if (c === "'" || c === '"' || c === '`') {
        for (j += 1; j < end && source[j] !== c; j += 1) if (source[j] === '\\') j += 1;
      } else if ('({['.includes(c)) {
        depth += 1;
      } else if (')}]'.includes(c)) {
        if (depth === 0) {
          parts.push(source.slice(start, j));
          break;
        }
        depth -= 1;
      } else if (c === ',' && depth === 0) {
        parts.push(source.slice(start, j));
        start = j + 1;
      }
    }
    for (const part of parts) {
      const text = part.replace(/\/\/.*$/gm, '').trim();
      const m = text.match(/^([A-Za-z_$][\w$]*)\s*(:\s*(.*))?$/s);
      if (m) found.push({ name: m[1], fallback: m[3] !== undefined && m[3].trim() !== 'null' });
    }
  }
  return found;
}

// A step that nobody fills in and that has no fallback does nothing for good; a step filled in
// that no module declares is a name spelt two ways.
function stepFaults(dir, modules) {
  const declared = new Map();
  const filled = new Map();
  for (const m of modules) {
    const source = fs.readFileSync(path.join(dir, m), 'utf8');
    for (const { name, fallback } of stepNames(source, 'declareSteps')) {
      const d = declared.get(name) ?? { where: m, fallback: false };
      d.fallback ||= fallback;
      declared.set(name, d);
    }
    for (const { name } of stepNames(source, 'fillSteps')) if (!filled.has(name)) filled.set(name, m);
  }
  const faults = [];
  for (const [name, d] of declared) {
    if (!filled.has(name) && !d.fallback) faults.push(`${d.where}: step '${name}' is declared, but no area fills it in`);
  }
  for (const [name, where] of filled) {
    if (!declared.has(name)) faults.push(`${where}: step '${name}' is filled in, but no module declares it`);
  }
  return faults;
}

function cycles(graph) {
  const found = [];
  const state = new Map();
  const stack = [];
  const visit = (a) => {
    state.set(a, 'open');
    stack.push(a);
    for (const b of graph.get(a) ?? []) {
      if (state.get(b) === 'open') found.push([...stack.slice(stack.indexOf(b)), b]);
      else if (!state.has(b)) visit(b);
    }
    stack.pop();
    state.set(a, 'done');
  };
  for (const a of [...graph.keys()].sort()) if (!state.has(a)) visit(a);
  return found;
}

async function main() {
  const dir = path.resolve(process.argv[2] ?? 'web/js');
  const modules = modulesIn(dir);
  const faults = [];
  for (const m of modules) {
    const area = areaOf(m);
    if (!levelOf.has(area)) faults.push(`${m}: folder '${area}' is not a known layer; add it to check_page_layers.mjs`);
  }
  const edges = (await importsOf(dir, modules)).sort((x, y) => `${x.from} ${x.to}`.localeCompare(`${y.from} ${y.to}`));
  const areaGraph = new Map();
  for (const { from, to, kind } of edges) {
    if (to.startsWith('..')) continue; // outside the page's scripts (lib/, monaco/)
    const a = areaOf(from);
    const b = areaOf(to);
    if (a === b || !levelOf.has(a) || !levelOf.has(b)) continue;
    if (!areaGraph.has(a)) areaGraph.set(a, new Set());
    areaGraph.get(a).add(b);
    if (ALLOWED.has(`${from} -> ${to}`)) continue;
    const how = kind === 'dynamic-import' ? 'import()' : 'import';
    if (levelOf.get(b) > levelOf.get(a)) faults.push(`${from}: ${a} may not ${how} '${to}' (a higher layer)`);
    else if (levelOf.get(b) === levelOf.get(a)) faults.push(`${from}: ${a} may not ${how} '${to}' (another area of its layer)`);
  }
  for (const circle of cycles(areaGraph)) faults.push(`areas import in a circle: ${circle.join(' -> ')}`);
  faults.push(...stepFaults(dir, modules.filter((m) => m !== 'steps.js')));
  for (const f of faults) console.log(f);
  if (faults.length) {
    console.log(`${faults.length} fault(s) in the layers`);
    return 1;
  }
  console.log('layers hold');
  return 0;
}

process.exitCode = await main();
