// Where the web process's memory goes over tab switches made inside the page (no clicks, so
// the driver's own work stays out of the figures): its anonymous memory before and after, by
// kind of mapping, and the mappings that came new.
// Run: node bench/switch-memory.mjs (without DISPLAY it starts Xvfb and openbox of its own)
//   DIAG_N      switches after 50 of warm-up (default 300)
//   DIAG_MODE   switch: the page's switchToFile between 5 tabs; none: only the same frames;
//               bare: setModel on a Monaco editor of its own, outside the page's code;
//               barehidden: the same in a box with display: none (no layout, no paint);
//               dom: no editor, a box whose lines of spans are made anew from each file's text;
//               snap: no editor either, the editor's own markup as it was drawn for each of the
//               5 files, put back in turn (the markup, styles, layout and paint without its code);
//               canvas: a canvas of DIAG_CW x DIAG_CH (100 x 700) painted and dropped each time;
//               canvas0: the same, with the dropped canvas set to 0 x 0 first
//   DIAG_OPTS   editor options as JSON, set on the editors first
//   DIAG_ENV    variables for the app as JSON (MALLOC_ARENA_MAX and the like)
//   DIAG_GDB    also glibc's own account (malloc_info through gdb), before and after
//   DIAG_GC     a script run in the page after, then the memory again (5 s later)
//   DIAG_WAIT   seconds of idling after, then the memory again
//   DIAG_EVERY  also print the anonymous memory every this many switches (a release shows as a drop)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { startApp } from '../tests/e2e/harness.mjs';
import { childrenByParent } from './proc-tree.mjs';
import { ensureDisplay } from './own-display.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.VERMOLE_BUILD_DIR ?? path.join(here, '..', 'build'));
const N = Number(process.env.DIAG_N ?? 300);
const MODE = process.env.DIAG_MODE ?? 'switch';
const OPTS = JSON.parse(process.env.DIAG_OPTS ?? '{}');
const ENV = JSON.parse(process.env.DIAG_ENV ?? '{}');
const EVERY = Number(process.env.DIAG_EVERY ?? 0);

await ensureDisplay();

function webPid(root) {
  const by = childrenByParent();
  const stack = [root];
  while (stack.length) {
    const p = stack.pop();
    try { if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) return p; } catch {}
    stack.push(...(by.get(p) ?? []));
  }
  return null;
}
function smaps(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const maps = [];
  let cur = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) { cur = { start: head[1], size: (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024, perm: head[3], name: head[4] || '[anon]' }; maps.push(cur); continue; }
    const kv = /^(\w+):\s+(\d+) kB/.exec(line);
    if (kv && cur) cur[kv[1]] = Number(kv[2]);
  }
  return maps;
}
function group(maps) {
  const g = new Map();
  for (const m of maps) {
    let key = m.name;
    if (key === '[anon]') key = `[anon ${m.size >= 65536 ? (m.size === 65536 ? '64M' : '>64M') : m.size >= 1024 ? '1M-64M' : '<1M'}]`;
    if (key.startsWith('/memfd:')) key = key.replace(/\(deleted\)/, '');
    const e = g.get(key) ?? { n: 0, rss: 0, anon: 0, pss: 0, size: 0 };
    e.n += 1; e.rss += m.Rss ?? 0; e.anon += m.Anonymous ?? 0; e.pss += m.Pss ?? 0; e.size += m.size;
    g.set(key, e);
  }
  return g;
}
function diff(a, b) {
  const ga = group(a), gb = group(b);
  const keys = new Set([...ga.keys(), ...gb.keys()]);
  const rows = [];
  for (const k of keys) {
    const x = ga.get(k) ?? { n: 0, rss: 0, anon: 0, pss: 0, size: 0 };
    const y = gb.get(k) ?? { n: 0, rss: 0, anon: 0, pss: 0, size: 0 };
    rows.push({ k, dn: y.n - x.n, drss: (y.rss - x.rss) / 1024, danon: (y.anon - x.anon) / 1024, dsize: (y.size - x.size) / 1024, rss: y.rss / 1024 });
  }
  rows.sort((p, q) => Math.abs(q.drss) - Math.abs(p.drss));
  for (const r of rows.slice(0, 14)) console.log(`  ${r.k.padEnd(60)} n${r.dn >= 0 ? '+' : ''}${r.dn} rss ${r.drss.toFixed(1)} anon ${r.danon.toFixed(1)} vsize ${r.dsize.toFixed(1)} (now ${r.rss.toFixed(1)})`);
}
function mallocInfo(pid, tag) {
  if (!process.env.DIAG_GDB) return;
  const out = path.join(os.tmpdir(), `switch-memory-${tag}-${pid}.xml`);
  try {
    execFileSync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', `set $f=(void*)fopen("${out}","w")`, '-ex', 'call (int)malloc_info(0,$f)', '-ex', 'call (int)fclose($f)'], { stdio: 'ignore', timeout: 120000 });
    const xml = fs.readFileSync(out, 'utf8');
    const sys = /<system type="current" size="(\d+)"\/>\s*<system type="max" size="\d+"\/>\s*<aspace type="total" size="(\d+)"\/>\s*<aspace type="mprotect" size="\d+"\/>\s*<\/malloc>/.exec(xml);
    const tail = xml.slice(xml.lastIndexOf('</heap>'));
    const totals = [...tail.matchAll(/<total type="(\w+)" count="(\d+)" size="(\d+)"\/>/g)].map((m) => `${m[1]} ${m[2]} ${(m[3] / 1048576).toFixed(1)}MiB`).join(', ');
    const cur = /<system type="current" size="(\d+)"/.exec(tail);
    const heaps = (xml.match(/<heap nr=/g) ?? []).length;
    console.log(`  glibc ${tag}: arenas ${heaps}, system current ${(cur[1] / 1048576).toFixed(1)} MiB; free: ${totals}`);
  } catch (e) { console.log('gdb failed', e.message); }
}
const total = (maps, f = 'Anonymous') => maps.reduce((s, m) => s + (m[f] ?? 0), 0) / 1024;

const source = (i) => `# exercise ${i}\nimport math\n\n\ndef area(r):\n    return math.pi * r ** 2\n\n\n`
  + Array.from({ length: 40 }, (_, n) => `values_${n} = [area(x) for x in range(${n + 1})]  # (${i}, ${n})\n`).join('')
  + `\nprint("done", ${i})\n`;
const files = Object.fromEntries(Array.from({ length: 5 }, (_, i) => [`work/ex${i + 1}.py`, source(i + 1)]));
const app = await startApp({ name: 'diag-switch', build, files, env: ENV });
const inPage = (body, ...args) => app.asyncScript(`
  const done = arguments[arguments.length - 1];
  const args = [...arguments].slice(0, -1);
  Promise.all([import('/js/explorer/explorer.js'), import('/js/editor/editor.js'), import('/js/store.js')])
    .then(([explorer, editor, store]) => (${body})({ explorer, editor, store }, ...args))
    .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
  .then((r) => { if (r.error) throw new Error(r.error); return r.value; });
try {
  const work = app.path('work');
  const paths = Array.from({ length: 5 }, (_, i) => path.join(work, `ex${i + 1}.py`));
  await inPage(`async ({ explorer, store }, w, paths, opts) => {
    store.settings.syncFolder = w;
    await explorer.loadFileTree(w);
    for (const p of paths) { explorer.openFile(p); await new Promise((r) => { const t = () => store.openFiles.has(p) ? r() : setTimeout(t, 20); t(); }); }
    if (Object.keys(opts).length) store.editor.updateOptions(opts);
  }`, work, paths, OPTS);
  const pid = webPid(app.pid());
  const frames = `() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`;
  let progress = null; // the process sampled on the way, once past the warm-up
  const runLoop = async (n) => {
    const step = 50;
    for (let done = 0; done < n; done += step) {
      await inPage(`async ({ editor, store }, paths, n, mode, start) => {
        window.__bareOpts = JSON.parse('${JSON.stringify(OPTS)}');
        const frames = ${frames};
        // The box every mode but the page's own draws in, over the page.
        const box = (extra = '') => {
          const div = document.createElement('div');
          div.style.cssText = 'position:fixed;left:300px;top:100px;width:900px;height:700px;z-index:99999;background:#fff' + extra;
          document.body.append(div);
          return div;
        };
        for (let i = 0; i < n; i += 1) {
          if (mode === 'switch') editor.switchToFile(paths[(start + i) % paths.length], 1);
          if (mode === 'bare' || mode === 'barehidden') {
            if (!window.__bare) {
              const monaco = await (await import('/js/editor/monaco-loader.js')).loadMonaco();
              const div = box(mode === 'barehidden' ? ';display:none' : '');
              const models = [];
              for (const p of paths) models.push(monaco.editor.createModel(store.openFiles.get(p).model.getValue(), 'python'));
              window.__bare = { ed: monaco.editor.create(div, { ...(window.__bareOpts || {}) }), models };
            }
            const { ed, models } = window.__bare;
            ed.setModel(models[(start + i) % models.length]);
          }
          if (mode === 'snap') {
            if (!window.__snap) {
              const monaco = await (await import('/js/editor/monaco-loader.js')).loadMonaco();
              const div = box();
              const ed = monaco.editor.create(div, { ...(window.__bareOpts || {}) });
              const snaps = [];
              for (const p of paths) {
                const model = monaco.editor.createModel(store.openFiles.get(p).model.getValue(), 'python');
                ed.setModel(model);
                await frames();
                await frames();
                snaps.push(div.innerHTML);
                ed.setModel(null);
                model.dispose();
              }
              ed.dispose();
              window.__snap = { div, snaps };
            }
            const { div, snaps } = window.__snap;
            div.innerHTML = snaps[(start + i) % snaps.length];
          }
          if (mode === 'canvas' || mode === 'canvas0') {
            if (!window.__canvasBox) window.__canvasBox = box();
            const div = window.__canvasBox;
            const old = div.firstChild;
            if (old && mode === 'canvas0') { old.width = 0; old.height = 0; }
            const c = document.createElement('canvas');
            c.width = ${Number(process.env.DIAG_CW ?? 100)};
            c.height = ${Number(process.env.DIAG_CH ?? 700)};
            const g = c.getContext('2d');
            g.fillStyle = '#' + ((start + i) * 40503 % 0xffffff).toString(16).padStart(6, '0');
            g.fillRect(0, 0, c.width, c.height);
            div.replaceChildren(c);
          }
          if (mode === 'dom') {
            // The same churn without the editor: a box whose 40 lines of spans are made anew
            // from another file's text each time, laid out and painted.
            if (!window.__dom) {
              const div = box(';font:14px monospace;white-space:pre');
              window.__dom = { div, texts: paths.map((p) => store.openFiles.get(p).model.getValue().split(String.fromCharCode(10)).slice(0, 40)) };
            }
            const { div, texts } = window.__dom;
            div.replaceChildren(...texts[(start + i) % texts.length].map((line) => {
              const row = document.createElement('div');
              for (const word of line.split(' ')) {
                const span = document.createElement('span');
                span.textContent = word + ' ';
                row.append(span);
              }
              return row;
            }));
          }
          await frames();
        }
      }`, paths, Math.min(step, n - done), MODE, done);
      if (EVERY > 0 && progress && (done + step) % EVERY === 0) console.log(`  at ${done + step}: anon ${total(smaps(progress)).toFixed(1)} MiB`);
    }
  };
  await runLoop(50); // warm-up
  await new Promise((r) => setTimeout(r, 3000));
  mallocInfo(pid, 'before');
  const a = smaps(pid);
  const t0 = Date.now();
  progress = pid;
  await runLoop(N);
  console.log(`${N} ${MODE} in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  await new Promise((r) => setTimeout(r, 3000));
  mallocInfo(pid, 'after');
  const b = smaps(pid);
  console.log(`web process anon ${total(a).toFixed(1)} -> ${total(b).toFixed(1)} MiB (+${(total(b) - total(a)).toFixed(1)}), rss ${total(a, 'Rss').toFixed(1)} -> ${total(b, 'Rss').toFixed(1)}`);
  diff(a, b);
  {
    const seen = new Set(a.map((m) => m.start));
    const fresh = b.filter((m) => !seen.has(m.start) && m.name === '[anon]');
    const hist = new Map();
    for (const m of fresh) { const k = `${m.perm} ${m.size}K`; const e = hist.get(k) ?? { n: 0, rss: 0 }; e.n++; e.rss += m.Rss; hist.set(k, e); }
    console.log('  new anon mappings by perm/size:', [...hist].sort((x, y) => y[1].rss - x[1].rss).slice(0, 12).map(([k, e]) => `${k} x${e.n} rss ${(e.rss / 1024).toFixed(1)}M`).join('; '));
    const th = (p) => Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    console.log('  threads', th(pid));
  }
  if (process.env.DIAG_GC) {
    console.log('  $vm:', await app.script('return typeof globalThis.$vm'));
    const t = Date.now();
    console.log('  gc:', await app.script(process.env.DIAG_GC));
    await new Promise((r) => setTimeout(r, 5000));
    const c = smaps(pid);
    console.log(`after gc: anon ${total(c).toFixed(1)} MiB (${(total(c) - total(b)).toFixed(1)})`);
    diff(b, c);
  }
  if (process.env.DIAG_WAIT) {
    await new Promise((r) => setTimeout(r, Number(process.env.DIAG_WAIT) * 1000));
    const c = smaps(pid);
    console.log(`after ${process.env.DIAG_WAIT}s idle: anon ${total(c).toFixed(1)} MiB`);
    diff(b, c);
  }
} finally {
  await app.stop();
}
