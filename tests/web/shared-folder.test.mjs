import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { createSharedFolder } from '../../web/js/account/shared-folder.js';

const b64 = (text) => Buffer.from(text).toString('base64');

// The panel over fakes: `replies` answers http_request by "METHOD path"; every call is recorded.
function panel({ token = 'tok', replies = {}, files = {}, chosen = null, syncFolder = '/w', existing = [] } = {}) {
  const dom = new JSDOM('<div id="shared-target-name"></div><button id="btn-shared-upload" class="hidden"></button><div id="shared-tree"></div>');
  const calls = [];
  const lines = [];
  const written = new Map();
  const opened = new Map();
  const attached = [];
  const env = {
    doc: dom.window.document,
    win: dom.window,
    store: { authToken: token, settings: { syncFolder }, openFiles: opened },
    serverUrl: 'http://h',
    async invoke(command, args) {
      if (command === 'file_exists') return existing.includes(args.path) || written.has(args.path);
      calls.push(args);
      const path = args.url.slice('http://h'.length).split('?')[0];
      const reply = replies[`${args.method} ${path}`] ?? { status: 200, body: '{}' };
      return typeof reply === 'function' ? reply(args) : reply;
    },
    fs: {
      size: async (p) => files[p].length,
      readFile: async (p) => { files[p].read = true; return files[p]; },
      createNew: async (p, bytes) => {
        if (written.has(p) || existing.includes(p)) throw new Error('File exists (os error 17)');
        written.set(p, bytes);
      },
    },
    join: async (a, b) => `${a}/${b}`,
    openDialog: async () => chosen,
    showInputModal: async () => null,
    showConfirmModal: async () => false,
    signInWithGoogle: async () => {},
    loadFileTree: async () => {},
    writeLine: (colour, text) => lines.push(text),
    editor: { createTab() {}, switchToFile() {}, createTextModel: (text) => ({ text }), getFileIcon: () => '/icons/default_file.svg' },
    coEditing: async () => ({ attachCoEditing: (...a) => attached.push(a) }),
  };
  return { shared: createSharedFolder(env), calls, lines, written, opened, attached, dom };
}

const list = (canEdit, tree = [{ name: 'a.py', path: 'a.py', is_dir: false }]) => ({ 'GET /api/shared/list': { status: 200, body: JSON.stringify({ canEdit, tree }) } });

test('without a token nothing is sent', async () => {
  const { shared, calls } = panel({ token: null });
  assert.deepEqual(await shared.backendRequest('/api/shared/list'), { status: 401, body: '{"error":"ログインが必要です"}' });
  await shared.saveSharedFile('a.py', 'x');
  assert.equal(calls.length, 0);
});

test('uploads: the size is asked first and a file past 10 MiB is never read', async () => {
  const files = { '/l/a.bin': new Uint8Array(10485760), '/l/b.bin': new Uint8Array(10485761), 'C:\\l\\c.txt': new Uint8Array(3) };
  const { shared, calls, lines } = panel({ replies: list(true), files, chosen: Object.keys(files) });
  await shared.loadSharedTree();
  await shared.uploadToShared('docs');
  const uploads = calls.filter((c) => c.url.endsWith('/api/shared/upload')).map((c) => JSON.parse(c.body).filename);
  assert.deepEqual(uploads, ['a.bin', 'c.txt']);
  assert.equal(files['/l/b.bin'].read, undefined);
  assert.deepEqual(lines, ['10MBを超えるためスキップ: b.bin', '2 件アップロードしました']);
});

test('a reader gets no editing buttons, opens read-only and its editing actions send nothing', async () => {
  const { shared, calls, opened, dom } = panel({ replies: { ...list(false), 'GET /api/shared/file': { status: 200, body: JSON.stringify({ contentBase64: b64('\ufeffhi') }) } }, chosen: ['/l/x'] });
  await shared.loadSharedTree();
  assert.ok(dom.window.document.getElementById('btn-shared-upload').classList.contains('hidden'));
  await shared.openSharedFile('a.py', 'a.py');
  const record = opened.get('shared://a.py');
  assert.equal(record.readOnly, true);
  assert.equal(record.content, 'hi', 'the byte-order mark is dropped on opening');
  const before = calls.length;
  await shared.uploadToShared('');
  await shared.deleteSharedItem({ name: 'a.py', path: 'a.py' });
  assert.equal(calls.length, before);
});

test('a saved shared text is written back as its UTF-8 bytes, without a mark', async () => {
  const { shared, calls } = panel();
  assert.equal(await shared.saveSharedFile('a.py', 'hi'), true);
  assert.equal(JSON.parse(calls[0].body).contentBase64, b64('hi'));
});

test('copying keeps the bytes and the name inside the work folder', async () => {
  const bytes = Buffer.from([0xef, 0xbb, 0xbf, 0x61, 0xff]);
  const { shared, written, lines } = panel({
    replies: { 'GET /api/shared/file': { status: 200, body: JSON.stringify({ contentBase64: bytes.toString('base64') }) } },
    existing: ['/w/x.py'],
  });
  await shared.copyToWorkspace('d/x.py', 'x.py');
  await shared.copyToWorkspace('d/e', '../escape.py');
  assert.deepEqual([...written.keys()], ['/w/x (1).py', '/w/escape.py']);
  assert.deepEqual(Buffer.from(written.get('/w/x (1).py')), bytes);
  await shared.copyToWorkspace('d/e', '..');
  assert.match(lines.at(-1), /^コピーに失敗しました: /);
  assert.equal(written.size, 2);
});

test('a reply that cannot be read says so, in the tree and after each action\'s own words', async () => {
  let jsonWords;
  try { JSON.parse('<html>'); } catch (e) { jsonWords = e.message; }
  const unreadable = 'サーバーの応答を読み取れませんでした';
  const cases = [
    ['contentBase64 not a text', '{"contentBase64":5}', `${unreadable}（contentBase64 がありません）`],
    ['not JSON', '<html>', `${unreadable}（${jsonWords}）`],
    ['not base64', '{"contentBase64":"@@"}', `${unreadable}（contentBase64 が base64 ではありません）`],
  ];
  for (const [what, body, text] of cases) {
    const { shared, lines, written, opened, dom } = panel({
      replies: { 'GET /api/shared/file': { status: 200, body }, 'GET /api/shared/list': { status: 200, body } },
    });
    await shared.copyToWorkspace('x.py', 'x.py');
    await shared.openSharedFile('x.py', 'x.py');
    assert.equal(written.size, 0, what);
    assert.equal(opened.size, 0, what);
    assert.deepEqual(lines, [`コピーに失敗しました: ${text}`, `共有ファイルを開けませんでした: ${text}`], what);
    if (what === 'not JSON') {
      await shared.loadSharedTree();
      assert.equal(dom.window.document.getElementById('shared-tree').textContent, text, what);
    }
  }
  // A list reply that is JSON but no object reads the same way.
  const { shared, dom } = panel({ replies: { 'GET /api/shared/list': { status: 200, body: 'null' } } });
  await shared.loadSharedTree();
  assert.equal(dom.window.document.getElementById('shared-tree').textContent, `${unreadable}（JSON オブジェクトではありません: null）`);
});

test('server errors reach the terminal cut to 500 characters, without controls', async () => {
  const { shared, lines } = panel({ replies: { 'PUT /api/shared/file': { status: 500, body: JSON.stringify({ error: `\x1b[2J${'x'.repeat(900)}` }) } } });
  assert.equal(await shared.saveSharedFile('a.py', 'x'), false);
  assert.equal(lines[0].length, 500);
  assert.ok(lines[0].startsWith('共有ファイルの保存に失敗: ?[2J'));
});
