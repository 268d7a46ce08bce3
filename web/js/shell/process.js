// The app's own process.
import { shellCall } from '../bridge.js';

/** Starts the app anew (the same executable and arguments) and ends this one. */
export function relaunch() {
  return shellCall('process', 'restart');
}
