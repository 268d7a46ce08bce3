// The edges of the app's own page: nothing replaces its document, a framed page reads none of
// its files, and paths or state files that would act on the wrong thing are refused.
import assert from 'node:assert/strict';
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
