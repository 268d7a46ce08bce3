// The app shell's rules without the page: zoom limits, the resizers' arithmetic, the global
// key table and the shortcuts sheet.

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.0;
export const ZOOM_STEP = 0.1;
export const ZOOM_ENTRIES = [80, 90, 100, 110, 120, 130, 140, 150];
export const ZOOM_KEY = 'appZoom';

/** A zoom factor brought within its limits; steps of 0.1 stay exact to the hundredth. */
export function clampZoom(factor) {
  const value = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(factor)));
  return Math.round(value * 100) / 100;
}

/** The stored zoom factor, or null when the stored text is no number from 0.5 to 2.0. */
export function storedZoom(text) {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value < ZOOM_MIN || value > ZOOM_MAX) return null;
  return value;
}

/** The zoom factor shown as a rounded percentage, "110%". */
export function zoomText(factor) {
  return `${Math.round(factor * 100)}%`;
}

// ---- Resizers

export const ACTIVITY_BAR_WIDTH = 48;
export const SIDEBAR_COLLAPSE_BELOW = 80;
export const SIDEBAR_MIN = 170;
export const SIDEBAR_DEFAULT = 240;
export const SIDEBAR_MAX = 500;
export const PANEL_MIN = 100;
export const PANEL_MAX = 500;
export const PANEL_DEFAULT = 200;
export const AI_MIN = 250;
export const AI_DEFAULT = 320;
export const AI_MAX = 500;
export const SPLIT_MIN = 100;

/**
 * The sidebar at pointer x: `{ collapse: true }` below 80 px past the activity bar, else
 * `{ collapse: false, width }` with the width clamped to 170 to 500 px.
 */
export function sidebarResize(clientX) {
  const measure = clientX - ACTIVITY_BAR_WIDTH;
  if (measure < SIDEBAR_COLLAPSE_BELOW) return { collapse: true };
  return { collapse: false, width: Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, measure)) };
}

/** The terminal panel's height for pointer y, or null outside 100 to 500 px. */
export function terminalResize(clientY, editorWrapperBottom) {
  const height = editorWrapperBottom - clientY;
  return height >= PANEL_MIN && height <= PANEL_MAX ? height : null;
}

/** The AI sidebar's width for pointer x, or null outside 250 to 500 px. */
export function aiResize(clientX, mainContainerRight) {
  const width = mainContainerRight - clientX;
  return width >= AI_MIN && width <= AI_MAX ? width : null;
}

// The editor column's least width: the side panels give way before it falls below.
export const EDITOR_MIN_WIDTH = 240;

/**
 * The widths of the shown side panels beside an editor column of at least `editorMin` px, in
 * `room` px (the main row without the activity bar and the resizers). `panels` come in the
 * order they give way, each { key, want, min }: each gives way down to its least width in turn;
 * when even the least widths leave the editor too little, panels close in the same order and
 * the rest are fitted again.
 * Answers { key: width in px, or null for a panel to close }.
 */
export function fitSidePanels(room, panels, editorMin = EDITOR_MIN_WIDTH) {
  const widths = {};
  let over = -Math.max(0, room - editorMin);
  for (const { key, want, min } of panels) {
    widths[key] = Math.max(min, want);
    over += widths[key];
  }
  for (const { key, min } of panels) {
    if (over <= 0) break;
    const cut = Math.min(over, widths[key] - min);
    widths[key] -= cut;
    over -= cut;
  }
  if (over <= 0) return widths;
  // Closing the first in order makes room; the others are fitted again without it.
  const [first, ...rest] = panels;
  return { [first.key]: null, ...fitSidePanels(room, rest, editorMin) };
}

/**
 * The terminal panel's height within an editor wrapper `wrapperHeight` px high: what is wanted,
 * at most what leaves the editor area its 100 px and the resizer its line, never below zero.
 */
export function fitPanelHeight(wrapperHeight, want, editorAreaMin = 100, resizer = 1) {
  return Math.max(0, Math.min(want, wrapperHeight - editorAreaMin - resizer));
}

/**
 * The split for pointer x: pane 1's width and the right side's (the rest minus the 1 px
 * line), or null when either pane would fall below its minimum.
 */
export function splitResize(clientX, wrapperLeft, wrapperWidth) {
  const left = clientX - wrapperLeft;
  if (left < SPLIT_MIN || left > wrapperWidth - SPLIT_MIN - 1) return null;
  return { left, right: wrapperWidth - left - 1 };
}

// ---- Global keys

/**
 * The page's action for a key press, or null. Ctrl is the modifier everywhere; Command too
 * for the settings on macOS. "+" zooms in with or without Shift, since most keyboards need
 * Shift to type it.
 */
export function globalKeyAction(event, { mac = false } = {}) {
  const { key, ctrlKey, shiftKey, metaKey } = event;
  if (key === ',' && (ctrlKey || (mac && metaKey))) return 'settings';
  if (!ctrlKey) return null;
  if (key === 'Enter') return 'run';
  if (shiftKey) {
    if (key === 'E') return 'explorer';
    if (key === 'F') return 'search';
    if (key === 'X') return 'exercises';
    if (key === '+') return 'zoomIn';
    return null;
  }
  switch (key) {
    case 'b': return 'toggleSidebar';
    case 'j': return 'togglePanel';
    case 'i': return 'toggleAi';
    case '+': case ';': case '=': return 'zoomIn';
    case '-': return 'zoomOut';
    case '0': return 'zoomReset';
    default: return null;
  }
}

// ---- Shortcuts sheet

// Keys as "M+S": every part but the last is a modifier (M the command key, A Alt, S Shift),
// the last the key itself.
export const SHORTCUT_SECTIONS = [
  ['ファイル・パネル', [
    ['ファイルを保存', 'M+S'], ['コードを実行', 'M+Enter'], ['サイドバーの表示切り替え', 'M+B'],
    ['ターミナルの表示切り替え', 'M+J'], ['AIアシスタントの表示切り替え', 'M+I'], ['設定を開く', 'M+,'],
  ]],
  ['エディタ', [
    ['元に戻す', 'M+Z'], ['やり直し', 'M+S+Z'], ['同じ単語を選択', 'M+D'], ['コメント切り替え', 'M+/'],
    ['行を上下に移動', 'A+↑ ↓'], ['行を削除', 'M+S+K'],
  ]],
  ['ターミナル', [
    ['実行中断 / コピー', 'M+C'], ['貼り付け', 'M+V'], ['カーソルより左を削除', 'M+U'],
    ['カーソルより右を削除', 'M+K'], ['行頭に移動', 'M+A'], ['行末に移動', 'M+E'],
    ['直前の単語を削除', 'M+W'], ['画面クリア', 'M+L'], ['補完', 'Tab'],
  ]],
  ['表示', [['ズームイン', 'M+S+='], ['ズームアウト', 'M+-'], ['ズームリセット', 'M+0']]],
];

const MODIFIER_NAMES = {
  pc: { M: 'Ctrl', A: 'Alt', S: 'Shift' },
  mac: { M: '⌘', A: '⌥', S: '⇧' },
};

/** The boxes of one combination: "M+S+=" is ["Ctrl", "Shift", "="] (["⌘", "⇧", "="] on macOS). */
export function shortcutKeys(combo, { mac = false } = {}) {
  const names = MODIFIER_NAMES[mac ? 'mac' : 'pc'];
  const parts = combo.split('+');
  return parts.map((part, i) => (i < parts.length - 1 ? names[part] ?? part : part));
}
