// A blinking cursor makes the page paint twice a second for as long as the editor has the
// focus, and every paint keeps the window's frame clock ticking. As GTK's own text fields do,
// the cursor stops blinking after a while without a key or a click and stays shown; the next
// key, click or focus makes it blink again. The quiet time starts with the first of those.

export const BLINK_TIMEOUT_MS = 10000;

/**
 * Rests the cursor of a Monaco `editor` after `timeoutMs` without activity. Only the editor's
 * default blinking is rested: a cursor style set by anyone else is left as it is.
 * `schedule`/`cancel` are setTimeout/clearTimeout.
 */
export function restCursorBlinking(editor, { schedule = setTimeout, cancel = clearTimeout, timeoutMs = BLINK_TIMEOUT_MS } = {}) {
  let timer = null;
  let rested = false;
  const style = () => editor.getRawOptions().cursorBlinking ?? 'blink';
  const rest = () => {
    timer = null;
    if (style() !== 'blink') return;
    rested = true;
    editor.updateOptions({ cursorBlinking: 'solid' });
  };
  const wake = () => {
    if (rested) {
      rested = false;
      if (style() === 'solid') editor.updateOptions({ cursorBlinking: 'blink' });
    }
    if (timer !== null) cancel(timer);
    timer = schedule(rest, timeoutMs);
  };
  const subscriptions = [
    editor.onKeyDown(wake),
    editor.onMouseDown(wake),
    editor.onDidFocusEditorText(wake),
  ];
  return {
    get rested() { return rested; },
    dispose() {
      if (timer !== null) cancel(timer);
      timer = null;
      for (const s of subscriptions) s?.dispose?.();
    },
  };
}
