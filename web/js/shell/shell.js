// The shell's open: links of the console in the system browser. Refusals contain
// "shell.open not allowed".
import { shellCall } from '../bridge.js';

export function open(path) {
  return shellCall('shell', 'open', { path: String(path) });
}
