// Paths as the system joins and splits them.
import { shellCall } from '../bridge.js';

/** Joins the parts; a later absolute part starts over. */
export function join(...paths) {
  return shellCall('path', 'join', { paths });
}

/** The folder part of a path. */
export function dirname(path) {
  return shellCall('path', 'dirname', { path });
}
