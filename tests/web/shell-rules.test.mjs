// The app shell's rules without the page: the resizers' arithmetic, the side panels fitted beside
// the editor, the zoom limits and the stored zoom, the global key table and the shortcut keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  aiResize, clampZoom, fitPanelHeight, fitSidePanels, globalKeyAction, shortcutKeys, sidebarResize, splitResize, storedZoom,
  terminalResize, zoomText,
} from '../../web/js/app/shell-rules.js';

test('the sidebar collapses below 80 px past the activity bar and is clamped to 170..500 otherwise', () => {
  const cases = [
    [60, { collapse: true }], // 12 px past the 48 px activity bar
    [127, { collapse: true }],
    [128, { collapse: false, width: 170 }], // 80 px: open again, at its minimum
    [300, { collapse: false, width: 252 }],
    [348, { collapse: false, width: 300 }],
    [548, { collapse: false, width: 500 }],
    [900, { collapse: false, width: 500 }],
    [0, { collapse: true }],
  ];
  for (const [x, expected] of cases) assert.deepEqual(sidebarResize(x), expected, `x ${x}`);
});

test('the terminal, AI sidebar and split sizes apply inside their ranges and are ignored outside', () => {
  const cases = [
    ['terminal 200 below the editors bottom', terminalResize(500, 700), 200],
    ['terminal at 100', terminalResize(600, 700), 100],
    ['terminal at 500', terminalResize(200, 700), 500],
    ['terminal 99 ignored', terminalResize(601, 700), null],
    ['terminal 501 ignored', terminalResize(199, 700), null],
    ['ai 300', aiResize(900, 1200), 300],
    ['ai at 250 and 500', [aiResize(950, 1200), aiResize(700, 1200)], [250, 500]],
    ['ai 249 and 501 ignored', [aiResize(951, 1200), aiResize(699, 1200)], [null, null]],
    ['split 300 of 800', splitResize(350, 50, 800), { left: 300, right: 499 }],
    ['split at its left limit', splitResize(150, 50, 800), { left: 100, right: 699 }],
    ['split at its right limit', splitResize(749, 50, 800), { left: 699, right: 100 }],
    ['split 99 ignored', splitResize(149, 50, 800), null],
    ['split beyond the right limit ignored', splitResize(750, 50, 800), null],
  ];
  for (const [what, actual, expected] of cases) assert.deepEqual(actual, expected, what);
});

test('zoom is clamped to 0.5..2.0 and ten steps from 100 % stop exactly at 200 %', () => {
  assert.deepEqual([0.1, 0.5, 1.25, 2, 7].map(clampZoom), [0.5, 0.5, 1.25, 2, 2]);
  let z = 1;
  for (let i = 0; i < 12; i += 1) z = clampZoom(z + 0.1);
  assert.equal(z, 2);
  assert.equal(zoomText(z), '200%');
  let down = 1;
  for (let i = 0; i < 3; i += 1) down = clampZoom(down - 0.1);
  assert.equal(down, 0.7, 'no floating-point drift in the stored text');
  assert.equal(zoomText(1.1), '110%');
});

test('a stored zoom is taken only as a number from 0.5 to 2.0', () => {
  const cases = [
    ['1.1', 1.1], ['0.5', 0.5], ['2', 2], ['abc', null], ['3', null], ['0.4', null],
    ['', null], ['  ', null], [null, null], ['1.1abc', null], ['NaN', null], ['Infinity', null],
  ];
  for (const [text, expected] of cases) assert.equal(storedZoom(text), expected, JSON.stringify(text));
});

test('the global key table, with and without Shift', () => {
  const key = (k, mods = {}) => globalKeyAction({ key: k, ctrlKey: true, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [key('Enter'), 'run'],
    [key('E', { shiftKey: true }), 'explorer'],
    [key('F', { shiftKey: true }), 'search'],
    [key('X', { shiftKey: true }), 'exercises'],
    [key('e'), null],
    [key('b'), 'toggleSidebar'],
    [key('B', { shiftKey: true }), null],
    [key('j'), 'togglePanel'],
    [key('i'), 'toggleAi'],
    [key('I', { shiftKey: true }), null],
    [key('='), 'zoomIn'],
    [key(';'), 'zoomIn'],
    [key('+'), 'zoomIn'],
    [key('+', { shiftKey: true }), 'zoomIn'], // "+" typed with Shift on US and JIS keyboards
    [key('=', { shiftKey: true }), null],
    [key(';', { shiftKey: true }), null],
    [key('-'), 'zoomOut'],
    [key('-', { shiftKey: true }), null],
    [key('0'), 'zoomReset'],
    [key(','), 'settings'],
    [key('s'), null],
    [globalKeyAction({ key: 'b', ctrlKey: false }), null],
    [globalKeyAction({ key: ',', metaKey: true }, { mac: true }), 'settings'],
    [globalKeyAction({ key: ',', metaKey: true }), null],
    [globalKeyAction({ key: 'b', metaKey: true }, { mac: true }), null],
  ];
  cases.forEach(([actual, expected], i) => assert.equal(actual, expected, `case ${i}`));
});

test('a combination splits into its boxes; the last part is the key, the others modifiers', () => {
  assert.deepEqual(shortcutKeys('M+S'), ['Ctrl', 'S']);
  assert.deepEqual(shortcutKeys('M+S+='), ['Ctrl', 'Shift', '=']);
  assert.deepEqual(shortcutKeys('M+S+Z', { mac: true }), ['⌘', '⇧', 'Z']);
  assert.deepEqual(shortcutKeys('A+↑ ↓', { mac: true }), ['⌥', '↑ ↓']);
  assert.deepEqual(shortcutKeys('M+-'), ['Ctrl', '-']);
  assert.deepEqual(shortcutKeys('Tab'), ['Tab']);
});

test('the side panels give way to an editor of 240 px: the first in order, then the next, then they close', () => {
  const ai = (want) => ({ key: 'ai', want, min: 250 });
  const side = (want) => ({ key: 'sidebar', want, min: 170 });
  // room: the main row without the activity bar and the resizers (800 px window: 750).
  const cases = [
    ['both fit as chosen', 1450, [ai(500), side(500)], { ai: 500, sidebar: 500 }],
    ['exactly 240 px left', 990, [ai(250), side(500)], { ai: 250, sidebar: 500 }],
    ['the first gives way only as far as needed', 750, [ai(320), side(240)], { ai: 270, sidebar: 240 }],
    ['the first to its least, then the second', 750, [ai(500), side(500)], { ai: 250, sidebar: 260 }],
    ['order decides: the sidebar first', 750, [side(500), ai(500)], { sidebar: 170, ai: 340 }],
    ['both at their least, exactly', 660, [ai(500), side(500)], { ai: 250, sidebar: 170 }],
    ['one px short of both minimums: the first closes', 659, [ai(500), side(500)], { ai: null, sidebar: 419 }],
    ['too little for either', 400, [ai(320), side(240)], { ai: null, sidebar: null }],
    ['one panel shown', 750, [side(500)], { sidebar: 500 }],
    ['a chosen width under the least is taken at the least', 1450, [ai(100)], { ai: 250 }],
    ['nothing shown', 300, [], {}],
  ];
  for (const [name, room, panels, want] of cases) assert.deepEqual(fitSidePanels(room, panels), want, name);
});

test("the terminal keeps the editor area's 100 px and the resizer's line", () => {
  const cases = [
    [548, 200, 200], [548, 500, 447], [601, 500, 500], [150, 200, 49], [50, 200, 0],
  ];
  for (const [wrapper, want, height] of cases) assert.equal(fitPanelHeight(wrapper, want), height, `${wrapper} / ${want}`);
});
