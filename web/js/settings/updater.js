// The update check with the page's real parts: the confirm dialog, local storage, the opener
// and, for the restart, the window's close sequence followed by the relaunch.
import { invoke } from '../bridge.js';
import { DOWNLOAD_URL } from '../build-settings.js';
import { showConfirmModal } from '../core/modals.js';
import * as shellUpdater from '../shell/updater.js';
import { openUrl } from '../shell/opener.js';
import { runUpdateCheck } from './update-flow.js';

let restartHook = null;

/** The restart after an update (set by the app shell: the close sequence, then the relaunch). */
export function setUpdateRestart(fn) {
  restartHook = fn;
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Checks for a newer version; `silent` (the start-up check) keeps quiet unless there is one.
 * `whenFree` settles once nothing covers the page's dialogs; the offer waits for it.
 */
export async function checkForUpdates(silent = true, { whenFree } = {}) {
  await runUpdateCheck(silent, {
    whenFree,
    updater: shellUpdater,
    isPortable: () => invoke('is_portable'),
    confirm: (options) => showConfirmModal(options, document),
    openDownloadPage: () => openUrl(DOWNLOAD_URL),
    restart: () => {
      if (!restartHook) throw new Error('the restart is not wired');
      return restartHook();
    },
    storage: storage(),
    log: console,
    doc: document,
  });
}
