// The built-in browser in the real executable, on pages from 127.0.0.1: the browser dialog,
// tabs named by host then title, back, forward, home and the history menu, new windows from
// framed pages and from the web view, title reports without a flood, a nested frame that
// reaches nothing, and the history across a restart.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { serveFixtures } from './fixture-server.mjs';
import { keptFolder, startApp, waitFor, withApp } from './harness.mjs';

const HISTORY_KEY = 'vermole-browser-history';

const tabs = (app, pane) => app.script(`return [...document.querySelectorAll('.tabs-container[data-pane="${pane}"] .tab')]
  .map((t) => ({ key: t.dataset.path, name: t.querySelector('.tab-name').textContent, title: t.title, active: t.classList.contains('active') }))`);
const tabKeys = async (app, pane) => (await tabs(app, pane)).map((t) => t.key);
const history = (app) => app.script(`return JSON.parse(localStorage.getItem('${HISTORY_KEY}') || '[]')`);

function viewer(app, pane) {
  return app.script(`const v = document.getElementById('browser-viewer-' + arguments[0]);
    const q = (c) => v.querySelector(c);
    return { hidden: v.classList.contains('hidden'), src: q('.browser-iframe').getAttribute('src'), bar: q('.browser-url-input').value,
      back: !q('.browser-back-btn').disabled, forward: !q('.browser-forward-btn').disabled };`, pane);
}

function inPage(app, body, ...args) {
  return app.asyncScript(`const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    Promise.all([import('/js/browser/browser.js'), import('/js/store.js'), import('/js/editor/editor.js')])
      .then(([browser, store, editor]) => (${body})({ browser, store, editor }, ...args))
      .then((value) => done({ value }), (e) => done({ error: String(e && e.stack || e) }));`, ...args)
    .then((r) => {
      if (r.error) throw new Error(r.error);
      return r.value;
    });
}

/** Runs `fn` with the driver inside the frame of a pane's viewer, once it shows `title`. */
async function inFrame(app, pane, title, fn) {
  const { driver } = app;
  const frame = await app.find(`#browser-viewer-${pane} .browser-iframe`);
  await driver.switchTo().frame(frame);
  try {
    await waitFor(async () => (await driver.executeScript('return document.readyState === "complete" && document.title')) === title, { what: `the frame to show ${title}` });
    return await fn(driver);
  } finally {
    await driver.switchTo().defaultContent();
  }
}

const click = (driver, css) => driver.findElement(By.css(css)).click();

/** The browser button's dialog, filled as a learner does: the address typed, a pane chosen, Enter. */
async function openThroughDialog(app, url, pane) {
  await app.find('#btn-open-browser').click();
  const field = await app.waitForElement('#browser-modal .browser-modal-url');
  await app.find(`#browser-modal input[name="browser-pane"][value="${pane}"]`).click();
  await field.clear();
  await field.sendKeys(url, Key.ENTER);
  await waitFor(async () => (await app.script("return document.getElementById('browser-modal') === null")), { what: 'the dialog to close' });
}

test('the browser button opens a page named by its host, then its title; back, forward, home and the history menu', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, { files: { 'work/notes.py': 'print(1)\n' } }, async (app) => {
    const a = `${server.origin}/browse-a.html`;
    const b = `${server.origin}/browse-b.html`;
    // Every name the tab shows, in order.
    await app.script(`window.__names = [];
      new MutationObserver(() => {
        const name = document.querySelector('.tabs-container[data-pane="1"] .tab .tab-name')?.textContent;
        if (name && window.__names.at(-1) !== name) window.__names.push(name);
      }).observe(document.querySelector('.tabs-container[data-pane="1"]'), { subtree: true, childList: true, characterData: true });`);
    await openThroughDialog(app, a, 1);
    await waitFor(async () => (await tabs(app, 1))[0]?.name === 'Page A', { what: 'the title in the tab' });
    assert.deepEqual(await app.script('return window.__names'), ['127.0.0.1', 'Page A']);
    assert.deepEqual(await tabs(app, 1), [{ key: `browser:${a}`, name: 'Page A', title: `Page A\n${a}`, active: true }]);
    assert.equal(await app.script('return document.getElementById("split-editor-container").classList.contains("hidden")'), true, 'the left pane needs no split');
    assert.deepEqual(await viewer(app, 1), { hidden: false, src: a, bar: a, back: false, forward: false });
    assert.deepEqual((await history(app)).map((e) => [e.url, e.title]), [[a, 'Page A']]);

    // A link inside the page: the frame moves on, the tab keeps its key and takes the new title.
    await inFrame(app, 1, 'Page A', (d) => click(d, '#to-b'));
    await waitFor(async () => (await viewer(app, 1)).bar === b, { what: 'the address of page B' });
    await waitFor(async () => (await tabs(app, 1))[0].name === 'Page B', { what: 'the title of page B' });
    assert.deepEqual(await viewer(app, 1), { hidden: false, src: a, bar: b, back: true, forward: false });
    assert.equal((await tabs(app, 1))[0].key, `browser:${a}`);

    await app.find('#browser-viewer-1 .browser-back-btn').click();
    await inFrame(app, 1, 'Page A', async () => {});
    assert.deepEqual(await viewer(app, 1), { hidden: false, src: a, bar: a, back: false, forward: true });
    await app.find('#browser-viewer-1 .browser-forward-btn').click();
    await inFrame(app, 1, 'Page B', async () => {});
    assert.deepEqual(await viewer(app, 1), { hidden: false, src: b, bar: b, back: true, forward: false });
    // Home is a step of its own.
    await app.find('#browser-viewer-1 .browser-home-btn').click();
    await inFrame(app, 1, 'Page A', async () => {});
    assert.deepEqual(await inPage(app, "async ({ store }, key) => { const r = store.openFiles.get(key); return [r.navHistory, r.navIndex]; }", `browser:${a}`),
      [[a, b, a], 2]);

    // The back button's menu: the earlier entries, nearest first, by host and path.
    await app.driver.actions().contextClick(app.find('#browser-viewer-1 .browser-back-btn')).perform();
    const items = await app.script(`return [...document.querySelectorAll('.browser-history-menu .context-menu-item')].map((i) => [i.textContent, i.title])`);
    const host = new URL(server.origin).host;
    assert.deepEqual(items, [[`${host}/browse-b.html`, b], [`${host}/browse-a.html`, a]]);
    await app.find('.browser-history-menu .context-menu-item:last-child').click();
    await inFrame(app, 1, 'Page A', async () => {});
    assert.deepEqual(await viewer(app, 1), { hidden: false, src: a, bar: a, back: false, forward: true });
    assert.equal(await app.script("return document.querySelector('.browser-history-menu')"), null);
    // No earlier entry: no menu.
    await app.driver.actions().contextClick(app.find('#browser-viewer-1 .browser-back-btn')).perform();
    assert.equal(await app.script("return document.querySelector('.browser-history-menu')"), null);

    // The address bar: an address typed there loads and is recorded; one that is no web address
    // loads nothing.
    // (The driver types shifted characters unshifted after a right click, so the text is set.)
    const bar = await app.find('#browser-viewer-1 .browser-url-input');
    const type = async (text) => {
      await bar.click();
      await app.script('arguments[0].value = arguments[1]', bar, text);
      await bar.sendKeys(Key.ENTER);
    };
    await type(`${b}?typed=1`);
    await inFrame(app, 1, 'Page B', async () => {});
    assert.equal((await viewer(app, 1)).src, `${b}?typed=1`);
    assert.equal(await app.script('return document.activeElement.classList.contains("browser-url-input")'), false);
    await type('javascript:alert(1)');
    assert.equal((await viewer(app, 1)).src, `${b}?typed=1`);
    assert.equal((await history(app)).some((e) => e.url.includes('javascript')), false);

    // A file tab hides the viewer; coming back to the page does not load it again.
    const requests = server.requests.length;
    await inPage(app, "async (_m, file) => (await import('/js/explorer/explorer.js')).openFile(file)", app.path('work/notes.py'));
    assert.equal((await viewer(app, 1)).hidden, true);
    assert.equal(await app.script("return document.getElementById('editor-container').classList.contains('hidden')"), false);
    await inPage(app, "async ({ editor }, key) => editor.switchToFile(key, 1)", `browser:${a}`);
    assert.equal((await viewer(app, 1)).hidden, false);
    assert.equal(server.requests.length, requests);
  });
});

test('links and calls for a new window open tabs; a relative or bare window.open opens none', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const a = `${server.origin}/browse-a.html`;
    const via = (how) => `browser:${server.origin}/browse-b.html?via=${how}`;
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', a);
    const backToA = () => inPage(app, "async ({ editor }, key) => editor.switchToFile(key, 1)", `browser:${a}`);
    for (const [css, how] of [['#blank-inner', 'blank'], ['#open', 'open'], ['#upper', 'upper']]) {
      await inFrame(app, 1, 'Page A', async (d) => {
        // The calls that open nothing come first; the tab of the last click shows they were heard.
        if (how === 'upper') {
          await click(d, '#open-relative');
          await click(d, '#open-bare');
        }
        await click(d, css);
      });
      await waitFor(async () => (await tabKeys(app, 1)).includes(via(how)), { what: `the tab of ${how}` });
      await inFrame(app, 1, 'Page B', async () => {});
      await backToA();
    }
    assert.deepEqual(await tabKeys(app, 1), [`browser:${a}`, via('blank'), via('open'), via('upper')]);
    assert.deepEqual(await tabKeys(app, 2), []);
    assert.equal(server.requests.some((r) => r.includes('via=relative')), false);
    // The link's own frame stayed where it was: B was asked for only by the new tabs.
    assert.deepEqual(server.requests.filter((r) => r.startsWith('/browse-b.html')).sort(),
      ['/browse-b.html?via=blank', '/browse-b.html?via=open', '/browse-b.html?via=upper']);
    const recorded = (await history(app)).map((e) => e.url);
    for (const how of ['blank', 'open', 'upper']) assert.ok(recorded.includes(via(how).slice('browser:'.length)), how);
  });
});

test('a framed page opens tabs only when clicked: one per click, none from loops, scripted clicks or posted requests', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const page = `${server.origin}/framed-popups.html`;
    const via = (how) => `browser:${server.origin}/browse-b.html?via=${how}`;
    await app.script(`window.__targets = null;
      window.addEventListener('message', (e) => { if (e.data?.popupTargets) window.__targets = e.data.popupTargets; });`);
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', page);
    const targets = await waitFor(() => app.script('return window.__targets'), { what: 'the page to make its requests' });
    await app.invoke('get_session_path');
    assert.deepEqual(await tabKeys(app, 1), [`browser:${page}`], 'no click, no tab');
    // A real click of the mouse: the one input that gives a frame a user gesture.
    const realClick = async (id) => {
      const win = await app.geometry();
      const box = await app.script(`const r = document.querySelector('#browser-viewer-1 .browser-iframe').getBoundingClientRect();
        return { x: r.x, y: r.y, scale: window.devicePixelRatio };`);
      await app.xdotool('mousemove', '--sync', Math.round(win.x + (box.x + targets[id].x) * box.scale),
        Math.round(win.y + (box.y + targets[id].y) * box.scale));
      await app.xdotool('click', 1);
    };
    await realClick('twice');
    await waitFor(async () => (await tabKeys(app, 1)).includes(via('click-1')), { what: 'the tab of the click' });
    await inFrame(app, 1, 'Page B', async () => {});
    await inPage(app, "async ({ editor }, key) => editor.switchToFile(key, 1)", `browser:${page}`);
    await inFrame(app, 1, 'Popups', async () => {});
    await realClick('blank');
    await waitFor(async () => (await tabKeys(app, 1)).includes(via('popup-link')), { what: 'the tab of the link' });
    // A round trip through the page: whatever was on its way has arrived.
    await app.invoke('get_session_path');
    assert.deepEqual(await tabKeys(app, 1), [`browser:${page}`, via('click-1'), via('popup-link')]);
    assert.deepEqual(await tabKeys(app, 2), []);
    assert.deepEqual(server.requests.filter((r) => r.startsWith('/browse-b.html')).sort(),
      ['/browse-b.html?via=click-1', '/browse-b.html?via=popup-link']);
  });
});

test('a title changed later renames the tab; a page that rewrites itself sends its title once', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const late = `${server.origin}/late-title.html`;
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', late);
    await waitFor(async () => (await tabs(app, 1))[0]?.name === 'After the change', { what: 'the later title' });
    assert.equal((await history(app))[0].title, 'After the change');

    await app.script(`window.__writes = []; window.__titles = 0; window.__ticks = 0;
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) { if (k === '${HISTORY_KEY}') window.__writes.push(JSON.parse(v)[0]); return setItem.call(this, k, v); };
      const frame = document.querySelector('#browser-viewer-2 .browser-iframe');
      window.addEventListener('message', (e) => {
        if (e.source !== frame.contentWindow) return;
        if (e.data?.type === '__vermole_page_title') window.__titles += 1;
        if (e.data?.tick) window.__ticks = e.data.tick;
      });`);
    const ticking = `${server.origin}/ticking.html`;
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 2)', ticking);
    await waitFor(async () => (await tabs(app, 2))[0]?.name === 'Ticking clock', { what: 'the clock in the right pane' });
    await waitFor(() => app.script('return window.__ticks >= 30'), { what: 'thirty ticks' });
    assert.equal(await app.script('return window.__titles'), 1, 'one title report');
    // The navigation report records the host, the title report the title; the ticks nothing.
    assert.deepEqual((await app.script('return window.__writes')).map((e) => [e.url, e.title]), [[ticking, '127.0.0.1'], [ticking, 'Ticking clock']]);
  });
});

test("a nested frame's new windows and its address reach neither the app nor the page around it", async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    // The inner page comes from another origin than the page that frames it.
    const innerOrigin = server.origin.replace('127.0.0.1', 'localhost');
    const inner = `${innerOrigin}/nested-inner.html`;
    const outer = `${server.origin}/nested-outer.html?inner=${encodeURIComponent(inner)}`;
    await app.script(`window.__heard = []; window.__all = [];
      window.addEventListener('message', (e) => { window.__all.push(JSON.stringify(e.data)); if (e.data?.outerHeard) window.__heard.push(e.data.outerHeard); });`);
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', outer);
    await waitFor(() => app.script('return window.__heard.some((d) => d.innerReady)'), { what: 'the inner page' });
    await inFrame(app, 1, 'Outer page', async (d) => {
      await d.switchTo().frame(await d.findElement(By.id('inner')));
      for (const css of ['#blank', '#upper', '#open']) await click(d, css);
      await d.switchTo().parentFrame();
      // Then one request of the framed page itself, through the web view's own new window.
      await d.executeScript("const a = document.createElement('a'); a.id = 'sentinel'; a.textContent = 'sentinel'; a.target = '_BLANK'; a.href = '/browse-b.html?via=sentinel'; document.body.prepend(a);");
      await click(d, '#sentinel');
    });
    await waitFor(async () => (await tabKeys(app, 1)).length === 2, { what: 'the tab of the framed page\'s own request' });
    // A round trip through the page: whatever was on its way has arrived.
    await app.invoke('get_session_path');
    assert.deepEqual(await tabKeys(app, 1), [`browser:${outer}`, `browser:${server.origin}/browse-b.html?via=sentinel`]);
    assert.equal(server.requests.some((r) => r.includes('via=nested')), false, JSON.stringify(server.requests));
    assert.deepEqual(await app.script('return window.__heard'), [{ innerReady: true }], 'the outer page heard no report of the inner one');
    const all = await app.script('return window.__all');
    const leaked = all.map((m) => JSON.parse(m)).filter((m) => String(m?.title).includes('Inner secret') || String(m?.url).startsWith(innerOrigin));
    assert.deepEqual(leaked, [], all.join('\n'));
    assert.equal((await history(app)).some((e) => e.url.startsWith(innerOrigin) || e.title.includes('Inner')), false);
  });
});

test("a framed page's own frames load (a blob it made, data:, srcdoc), and none of them reaches the bridge", async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    await app.script(`window.__nested = {};
      window.addEventListener('message', (e) => { if (e.data?.nestedFrame) window.__nested[e.data.nestedFrame.name] = e.data.nestedFrame; });`);
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', `${server.origin}/framed-frames.html`);
    const names = ['blob', 'data', 'srcdoc-markup', 'srcdoc-before', 'srcdoc-after'];
    await waitFor(() => app.script('return Object.keys(window.__nested).length === arguments[0]', names.length), { what: 'every frame to report' });
    // Each says whether it sees the bridge's token, and what the bridge answers when asked.
    const seen = await app.script('return window.__nested');
    for (const name of names) {
      assert.equal(seen[name].token, 'undefined', name);
      if (seen[name].bridge !== undefined) assert.match(seen[name].bridge, /may not use commands|no handler/, name);
      assert.equal(seen[name].shown, 'a', name);
    }
    // A srcdoc document is the framing page's own: its origin, its address for links, and never
    // in quirks mode, with a doctype (the probes) or without (the page's markup).
    for (const name of names.filter((n) => n.startsWith('srcdoc'))) {
      assert.deepEqual([seen[name].origin, seen[name].link, seen[name].mode], [server.origin, `${server.origin}/browse-a.html`, 'CSS1Compat'], name);
    }
    assert.equal(await app.driver.getCurrentUrl(), 'vermole://app/index.html');
  });
});

test('the history outlives a restart', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  const home = keptFolder(t, 'vermole-browser-');
  const page = `${server.origin}/browse-b.html`;
  const first = await startApp({ name: 'browser-history-first', home });
  try {
    await openThroughDialog(first, page, 1);
    await waitFor(async () => (await history(first))[0]?.title === 'Page B', { what: 'the recorded title' });
    assert.equal(await first.closeWindow(), 0);
  } finally {
    await first.stop();
  }
  await withApp(t, { home }, async (app) => {
    await app.find('#btn-open-browser').click();
    await app.waitForElement('#browser-modal');
    assert.equal(await app.script("return document.querySelector('.browser-modal-url').value"), page);
    assert.deepEqual(await app.script(`return [...document.querySelectorAll('.browser-history-item')].map((r) =>
      [r.querySelector('.browser-history-title').textContent, r.querySelector('.browser-history-url').textContent])`), [['Page B', page]]);
    await app.find('#browser-modal .btn-cancel').click();
    assert.deepEqual(await tabKeys(app, 1), []);
  });
});

// A page of a host that is not this machine, reached through a local proxy as the web engine
// reaches any such page: plain http inside the app's secure page.
test("a plain-http page of another host loads into a frame", async (t) => {
  const seen = [];
  const proxy = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><meta charset="utf-8"><title>Remote page</title><p>remote</p>');
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  t.after(() => proxy.close());
  const address = `http://127.0.0.1:${proxy.address().port}`;
  const env = { http_proxy: address, HTTP_PROXY: address, no_proxy: 'localhost,127.0.0.1', NO_PROXY: 'localhost,127.0.0.1' };
  await withApp(t, { env }, async (app) => {
    const url = 'http://remote.example.test/lesson.html';
    await inPage(app, '({ browser }, url) => browser.openBrowser(url, 1)', url);
    await waitFor(async () => (await tabs(app, 1))[0]?.name === 'Remote page', { what: 'the remote page\'s title' });
    assert.ok(seen.includes(url), JSON.stringify(seen));
    assert.equal((await history(app))[0].url, url);
  });
});

test('a click into the unfocused address bar selects the whole address', async (t) => {
  const server = await serveFixtures();
  t.after(() => server.close());
  await withApp(t, {}, async (app) => {
    const a = `${server.origin}/browse-a.html`;
    await openThroughDialog(app, a, 1);
    await waitFor(async () => (await viewer(app, 1)).bar === a, { what: 'the address in the bar' });
    const selection = () => app.script(`const bar = document.querySelector('#browser-viewer-1 .browser-url-input');
      return { focused: document.activeElement === bar, start: bar.selectionStart, end: bar.selectionEnd, length: bar.value.length };`);
    await app.script(`document.querySelector('#browser-viewer-1 .browser-url-input').blur();
      window.__released = false;
      addEventListener('mouseup', () => { setTimeout(() => { window.__released = true; }); }, { once: true });`);
    assert.equal((await selection()).focused, false);
    // A real press and release of the button, a third of the way into the address.
    const g = await app.geometry();
    const r = await app.script(`const r = document.querySelector('#browser-viewer-1 .browser-url-input').getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, scale: window.devicePixelRatio };`);
    await app.xdotool('mousemove', '--sync', Math.round(g.x + (r.x + r.w / 3) * r.scale), Math.round(g.y + (r.y + r.h / 2) * r.scale));
    await app.xdotool('click', 1);
    // The release is where the caret used to land, so the selection is read after it.
    await waitFor(() => app.script('return window.__released'), { what: 'the click to reach the page' });
    assert.deepEqual(await selection(), { focused: true, start: 0, end: a.length, length: a.length });

    // An Enter that belongs to an input method's composition loads nothing; the plain one does.
    const b = `${server.origin}/browse-b.html`;
    await app.script(`const bar = document.querySelector('#browser-viewer-1 .browser-url-input');
      bar.value = arguments[0];
      const legacy = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      Object.defineProperty(legacy, 'keyCode', { get: () => 229 });
      bar.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
      bar.dispatchEvent(legacy);`, b);
    assert.equal((await viewer(app, 1)).src, a);
    await app.sendKeys(Key.ENTER);
    await waitFor(async () => (await viewer(app, 1)).src === b, { what: 'the address loaded by the plain Enter' });
  });
});
