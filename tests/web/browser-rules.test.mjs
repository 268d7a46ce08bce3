// The built-in browser's rules: the history list and its storage, the dialog's result, the
// pane an open request goes to, a tab's back and forward list, the history menus, the
// frame-load guard and the frame-message filter.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  choosePane, dialogResult, frameMessageAction, goToIndex, isWebAddress, menuItems, menuPosition, navButtons,
  navigateTo, parseHistory, recordInHistory, reportedNavigation, startNavigation,
} from '../../web/js/browser/browser-rules.js';
import { HISTORY_KEY, addBrowserHistory, getBrowserHistory, removeBrowserHistory } from '../../web/js/browser/browser-history.js';

function memoryStorage(initial) {
  const data = new Map(initial === undefined ? [] : [[HISTORY_KEY, initial]]);
  const writes = [];
  return {
    writes,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => { writes.push(v); data.set(k, String(v)); },
  };
}

test('history: the 21st address drops the oldest, a duplicate moves to the front, the host is the default title', () => {
  const storage = memoryStorage();
  for (let i = 1; i <= 21; i += 1) assert.equal(addBrowserHistory(`https://site${i}.example/`, `page ${i}`, storage), true);
  let list = getBrowserHistory(storage);
  assert.equal(list.length, 20);
  assert.deepEqual([list[0].url, list[19].url], ['https://site21.example/', 'https://site2.example/']);

  addBrowserHistory('https://site10.example/', undefined, storage);
  list = getBrowserHistory(storage);
  assert.equal(list.length, 20);
  assert.deepEqual([list[0].url, list[0].title], ['https://site10.example/', 'site10.example']);
  assert.equal(list.filter((e) => e.url === 'https://site10.example/').length, 1);
  assert.equal(typeof list[0].timestamp, 'number');
});

test('history: an unparsable address without a title records nothing; with a title it is kept as given', () => {
  const storage = memoryStorage();
  assert.equal(addBrowserHistory('not a url', undefined, storage), false);
  assert.equal(addBrowserHistory('not a url', '', storage), false);
  assert.deepEqual(storage.writes, []);
  assert.equal(addBrowserHistory('not a url', 'named', storage), true);
  assert.deepEqual(getBrowserHistory(storage).map((e) => [e.url, e.title]), [['not a url', 'named']]);
  // An address without a host has an empty host name for its title.
  assert.deepEqual(recordInHistory([], 'data:text/plain,x', '', 1).list[0].title, '');
});

test('history: a record that changes nothing is not written; a new title or another first entry is', () => {
  const storage = memoryStorage();
  addBrowserHistory('https://a.example/', 'A', storage);
  addBrowserHistory('https://a.example/', 'A', storage);
  assert.equal(storage.writes.length, 1);
  addBrowserHistory('https://a.example/', 'A2', storage);
  addBrowserHistory('https://b.example/', 'B', storage);
  addBrowserHistory('https://a.example/', 'A2', storage);
  assert.equal(storage.writes.length, 4);
});

test('history: unreadable stored texts read as an empty list; the next record replaces them', () => {
  for (const text of ['{not json', '{"url":"x"}', '"text"', 'null', '']) {
    assert.deepEqual(parseHistory(text), [], text);
    const storage = memoryStorage(text);
    assert.deepEqual(getBrowserHistory(storage), []);
    addBrowserHistory('https://a.example/', undefined, storage);
    assert.deepEqual(getBrowserHistory(storage).map((e) => e.url), ['https://a.example/']);
  }
  const storage = memoryStorage(JSON.stringify([{ url: 'https://x/', title: 'x', timestamp: 1 }, { url: 'https://y/', title: 'y', timestamp: 2 }]));
  removeBrowserHistory('https://x/', storage);
  assert.deepEqual(getBrowserHistory(storage).map((e) => e.url), ['https://y/']);
});

test('the dialog result of the URL field and the chosen pane', () => {
  const cases = [
    ['', '2', null],
    ['   ', '2', null],
    ['https://', '2', null],
    [' https:// ', '1', null],
    ['example.com', '2', { url: 'https://example.com', pane: 2 }],
    // Four letters "http" are not a scheme: the text is a host name like any other.
    ['httpfoo', '2', { url: 'https://httpfoo', pane: 2 }],
    [' https://a ', '1', { url: 'https://a', pane: 1 }],
    ['http://127.0.0.1:8000/x', '2', { url: 'http://127.0.0.1:8000/x', pane: 2 }],
    ['HTTPS://Example.com', '2', { url: 'HTTPS://Example.com', pane: 2 }],
  ];
  for (const [text, pane, want] of cases) assert.deepEqual(dialogResult(text, pane), want, JSON.stringify(text));
});

test('the pane an open request goes to', () => {
  const cases = [
    [{ activeEditor: 2, browser1: true, browser2: true }, 2],
    [{ activeEditor: 2, browser1: true, browser2: false }, 1],
    [{ activeEditor: 1, browser1: false, browser2: true }, 2],
    [{ activeEditor: 1, browser1: false, browser2: false }, 1],
  ];
  for (const [state, want] of cases) assert.equal(choosePane(state), want, JSON.stringify(state));
});

test("a tab's back and forward list", () => {
  let nav = startNavigation('https://a/');
  assert.deepEqual(navButtons(nav), { back: false, forward: false });
  nav = navigateTo(nav, 'https://b/');
  nav = navigateTo(nav, 'https://c/');
  assert.deepEqual(navButtons(nav), { back: true, forward: false });
  nav = goToIndex(nav, 0);
  assert.deepEqual(navButtons(nav), { back: false, forward: true });
  // A new step from the middle drops the entries after it.
  nav = navigateTo(nav, 'https://d/');
  assert.deepEqual(nav, { navHistory: ['https://a/', 'https://d/'], navIndex: 1 });
  for (const i of [-1, 2, 1.5, NaN]) assert.equal(goToIndex(nav, i), null, String(i));
  // Home is a new step even when it is where the tab already is.
  assert.deepEqual(navigateTo(startNavigation('https://h/'), 'https://h/'), { navHistory: ['https://h/', 'https://h/'], navIndex: 1 });
  // A report of the current address adds nothing; the same page with a trailing "/" adds a step.
  const at = { navHistory: ['https://a', 'https://b'], navIndex: 0 };
  assert.equal(reportedNavigation(at, 'https://a'), null);
  assert.deepEqual(reportedNavigation(at, 'https://a/'), { navHistory: ['https://a', 'https://a/'], navIndex: 1 });
});

test('the history menus: at most 15 entries, nearest first, host and path', () => {
  const navHistory = Array.from({ length: 40 }, (_, i) => `https://h${i}.example/p/${i}?q=1#f`);
  const back = menuItems({ navHistory, navIndex: 20 }, 'back');
  assert.equal(back.length, 15);
  assert.deepEqual(back.slice(0, 2).map((e) => [e.index, e.text, e.title]), [
    [19, 'h19.example/p/19', navHistory[19]], [18, 'h18.example/p/18', navHistory[18]]]);
  const forward = menuItems({ navHistory, navIndex: 37 }, 'forward');
  assert.deepEqual(forward.map((e) => e.index), [38, 39]);
  assert.deepEqual(menuItems({ navHistory, navIndex: 0 }, 'back'), []);
  assert.deepEqual(menuItems({ navHistory: ['not a url', 'https://a:8080/'], navIndex: 1 }, 'back').map((e) => e.text), ['not a url']);
  assert.deepEqual(menuItems({ navHistory: ['https://a:8080/', 'x'], navIndex: 1 }, 'back').map((e) => e.text), ['a:8080/']);
});

test('the history menu stays inside the window', () => {
  const view = { width: 800, height: 600 };
  const size = { width: 200, height: 100 };
  assert.deepEqual(menuPosition({ left: 10, top: 40, bottom: 64 }, size, view), { left: 10, top: 66 });
  assert.deepEqual(menuPosition({ left: 700, top: 40, bottom: 64 }, size, view), { left: 596, top: 66 });
  assert.deepEqual(menuPosition({ left: 10, top: 550, bottom: 574 }, size, view), { left: 10, top: 448 });
});

test('only absolute http and https addresses may load into a frame', () => {
  const cases = [
    ['https://example.com/', true],
    ['http://127.0.0.1:8000/page.html', true],
    ['HTTP://EXAMPLE.COM', true],
    ['httpfoo', false],
    ['example.com', false],
    ['/index.html', false],
    ['https://', false],
    ['javascript:alert(1)', false],
    ['JavaScript:parent.location="x"', false],
    ['vermole://app/index.html', false],
    ['data:text/html,<p>x</p>', false],
    ['about:blank', false],
    ['file:///etc/hostname', false],
    ['', false],
    [null, false],
  ];
  for (const [url, want] of cases) assert.equal(isWebAddress(url), want, String(url));
});

test('frame messages: the three types with a web address; everything else means nothing', () => {
  const cases = [
    [{ type: '__vermole_open_url', url: 'https://a/' }, { kind: 'open', url: 'https://a/' }],
    [{ type: '__vermole_navigation', url: 'http://a/b' }, { kind: 'navigation', url: 'http://a/b' }],
    [{ type: '__vermole_page_title', url: 'https://a/', title: '<b>x</b>' }, { kind: 'title', url: 'https://a/', title: '<b>x</b>' }],
    [{ type: '__vermole_page_title', url: 'https://a/', title: '' }, null],
    [{ type: '__vermole_page_title', url: 'https://a/' }, null],
    [{ type: '__vermole_open_url', url: 'javascript:alert(1)' }, null],
    [{ type: '__vermole_open_url', url: 'vermole://app/index.html' }, null],
    [{ type: '__vermole_navigation', url: 'vermole://app/index.html' }, null],
    [{ type: '__vermole_open_url', url: 'relative/page.html' }, null],
    [{ type: '__vermole_open_url', url: '' }, null],
    [{ type: 'other', url: 'https://a/' }, null],
    [{ url: 'https://a/' }, null],
    ['__vermole_open_url', null],
    [null, null],
  ];
  for (const [data, want] of cases) assert.deepEqual(frameMessageAction(data), want, JSON.stringify(data));
});
