// The page's bridge module against a stand-in for the native transport.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const posted = [];
const rawPosts = [];
let answer = (msg) => ({ ok: null });
globalThis.__VERMOLE_IPC__ = { token: 't0k' };
globalThis.webkit = {
  messageHandlers: {
    vermole: {
      postMessage: async (raw) => {
        rawPosts.push(raw);
        const msg = JSON.parse(typeof raw === 'string' ? raw : raw.json);
        posted.push(msg);
        const reply = answer(msg, raw.bulk);
        return reply?.direct ? reply.direct : JSON.stringify(reply);
      },
    },
  },
};
const { BULK_CHARS, invoke, listen, shellCall } = await import('../../web/js/bridge.js');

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

test('long texts cross beside the JSON, both ways, and NUL and quotes come through as they are', async () => {
  const long = `a\0"\\${'x'.repeat(BULK_CHARS)}`;
  posted.length = 0;
  rawPosts.length = 0;
  let bulkSeen = null;
  answer = (msg, bulk) => {
    bulkSeen = bulk;
    return { ok: null };
  };
  await invoke('write_file', { path: '/w/a.txt', content: long, short: 'k' });
  assert.deepEqual(posted[0].args, { path: '/w/a.txt', content: { $bulk: 0 }, short: 'k' });
  assert.equal(typeof rawPosts[0], 'object');
  assert.deepEqual(bulkSeen, [long]);
  // Under the length, everything stays in the JSON text.
  await shellCall('fs', 'write_file', { path: '/w/b', data: 'x'.repeat(BULK_CHARS - 1) });
  assert.equal(typeof rawPosts[1], 'string');
  assert.equal(posted[1].args.data.length, BULK_CHARS - 1);
  // A reply that carries a long text comes as an object and is taken as it is.
  answer = () => ({ direct: { ok: { stamp: 's', text: long } } });
  assert.deepEqual(await invoke('read_file_stamped', { path: '/w/a.txt' }), { stamp: 's', text: long });
});
