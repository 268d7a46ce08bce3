// The window-state rule, as the page applies it when it restores the session (the native
// set-up step applied it once already): maximised, or else the saved inner size (logical
// pixels) and outer position (physical pixels), each only when its values pass.
import { LogicalSize, PhysicalPosition } from './window.js';

const INT32_MAX = 2 ** 31 - 1;

function coordinate(v) {
  return Number.isSafeInteger(v) && v >= -29999 && v <= INT32_MAX ? v : null;
}

function dimension(v, minimum) {
  return typeof v === 'number' && Number.isFinite(v) && v >= minimum ? v : null;
}

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/**
 * Applies `session.windowState` through `win` (the window operations of window.js). A position
 * that would put the window on no monitor is left alone. Failures are ignored.
 */
export async function applyWindowState(session, win) {
  const state = session && typeof session === 'object' && !Array.isArray(session) ? session.windowState : null;
  if (!state || typeof state !== 'object' || Array.isArray(state)) return;
  // Each operation is fire-and-forget: a failure changes nothing visible and stops nothing else.
  const attempt = async (fn) => {
    try {
      return await fn();
    } catch {
      return undefined;
    }
  };
  if (state.isMaximized === true) {
    await attempt(() => win.maximize());
    return;
  }
  const width = dimension(state.width, 400);
  const height = dimension(state.height, 300);
  if (width !== null && height !== null) await attempt(() => win.setSize(new LogicalSize(width, height)));
  const x = coordinate(state.x);
  const y = coordinate(state.y);
  if (x === null || y === null) return;
  const monitors = (await attempt(() => win.availableMonitors())) ?? [];
  if (monitors.length) {
    const scale = (await attempt(() => win.scaleFactor())) ?? 1;
    const size = width !== null && height !== null
      ? { width: Math.round(width * scale), height: Math.round(height * scale) }
      : ((await attempt(() => win.innerSize())) ?? { width: 0, height: 0 });
    if (!monitors.some((m) => overlaps({ x, y, ...size }, m))) return;
  }
  await attempt(() => win.setPosition(new PhysicalPosition(x, y)));
}
