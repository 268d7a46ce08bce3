// The clipboard as the console uses it. Copying goes through the web view's clipboard API (the
// app scheme is a secure context). Reading does not: the web view's read permission stays
// denied, because a permission request cannot tell the app page from a framed web page, so
// text is read through the shell's clipboard service, which answers the app's top frame only.
import { shellCall } from '../bridge.js';

/** Puts text on the system clipboard. */
export async function writeClipboardText(text) {
  await navigator.clipboard.writeText(text);
}

/** The clipboard's text ("" when it holds none). */
export function readClipboardText() {
  return shellCall('clipboard', 'read_text');
}
