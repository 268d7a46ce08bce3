// Closing the main window: the order of the steps, apart from the page.

export const CLOSE_SAVE_LIMIT_MS = 5000;

// Waits for `promise` whatever its outcome, but not longer than `ms`.
function within(promise, ms, schedule) {
  let timer;
  return Promise.race([
    Promise.resolve(promise).catch(() => {}),
    new Promise((resolve) => { timer = schedule.set(resolve, ms); }),
  ]).finally(() => schedule.clear(timer));
}

// The browser's timer functions must be called on the window itself, never as methods.
const TIMERS = { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id) };

/**
 * The handler of the close request. `steps`: flushAutoSaves(), hasModifiedText(),
 * confirmDiscard() (true to close), flushActivityLog(), saveSession(), destroy(); `schedule`:
 * { set, clear } as setTimeout and clearTimeout. The handler prevents the default close,
 * asks before unsaved edits are lost, saves the session for at most 5 s and destroys the
 * window; a request while one is handled adds nothing, and a refused or failed close lets
 * the next one start afresh.
 */
export function closeRequestHandler(steps, { schedule = TIMERS, log = console } = {}) {
  let closing = false;
  return async function handleCloseRequest(event) {
    event?.preventDefault?.();
    if (closing) return;
    closing = true;
    try {
      // Edits that auto-save would write in a moment are written now, not asked about.
      await within(steps.flushAutoSaves(), CLOSE_SAVE_LIMIT_MS, schedule);
      if (steps.hasModifiedText() && !(await steps.confirmDiscard())) {
        closing = false;
        return;
      }
      try {
        Promise.resolve(steps.flushActivityLog()).catch((e) => log.warn('Failed to flush the activity log:', e));
      } catch (e) {
        log.warn('Failed to flush the activity log:', e);
      }
      await within(steps.saveSession(), CLOSE_SAVE_LIMIT_MS, schedule);
      // Still closing: the window goes a moment after this answer, and a request in between
      // must not ask again.
      await steps.destroy();
    } catch (e) {
      log.warn('Failed to close the window:', e);
      closing = false;
    }
  };
}
