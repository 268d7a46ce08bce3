// The main web view.
import { shellCall } from '../bridge.js';

/** Zooms the whole page by `factor` (1 is 100 %). */
export function setZoom(factor) {
  return shellCall('webview', 'set_webview_zoom', { value: factor });
}
