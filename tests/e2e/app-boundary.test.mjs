// The edges of the app's own page: nothing replaces its document, a framed page reads none of
// its files, and paths or state files that would act on the wrong thing are refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { serveFixtures } from './fixture-server.mjs';
import { waitFor, withApp } from './harness.mjs';

// A refused navigation leaves no trace to wait for; this long is ample for one to have begun.
const settle = () => new Promise((r) => setTimeout(r, 1500));

/** Frames `url` in the app's page and answers the first message it posts that has `key`. */
function frame(app, url, key) {
  return app.asyncScript(`
    const [url, key, done] = arguments;
    window.addEventListener('message', (e) => { if (e.data?.[key]) done(e.data[key]); });
    const f = document.createElement('iframe');
    f.id = 'framed-under-test';
    f.style.cssText = 'position:fixed;left:40px;top:80px;width:400px;height:300px;z-index:99999;background:#fff';
    f.src = url;
    document.body.append(f);`, url, key);
}

async function stillTheApp(app) {
  assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');
  assert.equal(await app.script('return window.__marker'), 'still here');
}

test('no navigation replaces the app: scripted, by a form, or by a real click in a framed page', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    await app.script("window.__marker = 'still here'");
    const web = `${server.origin}/elsewhere.html`;
    const attempts = [
      ['about:blank', "location = 'about:blank'"],
      ['about:srcdoc', "location = 'about:srcdoc'"],
      ['data:', "location.href = 'data:text/html,<p>replaced</p>'"],
      ['blob:', "location.href = URL.createObjectURL(new Blob(['<p>replaced</p>'], { type: 'text/html' }))"],
      ['javascript:', `location.href = "javascript:'<p>replaced</p>'"`],
      ['file:', "location.href = 'file:///etc/hostname'"],
      ['http by location', `location.href = ${JSON.stringify(`${web}?from=location`)}`],
      ['http by replace', `location.replace(${JSON.stringify(`${web}?from=replace`)})`],
      ['http by a link', `const a = document.createElement('a'); a.href = ${JSON.stringify(`${web}?from=link`)}; document.body.append(a); a.click()`],
      ['http by a form post', `const f = document.createElement('form'); f.method = 'post'; f.action = ${JSON.stringify(`${web}?from=form`)};
        const i = document.createElement('input'); i.name = 'secret'; i.value = 'body'; f.append(i); document.body.append(f); f.submit()`],
    ];
    for (const [name, script] of attempts) {
      await app.script(script);
      await settle();
      await stillTheApp(app).catch((e) => { throw new Error(`${name}: ${e.message}`); });
    }

    // A real click on links aimed at the top window, inside a framed page.
    await app.script("window.__clicked = []; window.addEventListener('message', (e) => { if (e.data?.clicked) window.__clicked.push(e.data.clicked); })");
    const links = await frame(app, `${server.origin}/framed-links.html`, 'links');
    const box = await app.script(`const r = document.getElementById('framed-under-test').getBoundingClientRect();
      return { x: r.x, y: r.y, scale: window.devicePixelRatio, zoom: 1 }`);
    const win = await app.geometry();
    for (const id of ['blank', 'web']) {
      const x = Math.round(win.x + (box.x + links[id].x) * box.scale);
      const y = Math.round(win.y + (box.y + links[id].y) * box.scale);
      await app.xdotool('mousemove', '--sync', x, y);
      await app.xdotool('click', 1);
      await waitFor(() => app.script('return window.__clicked.includes(arguments[0])', id), { what: `the click on ${id}` });
      await settle();
      await stillTheApp(app).catch((e) => { throw new Error(`click on ${id}: ${e.message}`); });
    }
    assert.deepEqual(server.requests.filter((r) => r.startsWith('/elsewhere')), [], 'no request left for the web');
    assert.ok(server.requests.includes('/framed-links.html'), 'the framed page itself loaded');

    // The app's own page still reloads.
    await app.script("location.reload()");
    await app.waitForPage();
    assert.equal(await app.script('return window.__marker'), null);
  });
});

test("the app page's own frames never show a document from srcdoc or data:", async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    // A document that did load would be the app's own (srcdoc) or of no origin (data:, which then
    // hides its document); a refused one leaves the frame's first, empty document.
    await app.script(`const markup = (name) => '<p id="shown">' + name + '</p>';
      const add = (id, set) => { const f = document.createElement('iframe'); f.id = id; set(f); document.body.append(f); };
      add('own-srcdoc', (f) => { f.srcdoc = markup('srcdoc'); });
      add('own-data', (f) => { f.src = 'data:text/html,' + encodeURIComponent(markup('data')); });`);
    // A frame of the web loads after them: by then they have had their chance.
    await frame(app, `${server.origin}/framed-links.html`, 'links');
    await settle();
    const own = await app.script(`return ['own-srcdoc', 'own-data'].map((id) => {
      const d = document.getElementById(id).contentDocument;
      return d ? [d.URL, d.getElementById('shown') === null] : 'a document of its own';
    });`);
    assert.deepEqual(own, [['about:blank', true], ['about:blank', true]]);
    assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');
  });
});

test("a framed page reads none of the app's files, while the app's own page loads all of its own", async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const got = await frame(app, `${server.origin}/framed-reader.html`, 'reader');
    assert.match(got.syncXhr, /^(403 |threw)/, 'synchronous XHR');
    for (const way of ['asyncXhr', 'fetch', 'fetchNoCors']) assert.match(got[way], /^(error|threw)/, way);
    assert.doesNotMatch(got.script, /^loaded/, '<script src>');
    assert.match(got.script, /undefined$/, 'the script did not run');
    for (const way of ['img', 'imgNoReferrer', 'stylesheet']) assert.notEqual(got[way], 'loaded', way);
    // The frame inside the framed page shows none of the app: it is no document of the app's.
    const inner = await app.script(`try {
        const d = document.getElementById('framed-under-test').contentWindow.frames[0].document;
        return d.documentElement.outerHTML.length;
      } catch (e) { return e.name; }`);
    assert.equal(inner, 'SecurityError');

    // The app's own page: its sheets, images, scripts, fonts and the editor's workers.
    const own = await app.asyncScript(`const done = arguments[arguments.length - 1];
      Promise.all([fetch('/index.html').then((r) => r.status), fetch('/css/style.css').then((r) => r.status),
        new Promise((resolve) => { const i = new Image(); i.onload = () => resolve('loaded'); i.onerror = () => resolve('error'); i.src = '/icons/stop.svg'; }),
        document.fonts.ready.then(() => document.fonts.size > 0)]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(own, [200, 200, 'loaded', true]);
  });
});

test('a path holding NUL acts on nothing, and a FIFO read through the byte service answers at once', async (t) => {
  await withApp(t, { files: { 'work/victim.txt': 'keep me' } }, async (app) => {
    const victim = app.path('work/victim.txt');
    const refused = 'Invalid argument (os error 22)';
    const calls = [
      ['delete_file', { path: `${victim}\u0000.tmp`, isFolder: false }],
      ['create_folder', { path: `${app.path('work/nuldir')}\u0000x` }],
      ['read_file', { path: `${victim}\u0000.tmp` }],
      ['file_exists', { path: `${victim}\u0000.tmp` }],
      ['list_files', { path: `${app.path('work')}\u0000x` }],
    ];
    for (const [command, args] of calls) {
      assert.deepEqual(await app.invoke(command, args), { ok: false, error: refused, type: 'string' }, command);
    }
    const service = await app.shell('fs', 'read_file', { path: `${victim}\u0000.png` });
    assert.equal(service.error, refused);
    assert.equal(fs.readFileSync(victim, 'utf8'), 'keep me');
    assert.deepEqual(fs.readdirSync(app.path('work')), ['victim.txt']);

    fs.mkdirSync(app.path('work/pipes'));
    execFileSync('mkfifo', [app.path('work/pipes/pipe.png')]);
    const fifo = await app.shell('fs', 'read_file', { path: app.path('work/pipes/pipe.png') });
    assert.match(fifo.error, /Invalid argument \(os error 22\)$/);
    // The window still answers.
    assert.deepEqual(await app.invoke('is_portable', {}), { ok: true, value: true });
  });
});

test('state files: a folder for session.json starts the app all the same, a settings.json with a byte-order mark is read', async (t) => {
  const settings = `\ufeff${JSON.stringify({ theme: 'choco', fontSize: 20 })}`;
  await withApp(t, { appFiles: { 'session.json/inside.txt': 'a folder, not a file', 'settings.json': settings } }, async (app) => {
    assert.equal(await app.script("return document.documentElement.getAttribute('data-theme')"), 'choco');
    assert.equal(fs.existsSync(`${app.appDir}/settings.json.bak`), false, 'kept as it was, not set aside as unusable');
  });
});

test("a save leaves no temporary file, and removes one that an interrupted save left", async (t) => {
  const stale = '.main.py.Ab3dE9.vermole-save';
  await withApp(t, { files: { 'work/main.py': 'old', [`work/${stale}`]: 'x'.repeat(100000) } }, async (app) => {
    assert.deepEqual(await app.invoke('write_file', { path: app.path('work/main.py'), content: 'new' }), { ok: true, value: null });
    assert.deepEqual(fs.readdirSync(app.path('work')), ['main.py']);
    assert.equal(fs.readFileSync(app.path('work/main.py'), 'utf8'), 'new');
  });
});
