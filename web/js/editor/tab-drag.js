// Dragging tabs with the mouse: reordering a row, moving a tab to the other pane, and splitting
// the view by dropping a tab on the left pane's right edge. However a drag ends (release,
// cancel, the window losing the focus, the pointer leaving the page), everything it changed is
// put back, so no frame is left deaf to the pointer.
import * as store from '../store.js';
import { declareSteps } from '../steps.js';
import { tabElement, updateActivePane } from './editor.js';
import { moveTabToPane, toggleSplitEditor } from './split-view.js';
import { dropZone, startsDrag } from './split-rules.js';

// The session, above the editor, keeps the tab order.
const up = declareSteps({ saveSession: null });

const GHOST_DX = 50;
const GHOST_DY = 15;
const CLICK_GUARD_MS = 10;
const INDICATIONS = ['drag-over-left', 'drag-over-right', 'drop-target', 'split-drop-right'];

let press = null; // { tab, key, pane, x }
let dragging = false;
let justDragged = false;
let ghost = null;
let zone = null;
const mutedFrames = new Map(); // frame -> its own inline pointer-events
let installed = false;

/** True while a tab drag is ending, so the click that follows the release does not switch tabs. */
export function wasJustDragged() {
  return justDragged;
}

const el = (id) => document.getElementById(id);

function rowTabs(pane) {
  const row = document.querySelector(`.tabs-container[data-pane="${pane}"]`);
  return row ? [...row.children].filter((t) => t.classList.contains('tab')) : [];
}

function clearIndications() {
  for (const name of INDICATIONS) {
    for (const node of document.querySelectorAll(`.${name}`)) node.classList.remove(name);
  }
}

// The browser viewers' frames would swallow the pointer while it passes over them.
function muteFrames() {
  for (const frame of document.querySelectorAll('iframe')) {
    if (!mutedFrames.has(frame)) mutedFrames.set(frame, frame.style.pointerEvents);
    frame.style.pointerEvents = 'none';
  }
}

function unmuteFrames() {
  for (const [frame, before] of mutedFrames) frame.style.pointerEvents = before;
  mutedFrames.clear();
}

function placeGhost(x, y) {
  if (!ghost) return;
  ghost.style.left = `${x - GHOST_DX}px`;
  ghost.style.top = `${y - GHOST_DY}px`;
}

function beginDrag(x, y) {
  dragging = true;
  press.tab.classList.add('dragging');
  muteFrames();
  ghost = press.tab.cloneNode(true);
  ghost.classList.remove('dragging', 'active');
  ghost.classList.add('drag-ghost');
  Object.assign(ghost.style, { position: 'fixed', zIndex: '10000', pointerEvents: 'none' });
  placeGhost(x, y);
  document.body.append(ghost);
}

function rectOf(node) {
  if (!node) return null;
  const r = node.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
}

function indicate(x, y) {
  clearIndications();
  zone = dropZone({
    x,
    y,
    isSplit: store.isSplit,
    ownPane: press.pane,
    panes: { 1: rectOf(el('editor-pane-1')), 2: store.isSplit ? rectOf(el('editor-pane-2')) : null },
    tabs: rowTabs(press.pane).map((tab) => ({ key: tab.dataset.path, ...rectOf(tab) })),
    draggedKey: press.key,
  });
  if (!zone) return;
  if (zone.type === 'split') el('editor-pane-1')?.classList.add('split-drop-right');
  else if (zone.type === 'pane') el(`editor-pane-${zone.pane}`)?.classList.add('drop-target');
  else tabElement(zone.key, press.pane)?.classList.add(zone.side === 'left' ? 'drag-over-left' : 'drag-over-right');
}

function drop({ key, pane, tab }, where) {
  if (!where) return;
  if (where.type === 'split') {
    if (rowTabs(1).length <= 1) return;
    toggleSplitEditor(false);
    moveTabToPane(key, 1, 2);
    store.setActiveEditor(2);
    updateActivePane();
    store.editor2?.focus();
  } else if (where.type === 'pane') {
    moveTabToPane(key, pane, where.pane);
  } else if (where.key !== key) {
    const target = tabElement(where.key, pane);
    if (!target || !tab.isConnected) return;
    // Only the elements move: the session keeps the row's order, the maps their own.
    if (where.side === 'left') target.before(tab);
    else target.after(tab);
    up.saveSession();
  }
}

/** Ends a press or drag, dropping the tab only when `release` is set. */
function endDrag(release) {
  if (!press) return;
  const ended = press;
  const where = dragging && release ? zone : null;
  const wasDragging = dragging;
  press = null;
  dragging = false;
  zone = null;
  ended.tab.classList.remove('dragging');
  ghost?.remove();
  ghost = null;
  unmuteFrames();
  clearIndications();
  if (wasDragging) {
    justDragged = true;
    setTimeout(() => { justDragged = false; }, CLICK_GUARD_MS);
  }
  try {
    drop(ended, where);
  } catch (e) {
    console.warn('Failed to drop the tab:', e);
  }
}

function onPress(event) {
  if (event.button !== 0) return;
  const tab = event.target.closest?.('.tabs-container .tab');
  if (!tab || event.target.closest('.close-btn')) return;
  // No text selection and no native drag of the tab's image.
  event.preventDefault();
  endDrag(false);
  press = { tab, key: tab.dataset.path, pane: tab.dataset.pane === '2' ? 2 : 1, x: event.clientX };
}

function onMove(event) {
  if (!press) return;
  // The button came up where the page could not see it.
  if ((event.buttons & 1) === 0) {
    endDrag(false);
    return;
  }
  if (!dragging) {
    if (!startsDrag(press.x, event.clientX)) return;
    beginDrag(event.clientX, event.clientY);
  }
  placeGhost(event.clientX, event.clientY);
  indicate(event.clientX, event.clientY);
}

/** Installs tab dragging (once; the tab rows' wheel scrolling is the editor's own). */
export function initTabDrag() {
  if (installed) return;
  installed = true;
  document.addEventListener('mousedown', onPress);
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', (event) => {
    if (event.button === 0) endDrag(true);
  });
  document.addEventListener('pointercancel', () => endDrag(false));
  window.addEventListener('blur', () => endDrag(false));
  document.documentElement.addEventListener('mouseleave', () => endDrag(false));
  document.addEventListener('mouseout', (event) => {
    if (!event.relatedTarget) endDrag(false);
  });
  document.addEventListener('dragstart', (event) => {
    if (event.target?.closest?.('.tabs-container .tab')) event.preventDefault();
  });
}
