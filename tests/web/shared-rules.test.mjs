import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  backendErrorText, decodeSharedText, freeWorkspacePath, nextReconnectDelay, remoteCursorPlace, serverText,
  sharedSocketUrl, workspaceName,
} from '../../web/js/account/shared-rules.js';

// A work folder in memory: `taken` names exist; `raced` names appear between the check and the write.
function folder(taken = [], raced = []) {
  const files = new Map(taken.map((n) => [`/w/${n}`, 'old']));
  const racing = new Set(raced.map((n) => `/w/${n}`));
  return {
    files,
    env: {
      join: async (a, b) => `${a}/${b}`,
      exists: async (p) => files.has(p),
      createNew: async (p, bytes) => {
        if (files.has(p) || racing.has(p)) throw new Error(`failed to write ${p}: File exists (os error 17)`);
        files.set(p, bytes);
      },
    },
  };
}

test('a copy takes the first free name and writes nothing over', async () => {
  const cases = [
    [[], 'x.py', '/w/x.py'],
    [['x.py', 'x (1).py'], 'x.py', '/w/x (2).py'],
    [['.env'], '.env', '/w/.env (1)'],
    [['a.tar.gz'], 'a.tar.gz', '/w/a.tar (1).gz'],
    [['Makefile'], 'Makefile', '/w/Makefile (1)'],
  ];
  for (const [taken, name, want] of cases) {
    const { env, files } = folder(taken);
    assert.equal(await freeWorkspacePath('/w', name, 'new', env), want, name);
    for (const t of taken) assert.equal(files.get(`/w/${t}`), 'old');
  }
});

test('a name taken between the check and the write moves on to the next number', async () => {
  const { env, files } = folder(['x.py'], ['x (1).py']);
  assert.equal(await freeWorkspacePath('/w', 'x.py', 'new', env), '/w/x (2).py');
  assert.equal(files.has('/w/x (1).py'), false);
});

test('with every numbered name taken nothing is written', async () => {
  const taken = ['x.py', ...Array.from({ length: 999 }, (_, i) => `x (${i + 1}).py`)];
  const { env, files } = folder(taken);
  await assert.rejects(freeWorkspacePath('/w', 'x.py', 'new', env), { message: '空いているファイル名がありません' });
  assert.equal(files.size, 1000);
});

test('another write failure is passed on', async () => {
  const env = { join: async (a, b) => `${a}/${b}`, exists: async () => false, createNew: async () => { throw new Error('Permission denied (os error 13)'); } };
  await assert.rejects(freeWorkspacePath('/w', 'x.py', '', env), /os error 13/);
});

test('a server name keeps only its last segment in the work folder', () => {
  for (const [name, want] of [['../../.bashrc', '.bashrc'], ['a\\b.py', 'b.py'], ['dir/x.py', 'x.py'], ['x.py', 'x.py']]) {
    assert.deepEqual(workspaceName(name), { name: want }, name);
  }
  for (const name of ['..', '', 'a/..', '.', 'a\u0007', 'x\u009b.py']) assert.ok(workspaceName(name).error, JSON.stringify(name));
});

test('backend error texts: the error field, else the whole body', () => {
  for (const [body, want] of [
    ['{"error":"同じ名前の項目があります"}', '同じ名前の項目があります'],
    ['{"message":"x"}', '{"message":"x"}'],
    ['Bad Gateway', 'Bad Gateway'],
    ['["error"]', '["error"]'],
    ['', ''],
  ]) assert.equal(backendErrorText(body), want, body);
});

test('server text reaches the terminal without controls and cut to 500 characters', () => {
  assert.equal(serverText('bad\x1b[2Jname\r\n'), 'bad?[2Jname??');
  assert.equal(serverText('あ'.repeat(600)), 'あ'.repeat(500));
});

test('the socket address follows the base scheme and carries the token encoded', () => {
  assert.equal(sharedSocketUrl('https://h', 'a b&c'), 'wss://h/ws/shared?token=a%20b%26c');
  assert.equal(sharedSocketUrl('HTTP://h', 't'), 'ws://h/ws/shared?token=t');
  assert.equal(sharedSocketUrl('http://127.0.0.1:9', 't'), 'ws://127.0.0.1:9/ws/shared?token=t');
});

test('reconnect waits double up to 30 s', () => {
  const waits = [1000];
  while (waits.length < 8) waits.push(nextReconnectDelay(waits.at(-1)));
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});

test('a byte-order mark is dropped on opening, invalid bytes become U+FFFD', () => {
  assert.equal(decodeSharedText(new Uint8Array([0xef, 0xbb, 0xbf, 0x61])), 'a');
  assert.equal(decodeSharedText(new Uint8Array([0x61, 0xff])), 'a\ufffd');
  assert.equal(decodeSharedText(new TextEncoder().encode('\ufeffa\r\nb\nc')), 'a\r\nb\r\nc', 'the editor\'s text rule');
});

test('a received cursor is kept inside the text', () => {
  for (const [line, column, want] of [[0, 3, [1, 3]], [-5, 0, [1, 1]], [99, 2.7, [4, 2]], ['x', null, [1, 1]], [2.9, 5, [2, 5]]]) {
    const got = remoteCursorPlace(line, column, 4);
    assert.deepEqual([got.line, got.column], want, `${line},${column}`);
  }
});
