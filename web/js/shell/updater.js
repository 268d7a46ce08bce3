// The signed self-update: the manifest check and the verified download that replaces the
// executable. The download's notices arrive as events carrying the call's own id, so two
// downloads never see each other's progress.
import { listen, shellCall } from '../bridge.js';

const PROGRESS = 'vermole://update-progress';
let nextId = 1;

/** Answers the newer version's UpdateInfo, or null when the running one is the newest. */
export function check(options = {}) {
  return shellCall('updater', 'check', options);
}

/** Downloads, verifies and installs the update the last check found; `onEvent` gets
 * { event: 'Started' | 'Progress' | 'Finished', data }. */
export async function downloadAndInstall(onEvent = () => {}) {
  const id = nextId++;
  const unlisten = listen(PROGRESS, (payload) => {
    if (payload?.id === id) onEvent({ event: payload.event, data: payload.data ?? {} });
  });
  try {
    return await shellCall('updater', 'download_and_install', { id });
  } finally {
    unlisten();
  }
}
