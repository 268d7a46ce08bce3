// The exercises' Markdown through the real marked and DOMPurify over a jsdom window: what stays
// as structure, and that nothing from an exercise becomes live markup in the app's page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { JSDOM } from 'jsdom';
import * as markedLib from 'marked';
import createDOMPurify from 'dompurify';
import { createMarkdownRenderer, escapeHtml } from '../../web/js/courses/exercise-markdown.js';

const { window } = new JSDOM('<!doctype html><body></body>', { url: 'vermole://app/index.html' });
const render = createMarkdownRenderer(markedLib, createDOMPurify(window));

/** The rendered markup as a live fragment, to ask what survived. */
function fragment(text) {
  const box = window.document.createElement('div');
  box.innerHTML = render(text);
  return box;
}

const liveMarkup = (box) => ({
  scripts: box.querySelectorAll('script').length,
  handlers: [...box.querySelectorAll('*')].flatMap((el) => [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
  scriptAddresses: [...box.querySelectorAll('[href],[src],[action],[formaction]')]
    .filter((el) => /^\s*javascript:/i.test(el.getAttribute('href') ?? el.getAttribute('src') ?? el.getAttribute('action') ?? el.getAttribute('formaction'))).length,
  styles: box.querySelectorAll('style,[style]').length,
  forms: box.querySelectorAll('form,input,button,textarea,select').length,
  frames: box.querySelectorAll('iframe,object,embed').length,
});
const NOTHING_LIVE = { scripts: 0, handlers: [], scriptAddresses: 0, styles: 0, forms: 0, frames: 0 };

test('markup an exercise text carries never comes out live', () => {
  const cases = [
    ['script element', 'before <script>window.owned = 1</script> after'],
    ['image with an error handler', '<img src="x" onerror="window.owned = 1">'],
    ['script address in a Markdown link', '[x](javascript:window.owned=1)'],
    ['script address in a raw link', '<a href=" JaVaScRiPt:window.owned=1">x</a>'],
    ['style block', '<style>body { display: none }</style>text'],
    ['style attribute', '<div style="position:fixed;inset:0;z-index:99999">cover</div>'],
    ['form that navigates', '<form action="/elsewhere"><input name="a"><button>go</button></form>'],
    ['frame', '<iframe src="https://example.com/"></iframe>'],
    ['object and embed', '<object data="x.swf"></object><embed src="x.swf">'],
    ['svg with a handler', '<svg onload="window.owned=1"><circle r="1"/></svg>'],
    ['textarea and select', '<textarea>a</textarea><select><option>b</option></select>'],
  ];
  for (const [name, text] of cases) {
    assert.deepEqual(liveMarkup(fragment(text)), NOTHING_LIVE, name);
  }
  // The words around dropped markup stay.
  assert.match(fragment('before <script>x()</script> after').textContent, /before\s+after/);
  assert.equal(fragment('<div style="color:red">cover</div>').textContent, 'cover');
});

test('Markdown structure, tables, links and images stay', () => {
  const box = fragment([
    '# Title', '', '- one', '- two', '', '> quoted', '', '```python', 'print(1)', '```', '',
    '| a | b |', '|---|---|', '| 1 | 2 |', '',
    '[web](https://example.com/page) [here](other.html) [mail](mailto:t@example.com) ![pic](https://example.com/p.png)',
  ].join('\n'));
  assert.equal(box.querySelector('h1')?.textContent, 'Title');
  assert.equal(box.querySelectorAll('ul > li').length, 2);
  assert.equal(box.querySelector('blockquote')?.textContent.trim(), 'quoted');
  assert.equal(box.querySelector('pre > code')?.textContent, 'print(1)\n');
  assert.deepEqual([...box.querySelectorAll('table th, table td')].map((c) => c.textContent), ['a', 'b', '1', '2']);
  assert.deepEqual([...box.querySelectorAll('a')].map((a) => a.getAttribute('href')),
    ['https://example.com/page', 'other.html', 'mailto:t@example.com']);
  assert.equal(box.querySelector('img')?.getAttribute('src'), 'https://example.com/p.png');
});

test('inline code shows its characters exactly and is never markup', () => {
  const cases = [
    ['`a<b & c`', 'a<b & c'],
    ['`<img src=x onerror=alert(1)>`', '<img src=x onerror=alert(1)>'],
    ['`&amp;`', '&amp;'],
    ["`\"quoted\" 'single'`", "\"quoted\" 'single'"],
  ];
  for (const [text, shown] of cases) {
    const box = fragment(text);
    const code = box.querySelector('code');
    assert.equal(code?.className, 'ex-inline-code', text);
    assert.equal(code.textContent, shown, text);
    assert.equal(code.children.length, 0, `${text}: nothing inside the code is an element`);
  }
});

test('a single line break is a break, the result is trimmed, and nothing gives nothing', () => {
  const box = fragment('one\ntwo');
  assert.equal(box.querySelectorAll('p br').length, 1);
  for (const text of ['text', '\n\ntext\n\n', '```\ncode\n```\n\n']) assert.equal(render(text), render(text).trim(), JSON.stringify(text));
  for (const empty of [undefined, null, '', '   \n ']) assert.equal(render(empty), '', String(empty));
});

test('the shared marked instance is left as it was', () => {
  render('`x`');
  assert.equal(markedLib.marked.parse('`x`').trim(), '<p><code>x</code></p>');
});

test('escapeHtml writes every special character as an entity', () => {
  assert.equal(escapeHtml(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
});
