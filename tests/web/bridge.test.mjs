// The page's bridge module against a stand-in for the native transport.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const posted = [];
let answer = (msg) => ({ ok: null });
globalThis.__VERMOLE_IPC__ = { token: 't0k' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        const msg = JSON.parse(raw);
        posted.push(msg);
        return JSON.stringify(answer(msg));
      },
    },
  },
};
const { invoke, listen } = await import('../../web/js/bridge.js');

test('invoke posts the token, the name and JSON-normalised arguments', async () => {
  posted.length = 0;
  answer = () => ({ ok: 'fine' });
  const when = new Date(0);
  assert.equal(await invoke('read_file', { path: 'a', skip: undefined, when }), 'fine');
  assert.deepEqual(posted, [{ token: 't0k', cmd: 'read_file', args: { path: 'a', when: when.toJSON() } }]);
  await invoke('is_portable');
  assert.deepEqual(posted[1].args, {});
});

test('a failure rejects with the plain text, not an Error', async () => {
  answer = () => ({ err: 'No such file or directory (os error 2)' });
  await assert.rejects(invoke('read_file', { path: 'x' }), (e) => e === 'No such file or directory (os error 2)');
  answer = () => ({ ok: null });
  assert.equal(await invoke('write_file', { path: 'x', content: '' }), null);
});

test('events reach every listener until it unlistens', () => {
  const seen = [];
  const stopA = listen('fs-changed', (p) => seen.push(['a', p]));
  listen('fs-changed', () => { throw new Error('a broken handler does not stop the others'); });
  listen('fs-changed', (p) => seen.push(['c', p]));
  globalThis.__vermoleDeliver('fs-changed', null);
  stopA();
  globalThis.__vermoleDeliver('fs-changed', 1);
  globalThis.__vermoleDeliver('python-output', { output: 'x' });
  assert.deepEqual(seen, [['a', null], ['c', null], ['c', 1]]);
});
