// The scripts the shell adds to the app's page (alert and confirm, the two link listeners, the
// loading screen's end), run against a small stand-in for the page's window and document.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const injectDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/js/shell/inject');

function element(tagName, props = {}, parent = null) {
  return { tagName, parentElement: parent, ...props };
}

/** A page with the named scripts run in it; `replies` decides what the shell answers. */
function page(files, reply = () => ({ ok: null })) {
  const posted = [];
  const listeners = { window: {}, body: {} };
  const on = (bag) => (type, fn) => { (bag[type] ??= []).push(fn); };
  const body = { addEventListener: on(listeners.body) };
  const win = {
    __VERMOLE_IPC__: { token: 'tok' },
    webkit: { messageHandlers: { vermole: { postMessage: async (raw) => {
      const message = JSON.parse(raw);
      posted.push(message);
      return JSON.stringify(reply(message));
    } } } },
    document: { body, title: 'VERMOLE Editor', addEventListener() {} },
    addEventListener: on(listeners.window),
    URL,
  };
  win.window = win;
  const context = vm.createContext(win);
  for (const f of files) vm.runInContext(fs.readFileSync(path.join(injectDir, f), 'utf8'), context);
  // One click travels from the body to the window, as it bubbles in the page.
  const click = (target, init = {}) => {
    const event = {
      target, button: 0, ctrlKey: false, shiftKey: false, metaKey: false, altKey: false, defaultPrevented: false,
      preventDefault() { this.defaultPrevented = true; },
      composedPath() { const p = []; for (let el = target; el; el = el.parentElement) p.push(el); return p; },
      ...init,
    };
    for (const fn of listeners.body.click ?? []) fn(event);
    for (const fn of listeners.window.click ?? []) fn(event);
    return event;
  };
  return { win, posted, click };
}

const link = (href, target = '') => element('A', { href, target });

test('a click on a link reaches the system once, through the right service', () => {
  const cases = [
    { name: 'target _blank https', a: link('https://example.test/', '_blank'), init: {}, calls: [['shell', 'open', 'https://example.test/']] },
    { name: 'target _blank mailto', a: link('mailto:a@example.test', '_blank'), init: {}, calls: [['shell', 'open', 'mailto:a@example.test']] },
    { name: 'plain link', a: link('https://example.test/'), init: {}, calls: [] },
    { name: 'Ctrl on a plain link', a: link('http://example.test/'), init: { ctrlKey: true }, calls: [['opener', 'open_url', 'http://example.test/']] },
    { name: 'Shift on a plain tel link', a: link('tel:123'), init: { shiftKey: true }, calls: [['opener', 'open_url', 'tel:123']] },
    { name: 'Ctrl with Alt', a: link('http://example.test/'), init: { ctrlKey: true, altKey: true }, calls: [] },
    { name: 'Ctrl with the middle button', a: link('http://example.test/'), init: { ctrlKey: true, button: 1 }, calls: [] },
    { name: 'Ctrl with Meta', a: link('http://example.test/'), init: { ctrlKey: true, metaKey: true }, calls: [] },
    { name: 'file address', a: link('file:///etc/passwd', '_blank'), init: {}, calls: [] },
    { name: 'javascript address with Ctrl', a: link('javascript:void(0)'), init: { ctrlKey: true }, calls: [] },
    { name: 'empty address', a: link('', '_blank'), init: {}, calls: [] },
    { name: 'already handled', a: link('http://example.test/'), init: { ctrlKey: true, defaultPrevented: true }, calls: [] },
  ];
  for (const c of cases) {
    const p = page(['shell-open.js', 'opener.js']);
    const inner = element('SPAN', {}, c.a);
    const event = p.click(inner, c.init);
    assert.deepEqual(p.posted.map((m) => [m.service, m.op, m.args.path ?? m.args.url]), c.calls, c.name);
    assert.ok(p.posted.every((m) => m.token === 'tok'), c.name);
    if (c.calls.length) assert.equal(event.defaultPrevented, true, c.name);
  }
});

test('a click outside any link is left alone', () => {
  const p = page(['shell-open.js', 'opener.js']);
  const event = p.click(element('DIV', {}, element('BODY')), { ctrlKey: true });
  assert.equal(event.defaultPrevented, false);
  assert.deepEqual(p.posted, []);
});

test('alert does not wait and confirm answers through a promise', async () => {
  const answers = [true, false];
  const p = page(['dialogs.js'], (m) => (m.args.buttons === 'OkCancel' ? { ok: answers.shift() } : { ok: true }));
  assert.equal(p.win.alert('hello'), undefined);
  assert.equal(await p.win.confirm('sure?'), true);
  assert.equal(await p.win.confirm(), false);
  assert.deepEqual(p.posted.map((m) => [m.service, m.op, m.args.message, m.args.buttons, m.args.title]), [
    ['dialog', 'message', 'hello', 'Ok', 'VERMOLE Editor'],
    ['dialog', 'message', 'sure?', 'OkCancel', 'VERMOLE Editor'],
    ['dialog', 'message', '', 'OkCancel', 'VERMOLE Editor'],
  ]);
});

test('a refused question answers confirm with false', async () => {
  const p = page(['dialogs.js'], () => ({ err: 'dialog.message not allowed' }));
  assert.equal(await p.win.confirm('x'), false);
});

test('the window hears once that the loading screen goes, and at once when there is none', () => {
  const run = (screen) => {
    const posted = [];
    const observers = [];
    let ready = null;
    const context = vm.createContext({
      window: { __VERMOLE_IPC__: { token: 'tok-1' }, webkit: { messageHandlers: { vermoleLoadingDone: { postMessage: (m) => posted.push(m) } } } },
      document: { addEventListener: (type, fn) => { if (type === 'DOMContentLoaded') ready = fn; }, getElementById: () => screen },
      MutationObserver: class {
        constructor(fn) { this.fn = fn; this.on = false; observers.push(this); }
        observe() { this.on = true; }
        disconnect() { this.on = false; }
      },
    });
    vm.runInContext(fs.readFileSync(path.join(injectDir, 'loading-done.js'), 'utf8'), context);
    const mutate = () => observers.filter((o) => o.on).forEach((o) => o.fn());
    return { posted, ready: () => ready(), mutate };
  };
  const classes = new Set();
  const screen = { isConnected: true, parentNode: {}, classList: { contains: (c) => classes.has(c) } };
  const page = run(screen);
  assert.equal(page.posted.length, 0, 'nothing before the document is parsed');
  page.ready();
  classes.add('other');
  page.mutate();
  assert.equal(page.posted.length, 0, 'another class is not the fade');
  classes.add('hidden');
  page.mutate();
  page.mutate();
  assert.deepEqual(page.posted, ['tok-1'], 'once, with the bridge token');

  const taken = { isConnected: true, parentNode: {}, classList: { contains: () => false } };
  const removed = run(taken);
  removed.ready();
  taken.isConnected = false;
  removed.mutate();
  assert.equal(removed.posted.length, 1, 'the element taken away without a fade');

  const bare = run(null);
  bare.ready();
  assert.equal(bare.posted.length, 1, 'no loading screen: the window stops painting its own at once');
});
