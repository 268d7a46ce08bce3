// The rules of split view and tab dragging that need no page: where a dragged tab would drop,
// how a tab's record moves between the panes' maps, and what merging the right pane back does.

/** Sideways distance the pointer must move (more than this, in px) before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;
/** Share of the left pane's width, at its right edge, where a drop splits the view. */
export const SPLIT_EDGE = 0.3;

/** True once a press has moved far enough sideways to drag; vertical movement never counts. */
export function startsDrag(pressX, x) {
  return Math.abs(x - pressX) > DRAG_THRESHOLD;
}

const inside = (rect, x, y) => Boolean(rect) && x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;

/**
 * Where a dragged tab would drop.
 * x, y: the pointer; isSplit; ownPane: the dragged tab's pane; panes: { 1: rect, 2: rect or null };
 * tabs: the own pane's tabs in row order as { key, left, right }; draggedKey.
 * Answers { type: 'split' } (the left pane's right edge, not split), { type: 'pane', pane } (the
 * other pane), { type: 'tab', key, side: 'left' | 'right' } (insert before or after that tab),
 * or null.
 */
export function dropZone({ x, y, isSplit, ownPane, panes, tabs, draggedKey }) {
  let over = null;
  if (inside(panes[1], x, y)) over = 1;
  if (isSplit && inside(panes[2], x, y)) over = 2;
  if (over === null) return null;
  if (!isSplit && over === 1) {
    const rect = panes[1];
    if (x >= rect.right - SPLIT_EDGE * (rect.right - rect.left)) return { type: 'split' };
  }
  if (over !== ownPane) return { type: 'pane', pane: over };
  const others = tabs.filter((t) => t.key !== draggedKey);
  if (others.length === 0) return null;
  const hit = others.find((t) => t.right > x);
  if (!hit) return { type: 'tab', key: others[others.length - 1].key, side: 'right' };
  return { type: 'tab', key: hit.key, side: x < (hit.left + hit.right) / 2 ? 'left' : 'right' };
}

/**
 * Moves a key's record from one pane's map to the other's. The target keeps a record it already
 * has; otherwise it gets a copy that forgets the view state (it belonged to the other editor).
 * maps: { 1: Map, 2: Map }; active: { 1: key, 2: key }.
 * Answers null when the source has no record, else { source, target, copied, sourceNext,
 * endSplit }: sourceNext is undefined when the source pane's active tab stays, else the key to
 * show there (null: the pane is empty); endSplit is null, 'close' (the right pane is empty) or
 * 'merge' (the left pane is empty, so the right one merges back).
 */
export function planTabMove({ maps, key, from, to, active, isSplit }) {
  const source = maps[from].get(key);
  if (!source) return null;
  const copied = !maps[to].has(key);
  if (copied) maps[to].set(key, { ...source, viewState: null });
  maps[from].delete(key);
  let sourceNext;
  if (active[from] === key) sourceNext = maps[from].keys().next().value ?? null;
  let endSplit = null;
  if (isSplit && maps[2].size === 0) endSplit = 'close';
  else if (isSplit && maps[1].size === 0) endSplit = 'merge';
  return { source, target: maps[to].get(key), copied, sourceNext, endSplit };
}

/**
 * Copies the right pane's records into the left map, keeping the left pane's record of a key it
 * has already. Answers { added: keys copied in order, dropped: right records not copied,
 * activate: the right pane's active key when the left pane now has it, else null }.
 */
export function planMergeBack({ left, right, rightActive }) {
  const added = [];
  const dropped = [];
  for (const [key, record] of right) {
    if (left.has(key)) {
      dropped.push(record);
    } else {
      left.set(key, { ...record, viewState: null });
      added.push(key);
    }
  }
  const activate = rightActive != null && left.has(rightActive) ? rightActive : null;
  return { added, dropped, activate };
}
