// The session record's rules that need no editor: view states as the file keeps them, the
// panel layout as measured and as it may be restored.

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const numberOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const positiveIntOr = (v, fallback) => (Number.isInteger(v) && v >= 1 ? v : fallback);

/**
 * A text tab's view state as the session keeps it: the cursor state as the editor gave it and
 * the three scroll members with their defaults; anything else is dropped. Null when there is
 * no cursor state to give back.
 */
export function normalViewState(state) {
  if (!isObject(state)) return null;
  const { cursorState } = state;
  if (!(Array.isArray(cursorState) || isObject(cursorState))) return null;
  const view = isObject(state.viewState) ? state.viewState : {};
  const first = isObject(view.firstPosition) ? view.firstPosition : {};
  return {
    cursorState,
    viewState: {
      scrollLeft: numberOr(view.scrollLeft, 0),
      firstPosition: { lineNumber: positiveIntOr(first.lineNumber, 1), column: positiveIntOr(first.column, 1) },
      firstPositionDeltaTop: numberOr(view.firstPositionDeltaTop, 0),
    },
  };
}

// Each region of the layout: its element, the side that is measured, the record's keys and the
// sizes a restore accepts (the resizers' range).
export const LAYOUT_REGIONS = [
  { id: 'sidebar', side: 'width', sizeKey: 'sidebarWidth', flagKey: 'sidebarCollapsed', min: 170, max: 500 },
  { id: 'ai-sidebar', side: 'width', sizeKey: 'aiSidebarWidth', flagKey: 'aiSidebarHidden', min: 250, max: 500 },
  { id: 'panel', side: 'height', sizeKey: 'panelHeight', flagKey: 'panelCollapsed', min: 100, max: 500 },
];

/**
 * The layout member of the record, keys in the file's order. A region's size is its inline
 * size, else its rendered size in px; a collapsed region without an inline size has none, since
 * its hidden box would reopen it at zero.
 */
export function collectLayout(doc) {
  const layout = {};
  for (const { id, side, sizeKey, flagKey } of LAYOUT_REGIONS) {
    const region = doc.getElementById(id);
    const collapsed = Boolean(region?.classList.contains('collapsed'));
    let size = null;
    if (region) {
      const inline = region.style[side];
      if (inline) size = inline;
      else if (!collapsed) size = `${region.getBoundingClientRect()[side]}px`;
    }
    layout[sizeKey] = size;
    layout[flagKey] = collapsed;
  }
  return layout;
}

const PX = /^(\d+(?:\.\d+)?)px$/;

/** What of a saved layout a restore applies: px sizes within each region's range, and the flags. */
export function restorableLayout(layout) {
  const out = {};
  for (const { sizeKey, flagKey, min, max } of LAYOUT_REGIONS) {
    const m = typeof layout?.[sizeKey] === 'string' ? PX.exec(layout[sizeKey].trim()) : null;
    const px = m ? Number(m[1]) : NaN;
    out[sizeKey] = px >= min && px <= max ? `${m[1]}px` : null;
    out[flagKey] = layout?.[flagKey] === true;
  }
  return out;
}
