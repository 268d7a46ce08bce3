// The faces start-up does not need are loaded once the page is idle, and a face that fails
// does not stop the others.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IDLE_FACES, preloadFontsWhenIdle } from '../../web/js/core/fonts.js';

test('the idle preload waits for idle, loads every listed face and survives a failing one', async () => {
  const asked = [];
  let idleCallback = null;
  const warnings = [];
  const fonts = {
    load: (face) => {
      asked.push(face);
      return face.includes('HackGen') ? Promise.reject(new Error('bad file')) : Promise.resolve([face]);
    },
  };
  const done = preloadFontsWhenIdle({ fonts, idle: (fn) => { idleCallback = fn; }, log: { warn: (...a) => warnings.push(a.join(' ')) } });
  assert.deepEqual(asked, [], 'nothing loads before the page is idle');
  idleCallback();
  const loaded = await done;
  assert.deepEqual(asked, IDLE_FACES);
  assert.ok(IDLE_FACES.some((f) => f.startsWith('700') && f.includes('Noto Sans JP')), 'the bold interface face is among them');
  assert.equal(loaded.filter((l) => l.length).length, IDLE_FACES.length - 1);
  assert.match(warnings.join('\n'), /HackGen Console.*bad file/);
});
