import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT_LIMIT, withApp } from './harness.mjs';

test('start-up removes the loading screen and shows the app and Python versions', async (t) => {
  await withApp(t, {}, async (app) => {
    await app.driver.wait(async () => (await app.script("return document.getElementById('loading-screen') === null")), WAIT_LIMIT);
    const footer = await app.script("return document.getElementById('app-version').textContent");
    assert.equal(footer, 'VERMOLE Editor v1.3.0');
    await app.driver.wait(async () => (await app.script("return document.getElementById('python-version').textContent")) !== 'Python', WAIT_LIMIT);
    const version = await app.script("return document.getElementById('python-version').textContent");
    const tooltip = await app.script("return document.getElementById('python-info').title");
    if (version === 'N/A') {
      assert.equal(tooltip, 'Python環境が見つかりません');
    } else {
      assert.match(version, /^3\.\d+\.\d+$/);
      assert.equal(tooltip, `Python ${version}`);
    }
  });
});

test('a file dropped onto the window from outside is not opened', async (t) => {
  await withApp(t, {}, async (app) => {
    const prevented = await app.script(`
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'dropped.py'));
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      document.body.dispatchEvent(drop);
      return drop.defaultPrevented && location.href.startsWith('vermole://app/');`);
    assert.equal(prevented, true);
  });
});
