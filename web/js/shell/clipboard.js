// The clipboard as the page uses it. Copying goes through the web view's clipboard API (the
// app scheme is a secure context); the web view refuses that write outside a key press or a
// click (a right click's copy in the console), and then the shell's clipboard service writes
// it. Reading never goes through the web view: its read permission stays denied, because a
// permission request cannot tell the app page from a framed web page, so text is read through
// the shell's clipboard service, which answers the app's top frame only.
import { shellCall } from '../bridge.js';

/** Puts text on the system clipboard. */
export async function writeClipboardText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await shellCall('clipboard', 'write_text', { text: String(text) });
  }
}

/** The clipboard's text ("" when it holds none). */
export function readClipboardText() {
  return shellCall('clipboard', 'read_text');
}
