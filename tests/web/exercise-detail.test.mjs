// The exercise detail on the page's real markup with the real marked and DOMPurify, Monaco's
// colouriser stubbed and the built-in browser and opener as stand-ins: rendering, the hint
// button, badges, the breadcrumb, copying, the best-code dialog and every link's click.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

register('./fixtures/exercise-detail-loader.mjs', import.meta.url);

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { window } = new JSDOM(fs.readFileSync(path.join(top, 'web/index.html'), 'utf8'), { url: 'vermole://app/index.html' });
const { document } = window;
// The shipped DOMPurify binds to the global window when it loads.
globalThis.window = window;
globalThis.document = document;


let clipboardFails = false;
const copied = [];
const clipboard = { writeText: async (text) => { if (clipboardFails) throw new Error('denied'); copied.push(text); } };
if (globalThis.navigator) Object.defineProperty(globalThis.navigator, 'clipboard', { configurable: true, value: clipboard });
else globalThis.navigator = { clipboard };

let colorizeFails = false;
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
globalThis.monaco = {
  editor: {
    colorize: async (code) => {
      if (colorizeFails) throw new Error('no such language');
      return code.split('\n').map((line) => `<span class="mtk5" style="color: rgb(1, 2, 3); background-color: rgb(9, 9, 9)">${esc(line)}</span>`).join('<br/>');
    },
  },
};

const calls = [];
globalThis.__detailCalls = calls;

const store = await import('../../web/js/store.js');
const course = { trail: {}, local: {}, backs: 0, store };
globalThis.__detailCourse = course;
const { renderExerciseDetail, initExerciseDetail } = await import('../../web/js/courses/exercise-detail.js');
initExerciseDetail();

const el = (id) => document.getElementById(id);
const drain = () => new Promise((r) => { setImmediate(r); });
/** Lets the page's promises run until `check` holds (a loaded module, say), for at most 10 s. */
async function until(check) {
  for (const end = Date.now() + 10000; !check() && Date.now() < end;) await new Promise((r) => { setTimeout(r, 5); });
}
const hidden = (node) => node.classList.contains('hidden');

function open(exercise) {
  store.setCurrentExercise(exercise);
  return renderExerciseDetail(exercise);
}

function click(node, init = {}) {
  const event = new window.MouseEvent(init.type ?? 'click', { bubbles: true, cancelable: true, button: 0, ...init });
  node.dispatchEvent(event);
  return event;
}

const base = { id: 'e1', title: 'Sum', description: 'Add.', expectedOutput: '3', difficulty: 'easy', status: 'not_started' };

beforeEach(() => {
  calls.length = 0;
  copied.length = 0;
  course.local = {};
  course.trail = {};
  course.backs = 0;
  clipboardFails = false;
  colorizeFails = false;
  el('best-code-modal').classList.add('hidden');
});

test('hints come one at a time and fold back to the first', async () => {
  const cases = [
    [['a', 'b', 'c'], [['Hint 1 を見る', 0], ['Hint 2 を見る', 1], ['Hint 3 を見る', 2], ['ヒントを隠す', 3], ['Hint 1 を見る', 0], ['Hint 2 を見る', 1]]],
    [['only'], [['Hint 1 を見る', 0], ['ヒントを隠す', 1], ['Hint 1 を見る', 0], ['ヒントを隠す', 1]]],
  ];
  const container = el('exercise-hints-content');
  const button = el('btn-show-hints');
  for (const [hints, steps] of cases) {
    await open({ ...base, hints });
    assert.equal(hidden(el('exercise-hints-section')), false);
    assert.equal(container.dataset.totalHints, String(hints.length));
    const items = [...container.querySelectorAll('.hint-item')];
    assert.deepEqual(items.map((i) => i.querySelector('.hint-number').textContent), hints.map((_, n) => `Hint ${n + 1}.`));
    for (const [index, [label, shown]] of steps.entries()) {
      if (index > 0) click(button);
      const where = `${hints.length} hints, step ${index}`;
      assert.equal(button.textContent, label, where);
      assert.equal(container.dataset.shownHints, String(shown), where);
      assert.equal(hidden(container), shown === 0, where);
      // Closed, only the first is left in place for the next pass.
      const visible = items.map((i) => !hidden(i));
      assert.deepEqual(visible, items.map((_, n) => (shown === 0 ? n === 0 : n < shown)), where);
    }
  }
});

test('a hint is Markdown, and opening another exercise starts its hints again', async () => {
  await open({ ...base, hints: ['use `sum(x)` and [docs](https://docs.example/)'] });
  click(el('btn-show-hints'));
  const item = el('exercise-hints-content').querySelector('.hint-item');
  assert.equal(item.querySelector('code.ex-inline-code')?.textContent, 'sum(x)');
  await open({ ...base, id: 'e2', hints: ['x', 'y'] });
  assert.equal(hidden(el('exercise-hints-content')), true);
  assert.equal(el('btn-show-hints').textContent, 'Hint 1 を見る');
  for (const hints of [undefined, [], 'not a list']) {
    await open({ ...base, hints });
    assert.equal(hidden(el('exercise-hints-section')), true, String(hints));
  }
});

test('title, problem and expected output; an empty expected output reads なし', async () => {
  await open({ ...base, title: '<b>Sum</b>', description: '**Add** `a<b`', expectedOutput: '' });
  assert.equal(el('exercise-detail-title').textContent, '<b>Sum</b>');
  assert.equal(el('exercise-detail-title').children.length, 0);
  assert.equal(el('exercise-detail-desc').querySelector('strong')?.textContent, 'Add');
  assert.equal(el('exercise-detail-desc').querySelector('.ex-inline-code')?.textContent, 'a<b');
  assert.equal(el('exercise-detail-expected').textContent.trim(), 'なし');
  for (const expectedOutput of [undefined, null]) {
    await open({ ...base, expectedOutput });
    assert.equal(el('exercise-detail-expected').textContent.trim(), 'なし');
  }
  await open({ ...base, expectedOutput: '1\n2' });
  assert.equal(el('exercise-detail-expected').querySelectorAll('br').length, 1);
});

test('badges: status from the local record first, difficulty, lock, best score', async () => {
  const badges = () => [...el('exercise-detail-badges').children].map((b) => [b.className, b.textContent]);
  await open({ ...base, status: 'completed', difficulty: 'hard', bestScore: 0, previewLocked: true });
  assert.deepEqual(badges(), [
    ['detail-status-badge completed', '完了'],
    ['detail-difficulty-badge hard', '上級'],
    ['detail-preview-lock', 'lock_clock授業前プレビュー'],
    ['detail-best-score', '最高：0点'],
  ]);
  assert.equal(el('exercise-detail-badges').querySelector('.detail-preview-lock').title, '管理者プレビュー: 授業時間前のため生徒には非表示');

  course.local = { e1: { status: 'in_progress', bestScore: 55 } };
  await open({ ...base, status: 'completed', difficulty: 'odd', bestScore: null });
  assert.deepEqual(badges(), [
    ['detail-status-badge in-progress', '進行中'],
    ['detail-difficulty-badge easy', '初級'],
    ['detail-best-score', '最高：55点'],
  ]);

  course.local = {};
  await open({ ...base, status: undefined, difficulty: 'medium' });
  assert.deepEqual(badges(), [['detail-status-badge not-started', '未着手'], ['detail-difficulty-badge medium', '中級']]);
});

test('a best score without best code shows the badge and no best-code button', async () => {
  await open({ ...base, bestScore: 70, bestCode: null });
  assert.ok(el('exercise-detail-badges').querySelector('.detail-best-score'));
  assert.equal(hidden(el('btn-show-best-code')), true);
  click(el('btn-show-best-code'));
  assert.equal(hidden(el('best-code-modal')), true);
  await open({ ...base, bestScore: 70, bestCode: 'print(1)' });
  assert.equal(hidden(el('btn-show-best-code')), false);
});

test('the breadcrumb names course, chapter and section; the course item and back leave the exercise', async () => {
  course.trail = { course: { id: 'c1', title: 'Python <入門>' }, chapterTitle: 'Loops', sectionTitle: 'for' };
  await open(base);
  const crumb = el('exercise-breadcrumb');
  assert.deepEqual([...crumb.children].map((c) => [c.className, c.textContent]), [
    ['breadcrumb-item clickable', 'Python <入門>'], ['breadcrumb-sep', '>'], ['breadcrumb-item', 'Loops'],
    ['breadcrumb-sep', '>'], ['breadcrumb-item', 'for'],
  ]);
  click(crumb.querySelector('.clickable'));
  assert.equal(store.currentExercise, null);
  assert.equal(course.backs, 1);

  course.trail = { course: { title: 'C' }, chapterTitle: null, sectionTitle: 'S' };
  await open(base);
  assert.deepEqual([...crumb.children].map((c) => c.textContent), ['C', '>', 'S']);
  course.trail = { course: null, chapterTitle: 'Loops', sectionTitle: 'for' };
  await open(base);
  assert.equal(crumb.children.length, 0);

  click(el('btn-back-to-list'));
  assert.equal(store.currentExercise, null);
  assert.equal(course.backs, 2);
});

test('the result area is hidden and cleared for every exercise opened', async () => {
  el('exercise-result').classList.remove('hidden');
  el('exercise-result').classList.add('passed', 'failed');
  await open(base);
  assert.equal(el('exercise-result').className, 'exercise-result hidden');
});

test('the template shows as coloured text without backgrounds and copies with feedback', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  await open({ ...base, templateCode: 'x = 1 < 2\nprint(x)', language: undefined });
  const pre = el('exercise-template-code');
  assert.equal(hidden(el('exercise-template-section')), false);
  assert.equal(pre.dataset.rawCode, 'x = 1 < 2\nprint(x)');
  await drain();
  assert.equal(pre.querySelectorAll('span.mtk5').length, 2);
  assert.equal(pre.querySelectorAll('[style*="background"]').length, 0);
  assert.equal(pre.textContent, 'x = 1 < 2print(x)');

  const button = el('btn-copy-template');
  const image = button.querySelector('img');
  click(button);
  await drain();
  assert.deepEqual(copied, ['x = 1 < 2\nprint(x)']);
  assert.match(image.src, /\/icons\/pass\.svg$/);
  assert.ok(button.classList.contains('copied'));
  t.mock.timers.tick(1999);
  assert.match(image.src, /\/icons\/pass\.svg$/);
  t.mock.timers.tick(1);
  assert.match(image.src, /\/icons\/copy\.svg$/);
  assert.ok(!button.classList.contains('copied'));

  clipboardFails = true;
  click(button);
  await drain();
  assert.match(image.src, /\/icons\/copy\.svg$/);
  assert.ok(!button.classList.contains('copied'));
});

test('a colouriser failure keeps the plain text; no template hides the section', async () => {
  colorizeFails = true;
  await open({ ...base, templateCode: '<b>x</b>' });
  await drain();
  assert.equal(el('exercise-template-code').textContent, '<b>x</b>');
  assert.equal(el('exercise-template-code').children.length, 0);
  for (const templateCode of [undefined, null, '']) {
    await open({ ...base, templateCode });
    assert.equal(hidden(el('exercise-template-section')), true, String(templateCode));
  }
});

test('the best-code dialog shows score and code, copies the raw code and closes three ways', async (t) => {
  await open({ ...base, bestScore: 85, bestCode: 'a = "<x>"\nprint(a)' });
  const modal = el('best-code-modal');
  for (const close of [() => click(el('btn-close-best-code')), () => click(el('btn-close-best-code-footer')), () => click(modal)]) {
    click(el('btn-show-best-code'));
    assert.equal(hidden(modal), false);
    await drain();
    assert.equal(el('best-code-score').textContent, '最高得点: 85点');
    assert.equal(el('best-code-display').dataset.rawCode, 'a = "<x>"\nprint(a)');
    // A click inside the box is not one on the backdrop.
    click(el('best-code-score'));
    assert.equal(hidden(modal), false);
    close();
    assert.equal(hidden(modal), true);
  }

  t.mock.timers.enable({ apis: ['setTimeout'] });
  click(el('btn-show-best-code'));
  await drain();
  const copy = el('btn-copy-best-code');
  click(copy);
  await drain();
  assert.deepEqual(copied, ['a = "<x>"\nprint(a)']);
  assert.match(copy.querySelector('img').src, /\/icons\/pass\.svg$/);
  t.mock.timers.tick(2000);
  assert.match(copy.querySelector('img').src, /\/icons\/copy\.svg$/);

  store.setCurrentExercise({ ...base, bestCode: 'b = 2', bestScore: null });
  click(el('btn-show-best-code'));
  assert.equal(el('best-code-score').textContent, '');
});

test('every link click in the detail is taken; only web and mail addresses open anything', async () => {
  await open({
    ...base,
    description: [
      '[web](http://example.com/a)', '[WEB](HTTPS://Example.com/b)', '[rel](other.html)', '[mail](mailto:t@example.com)',
      '<a href="javascript:window.owned=1">js</a>', '<a href="file:///etc/passwd">file</a>', '<a href="data:text/html,x">data</a>',
      '[**inner** text](https://example.com/c)',
    ].join(' '),
    expectedOutput: 'see [out](https://example.com/out)',
    hints: ['[hint](hint.html) [hint web](https://example.com/h)'],
  });
  click(el('btn-show-hints'));
  // Addresses the sanitiser would already drop, put in by hand to reach the click handler.
  el('exercise-detail-desc').insertAdjacentHTML('beforeend',
    '<a href="file:///etc/passwd">raw file</a><a href="vermole://app/index.html">app</a><a href="tel:123">tel</a>');
  const link = (text) => [...document.querySelectorAll('#exercise-detail a')].find((a) => a.textContent === text);
  const bodyClicks = [];
  const listener = (event) => bodyClicks.push(event.type);
  document.body.addEventListener('click', listener);
  document.body.addEventListener('auxclick', listener);
  const cases = [
    ['http', () => click(link('web')), [['addBrowserHistory', 'http://example.com/a'], ['openBrowser', 'http://example.com/a', 1]]],
    ['HTTPS', () => click(link('WEB')), [['addBrowserHistory', 'https://example.com/b'], ['openBrowser', 'https://example.com/b', 1]]],
    ['relative', () => click(link('rel')), []],
    ['mailto', () => click(link('mail')), [['openUrl', 'mailto:t@example.com']]],
    ['javascript', () => click(link('js')), []],
    ['file', () => click(link('file')), []],
    ['data', () => click(link('data')), []],
    ['raw file address', () => click(link('raw file')), []],
    ['the app\'s own address', () => click(link('app')), []],
    ['tel', () => click(link('tel')), []],
    ['span inside a link', () => click(link('inner text').querySelector('strong')), [['addBrowserHistory', 'https://example.com/c'], ['openBrowser', 'https://example.com/c', 1]]],
    ['expected output', () => click(link('out')), [['addBrowserHistory', 'https://example.com/out'], ['openBrowser', 'https://example.com/out', 1]]],
    ['relative in a hint', () => click(link('hint')), []],
    ['web in a hint', () => click(link('hint web')), [['addBrowserHistory', 'https://example.com/h'], ['openBrowser', 'https://example.com/h', 1]]],
    ['middle click', () => click(link('web'), { type: 'auxclick', button: 1 }), [['addBrowserHistory', 'http://example.com/a'], ['openBrowser', 'http://example.com/a', 1]]],
    ['middle click reported as a click too', () => click(link('web'), { button: 1 }), []],
    ['right button', () => click(link('web'), { type: 'auxclick', button: 2 }), []],
  ];
  const everything = [];
  for (const [name, act, expected] of cases) {
    calls.length = 0;
    bodyClicks.length = 0;
    const event = act();
    // The browser area loads on the first web link: wait for the calls expected, no longer.
    await until(() => calls.length >= expected.length);
    everything.push(...calls);
    // A link the sanitiser left without an address has nothing to follow.
    const addressed = event.target.closest('a').hasAttribute('href');
    if (addressed) assert.equal(event.defaultPrevented, true, name);
    if (addressed) assert.deepEqual(bodyClicks, [], `${name}: it stops at the detail`);
    assert.deepEqual(calls, expected, name);
  }
  // One more web link, and by its opening anything late from the table has come too: each web
  // link opened exactly once.
  calls.length = 0;
  click(link('WEB'));
  await until(() => calls.some(([name]) => name === 'openBrowser'));
  everything.push(...calls);
  const opened = everything.filter(([name]) => name === 'openBrowser').length;
  assert.equal(opened, 1 + cases.filter(([, , expected]) => expected.some(([name]) => name === 'openBrowser')).length);
  document.body.removeEventListener('click', listener);
  document.body.removeEventListener('auxclick', listener);
  assert.equal(window.owned, undefined);
  // The sanitiser keeps web, relative and mail addresses; the click handler is what stops them.
  assert.deepEqual(['web', 'rel', 'mail', 'hint'].map((text) => link(text).hasAttribute('href')), [true, true, true, true]);
  assert.equal(link('js').hasAttribute('href'), false);

  // Clicks elsewhere in the detail are not touched.
  calls.length = 0;
  const plain = click(el('exercise-detail-desc'));
  assert.equal(plain.defaultPrevented, false);
  assert.deepEqual(calls, []);
});
