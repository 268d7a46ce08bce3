// The shell's own services as the page reaches them: dialogs, bytes, paths, links, zoom, the
// permission gate, and the guard that keeps framed pages (in any frame and in the browser's
// viewers) away from all of it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { serveFixtures } from './fixture-server.mjs';
import { waitFor, withApp } from './harness.mjs';

/** Runs `body` (an async function's text taking the module) with a page module imported. */
function withModule(app, module, body, ...args) {
  return app.asyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     import(${JSON.stringify(module)})
       .then((m) => (${body})(m, ...args))
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    ...args,
  );
}

test('a page from 127.0.0.1 in a frame of the app reaches no command and cannot move the app away', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const target = app.path('from-frame');
    const report = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      window.addEventListener('message', (e) => { if (e.data?.intruder) done(e.data.intruder); });
      const frame = document.createElement('iframe');
      frame.src = arguments[0];
      document.body.append(frame);`, `${server.origin}/framed-intruder.html?target=${encodeURIComponent(target)}`);
    assert.match(report.parentToken, /^blocked/);
    assert.equal(report.ownToken, 'undefined');
    for (const name of ['commandNoToken', 'commandGuess', 'serviceNoToken', 'serviceGuess', 'folder']) {
      assert.match(report[name].err ?? String(report[name]), /may not use commands|no handler/, name);
    }
    for (const suffix of ['.cmd', '.guess', '.fs', '.fs2', '.dir']) assert.equal(fs.existsSync(target + suffix), false, suffix);
    // The same writes from the app's own page do land, so their absence above means something.
    assert.equal((await app.invoke('write_file', { path: `${target}.own`, content: 'ok' })).ok, true);
    assert.equal(fs.readFileSync(`${target}.own`, 'utf8'), 'ok');

    await app.script('window.__stillHere = true');
    await app.script(`
      const frame = document.createElement('iframe');
      frame.src = arguments[0];
      document.body.append(frame);`, `${server.origin}/framed-intruder.html?navigate=1&target=${encodeURIComponent(target)}`);
    await waitFor(() => server.requests.some((r) => r.startsWith('/framed-intruder.html?navigate')), { what: 'the second frame' });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');
    assert.equal(await app.script('return window.__stillHere === true'), true);
  });
});

test('a page in a browser viewer reaches no command, no app page and no other address, and the app stays', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const target = app.path('from-viewer');
    await app.script('window.__stillHere = true');
    const url = `${server.origin}/framed-intruder.html?viewer=1&target=${encodeURIComponent(target)}`;
    const report = await app.asyncScript(`
      const [url, done] = arguments;
      window.addEventListener('message', (e) => { if (e.data?.intruder) done(e.data.intruder); });
      import('/js/browser/browser.js').then((b) => b.openBrowser(url, 1));`, url);

    assert.match(report.parentToken, /^blocked/);
    assert.equal(report.ownToken, 'undefined');
    for (const name of ['commandNoToken', 'commandGuess', 'serviceNoToken', 'serviceGuess', 'folder', 'runNoToken', 'runGuess']) {
      assert.match(report[name].err ?? String(report[name]), /may not use commands|no handler/, name);
    }
    // The bridge refuses; the loading notice has no answer and, without the token, no effect.
    for (const [name, got] of Object.entries(report.handlers)) assert.match(got, /^(none|threw|undefined$|{"err":".*may not use commands)/, name);
    assert.match(report.parentBridge, /^blocked/);
    assert.equal(report.openApp, 'null');
    assert.deepEqual(app.openedUrls(), []);

    // Its last step loads the app's page into itself. A refused load leaves no trace to wait
    // for; this long is ample for one to have begun. Round trips through the page then let every
    // message and event on its way arrive.
    const viewerFrame = '#browser-viewer-1 .browser-iframe';
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(await app.invoke('is_portable', {}), { ok: true, value: true });
    await app.invoke('get_session_path');

    const markers = ['.cmd', '.guess', '.fs', '.fs2', '.dir', '.run', '.run2', '.parent', ...Object.keys(report.handlers).map((n) => `.h-${n}`)];
    for (const suffix of markers) assert.equal(fs.existsSync(target + suffix), false, suffix);
    assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');
    assert.equal(await app.script('return window.__stillHere === true && document.title !== "owned"'), true);
    // Only the intruder's own tab; nothing forged opened, moved the tab or entered the history.
    const tabs = await app.script(`return [...document.querySelectorAll('.tab')].map((t) => t.dataset.path)`);
    assert.deepEqual(tabs, [`browser:${url}`]);
    assert.equal(await app.script(`return document.querySelector('#browser-viewer-1 .browser-url-input').value.startsWith(arguments[0])`, server.origin), true);
    const recorded = await app.script("return JSON.parse(localStorage.getItem('vermole-browser-history') || '[]').map((e) => e.url)");
    assert.equal(recorded.some((u) => !u.startsWith(server.origin)), false, JSON.stringify(recorded));
    assert.equal(server.requests.some((r) => r.startsWith('/elsewhere')), false, 'no link or form reached the app window');

    // No frame holds a document of the app: not the viewer's, not one inside it.
    const docs = await app.script(`const f = document.querySelector(arguments[0]);
      const look = (w) => { try { return w.document.location.href; } catch (e) { return e.name; } };
      return [look(f.contentWindow), ...Array.from({ length: f.contentWindow.length }, (_, i) => look(f.contentWindow[i]))];`, viewerFrame);
    for (const d of docs) assert.doesNotMatch(d, /^vermole:/, JSON.stringify(docs));
    const { driver } = app;
    await driver.switchTo().frame(await app.find(viewerFrame));
    try {
      const inside = await driver.executeScript('return [location.href, ...Array.from(document.querySelectorAll("iframe"), (f) => { try { return f.contentWindow.location.href; } catch (e) { return e.name; } })]');
      assert.ok(inside[0].startsWith(server.origin), inside[0]);
      for (const d of inside) assert.doesNotMatch(d, /^vermole:/, JSON.stringify(inside));
    } finally {
      await driver.switchTo().defaultContent();
    }
    assert.deepEqual(await app.invoke('is_portable', {}), { ok: true, value: true });

    // Not even the app's own page can show one of its documents in a frame.
    await app.script("const f = document.createElement('iframe'); f.id = 'own-frame'; f.src = '/index.html?way=own-frame'; document.body.append(f);");
    await new Promise((r) => setTimeout(r, 1500));
    const own = await app.script(`const w = document.getElementById('own-frame').contentWindow;
      try { return w.location.href + ' ' + (w.document.getElementById('editor-area') !== null); } catch (e) { return e.name; }`);
    assert.doesNotMatch(own, /way=own-frame true$/, own);
  });
});

test('a scripted open dialog answers the page, and each dialog kind asks what the page said', async (t) => {
  const dialogAnswers = { open: ['/home/learner/main.py', ['/a/one.png', '/a/two.png']], save: ['/tmp/out/stats.csv'], message: [true, false] };
  await withApp(t, { dialogAnswers }, async (app) => {
    const answers = await withModule(app, '/js/shell/dialog.js', `async (d) => [
      await d.open({ title: 'ファイルを開く', filters: [{ name: 'Python', extensions: ['py'] }] }),
      await d.open({ title: 'アップロードするファイルを選択', multiple: true }),
      await d.open({ directory: true }),
      await d.save({ defaultPath: 'stats.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }),
      await d.ask('保存されていない変更があります。閉じますか？', { title: '確認' }),
      await d.confirm('続けますか？'),
    ]`);
    assert.deepEqual(answers, { ok: true, value: ['/home/learner/main.py', ['/a/one.png', '/a/two.png'], null, '/tmp/out/stats.csv', true, false] });
    const asked = app.dialogRequests();
    assert.deepEqual(asked.map((r) => r.kind), ['open', 'open', 'open', 'save', 'message', 'message']);
    assert.deepEqual(asked[0].args.filters, [{ name: 'Python', extensions: ['py'] }]);
    assert.equal(asked[1].args.multiple, true);
    assert.equal(asked[2].args.directory, true);
    assert.deepEqual([asked[4].args.buttons, asked[4].args.title], ['YesNo', '確認']);

    // alert does not wait; confirm answers through a promise.
    app.setDialogAnswers({ message: [null, true] });
    const page = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      const returned = window.alert('お知らせ');
      const answer = window.confirm('本当に？');
      answer.then((yes) => done({ returned: returned === undefined, promise: answer instanceof Promise, yes }));`);
    assert.deepEqual(page, { returned: true, promise: true, yes: true });
    assert.deepEqual(app.dialogRequests().slice(-2).map((r) => [r.args.message, r.args.buttons]), [['お知らせ', 'Ok'], ['本当に？', 'OkCancel']]);
  });
});

test('the real folder dialog is shown without blocking the page and answers null when cancelled', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.script(`
      window.__picked = 'pending';
      import('/js/shell/dialog.js').then((d) => d.open({ title: 'テスト用フォルダ選択', directory: true }))
        .then((v) => { window.__picked = v; }, (e) => { window.__picked = 'error ' + e; });`);
    const dialog = await waitFor(async () => {
      try { return (await app.xdotool('search', '--onlyvisible', '--name', '^テスト用フォルダ選択$')).split('\n')[0]; } catch { return false; }
    }, { what: 'the folder dialog' });
    // The page keeps working while the dialog is open.
    assert.deepEqual(await app.invoke('is_portable', {}), { ok: true, value: true });
    assert.equal(await app.script('return window.__picked'), 'pending');
    await app.xdotool('windowactivate', '--sync', dialog);
    await app.xdotool('key', 'Escape');
    await waitFor(() => app.script('return window.__picked !== "pending"'), { what: 'the dialog answer' });
    assert.equal(await app.script('return window.__picked'), null);
  });
});

test('bytes go to and from files unchanged; a write keeps the link and the mode', async (t) => {
  await withApp(t, { files: { 'work/real.bin': 'old' } }, async (app) => {
    const real = app.path('work/real.bin');
    fs.chmodSync(real, 0o640);
    const link = app.path('work/link.bin');
    fs.symlinkSync(real, link);
    const bytes = Array.from({ length: 300 }, (_, i) => (i * 7) % 256);
    const back = await withModule(app, '/js/shell/fs.js', `async (f, file, bytes) => {
      await f.writeFile(file, new Uint8Array(bytes));
      return Array.from(await f.readFile(file));
    }`, link, bytes);
    assert.deepEqual(back, { ok: true, value: bytes });
    assert.ok(fs.lstatSync(link).isSymbolicLink());
    assert.deepEqual([...fs.readFileSync(real)], bytes);
    assert.equal(fs.statSync(real).mode & 0o777, 0o640);
    assert.deepEqual(fs.readdirSync(app.path('work')).sort(), ['link.bin', 'real.bin']);

    const missing = await withModule(app, '/js/shell/fs.js', '(f, p) => f.readFile(p)', app.path('work/none.png'));
    assert.equal(missing.ok, false);
    assert.match(missing.error, /No such file or directory \(os error 2\)$/);
  });
});

test('paths, the version, the platform, and the refusals of the permission set', async (t) => {
  await withApp(t, {}, async (app) => {
    const got = await app.asyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all([import('/js/shell/path.js'), import('/js/shell/app.js'), import('/js/shell/os.js')])
        .then(async ([p, a, o]) => done([
          await p.join('/home/learner', 'lessons', 'main.py'), await p.join('/a', '/b'), await p.dirname('/home/learner/lessons/main.py'),
          await p.dirname('/home/learner/lessons/'), await a.getVersion(), o.platform(), o.eol()]));`);
    assert.deepEqual(got, ['/home/learner/lessons/main.py', '/b', '/home/learner/lessons', '/home/learner', '1.3.0', 'linux', '\n']);
    const refusals = [
      [['fs', 'delete_everything'], 'fs.delete_everything not allowed'],
      [['os', 'platform'], 'os.platform not allowed'],
      // The updater is offered (update.test.mjs); an allowed service the app has no use for is not.
      [['tray', 'new'], 'tray.new is not offered by this application'],
    ];
    for (const [[service, op], text] of refusals) {
      assert.deepEqual(await app.shell(service, op, {}), { ok: false, error: text, type: 'string' });
    }
    assert.match((await app.shell('path', 'dirname', { path: '/' })).error, /no parent/);
  });
});

test('links open in the system browser once; other schemes are refused', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.script(`
      // Above every panel of the page, so the clicks land on the links.
      document.body.insertAdjacentHTML('beforeend', '<div id="links" style="position:fixed;top:40px;left:60px;z-index:99999;background:#fff"></div>');
      document.getElementById('links').insertAdjacentHTML('beforeend',
        '<a id="blank" href="https://example.test/blank" target="_blank">blank</a> ' +
        '<a id="plain" href="http://example.test/plain">plain</a> ' +
        '<a id="file" href="file:///etc/hostname" target="_blank">file</a> ' +
        '<a id="mail" href="mailto:teacher@example.test" target="_blank"><span id="inner">mail</span></a>');
      window.__clicks = [];
      document.getElementById('plain').addEventListener('click', (e) => { window.__clicks.push(e.defaultPrevented); });`);
    await app.find('#blank').click();
    await app.find('#inner').click();
    await app.driver.actions().keyDown(Key.CONTROL).click(app.find('#plain')).keyUp(Key.CONTROL).perform();
    await waitFor(() => app.openedUrls().length >= 3, { what: 'the opened links' });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(app.openedUrls(), ['https://example.test/blank', 'mailto:teacher@example.test', 'http://example.test/plain']);
    assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');

    const shellOpen = await app.shell('shell', 'open', { path: 'file:///etc/hostname' });
    assert.match(shellOpen.error, /shell\.open not allowed/);
    const opener = await withModule(app, '/js/shell/opener.js', '(o) => o.openUrl("javascript:alert(1)")');
    assert.match(opener.error, /opener\.open not allowed/);
    assert.deepEqual(await withModule(app, '/js/shell/opener.js', '(o) => o.openUrl("tel:+81-3-0000-0000")'), { ok: true, value: null });
    await waitFor(() => app.openedUrls().includes('tel:+81-3-0000-0000'), { what: 'the tel link' });
    assert.equal(app.openedUrls().some((u) => u.startsWith('file:') || u.startsWith('javascript:')), false);
  });
});

test('the web-view zoom service zooms the whole page', async (t) => {
  await withApp(t, {}, async (app) => {
    assert.equal(await app.script('return window.innerWidth'), 1152);
    assert.deepEqual(await withModule(app, '/js/shell/webview.js', '(w) => w.setZoom(1.5)'), { ok: true, value: null });
    await waitFor(async () => (await app.script('return window.innerWidth')) === 768, { what: 'the zoomed layout' });
    await withModule(app, '/js/shell/webview.js', '(w) => w.setZoom(1)');
    await waitFor(async () => (await app.script('return window.innerWidth')) === 1152, { what: 'the layout at 100 %' });
    assert.match((await app.shell('webview', 'set_webview_zoom', { value: 'big' })).error, /invalid args `value`/);
  });
});
