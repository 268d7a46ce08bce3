// Addresses opened with the system: http, https, mailto and tel only; any other is refused
// with a text containing "opener.open not allowed".
import { shellCall } from '../bridge.js';

export function openUrl(url) {
  return shellCall('opener', 'open_url', { url: String(url) });
}
