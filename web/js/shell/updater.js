// The signed self-update. This build offers no updates: both calls are refused.
import { shellCall } from '../bridge.js';

export function check(options = {}) {
  return shellCall('updater', 'check', options);
}

export function downloadAndInstall(options = {}) {
  return shellCall('updater', 'download_and_install', options);
}
