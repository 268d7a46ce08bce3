// The main window as the page controls it: move, size, minimise, maximise, close, and the
// window's resize and close-request notices. Sizes are logical or physical pixels as named.
import { listen, shellCall } from '../bridge.js';

const RESIZED = 'vermole://window-resized';
const CLOSE_REQUESTED = 'vermole://close-requested';

export class LogicalSize {
  constructor(width, height) { Object.assign(this, { width, height }); }
  toJSON() { return { width: this.width, height: this.height, unit: 'logical' }; }
}
export class PhysicalSize {
  constructor(width, height) { Object.assign(this, { width, height }); }
  toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  toJSON() { return { width: this.width, height: this.height, unit: 'physical' }; }
}
export class LogicalPosition {
  constructor(x, y) { Object.assign(this, { x, y }); }
  toJSON() { return { x: this.x, y: this.y, unit: 'logical' }; }
}
export class PhysicalPosition {
  constructor(x, y) { Object.assign(this, { x, y }); }
  toJSON() { return { x: this.x, y: this.y, unit: 'physical' }; }
}

const call = (op, args) => shellCall('window', op, args);

export const minimize = () => call('minimize');
export const maximize = () => call('maximize');
export const unmaximize = () => call('unmaximize');
export const isMaximized = () => call('is_maximized');
export const isMinimized = () => call('is_minimized');
export const isDecorated = () => call('is_decorated');
/** Asks the window to close: the close request reaches `onCloseRequested` listeners first. */
export const close = () => call('close');
/** Closes the window without asking. */
export const destroy = () => call('destroy');
/** Starts the system's move of the window; call it from the handler of the mouse press. */
export const startDragging = () => call('start_dragging');
export const scaleFactor = () => call('scale_factor');
export const innerSize = async () => {
  const { width, height } = await call('inner_size');
  return new PhysicalSize(width, height);
};
/** The outer top-left corner (PhysicalPosition), or null where the display never tells it (Wayland). */
export const outerPosition = async () => {
  const place = await call('outer_position');
  return place ? new PhysicalPosition(place.x, place.y) : null;
};
export const availableMonitors = () => call('available_monitors');
/** `size`: a LogicalSize or a PhysicalSize. */
export const setSize = (size) => call('set_size', size);
/** `position`: a PhysicalPosition or a LogicalPosition. */
export const setPosition = (position) => call('set_position', position);

/** Calls `handler` with the new inner size (PhysicalSize) after each resize; answers the unlisten. */
export function onResized(handler) {
  return listen(RESIZED, ({ width, height }) => handler(new PhysicalSize(width, height)));
}

/**
 * Calls `handler` with an event when the window is asked to close (its close button, the
 * window manager, `close`). Unless a handler calls `event.preventDefault()`, the window is then
 * destroyed; a handler that prevents it decides itself, usually by calling `destroy` once it is
 * done. Answers a promise of the unlisten function.
 */
export async function onCloseRequested(handler) {
  const id = await shellCall('event', 'listen', { event: CLOSE_REQUESTED });
  const stop = listen(CLOSE_REQUESTED, async () => {
    let prevented = false;
    const event = { preventDefault() { prevented = true; } };
    try {
      await handler(event);
    } finally {
      if (!prevented) await destroy();
    }
  });
  return () => {
    stop();
    return shellCall('event', 'unlisten', { event: CLOSE_REQUESTED, id });
  };
}

/** The window operations in one object, for callers that take a window. */
export function getCurrentWindow() {
  return {
    minimize, maximize, unmaximize, isMaximized, isMinimized, isDecorated, close, destroy,
    startDragging, scaleFactor, innerSize, outerPosition, availableMonitors, setSize, setPosition,
    onResized, onCloseRequested,
  };
}
