// The shared folder and co-editing on the page's real parts. Co-editing (and Yjs with it) loads
// when the first shared file is opened.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import * as editor from '../editor/editor.js';
import { fillSteps } from '../steps.js';
import { signInWithGoogle } from './auth.js';
import { showConfirmModal, showInputModal } from '../core/modals.js';
import { loadFileTree } from '../explorer/explorer.js';
import { safeTerminalText } from '../console/line-text.js';
import { printToConsole } from '../console/console-out.js';
import { open as openDialog } from '../shell/dialog.js';
import { join } from '../shell/path.js';
import { createNewFile, fileSize, readFile } from '../shell/fs.js';
import { createSharedFolder } from './shared-folder.js';

const RESET = '\x1b[0m';

function writeLine(colour, text) {
  if (store.terminal) printToConsole(`${colour}${safeTerminalText(text)}${RESET}\r\n`);
  else console.info(text);
}

function findSharedTabs(path) {
  const tabs = [];
  for (const files of [store.openFiles, store.openFiles2]) {
    for (const [key, record] of files) if (record?.isShared && record.sharedPath === path) tabs.push({ key, record });
  }
  return tabs;
}

let coEditing = null;
let coEditingLoad = null;
function loadCoEditing() {
  coEditingLoad ??= import('./co-editing.js').then((m) => {
    coEditing = m.createCoEditing({
      WebSocket: globalThis.WebSocket,
      store,
      serverUrl: store.AI_SERVER_URL,
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (h) => window.clearTimeout(h),
      now: () => performance.now(),
      findSharedTabs,
      editors: () => [store.editor, store.editor2].filter(Boolean),
    });
    return coEditing;
  });
  return coEditingLoad;
}

const shared = createSharedFolder({
  doc: document,
  win: window,
  store: {
    get authToken() { return store.authToken; },
    get settings() { return store.settings; },
    get openFiles() { return store.openFiles; },
  },
  serverUrl: store.AI_SERVER_URL,
  invoke,
  fs: { size: fileSize, readFile, createNew: createNewFile },
  join,
  openDialog,
  showInputModal,
  showConfirmModal,
  signInWithGoogle,
  loadFileTree,
  writeLine,
  editor: {
    createTab: editor.createTab,
    switchToFile: editor.switchToFile,
    createTextModel: editor.createTextModel,
    getFileIcon: editor.getFileIcon,
  },
  coEditing: loadCoEditing,
});

// The editor saves and closes shared files through the shared folder; sign-out closes its socket.
fillSteps({
  saveSharedFile: shared.saveSharedFile,
  onSharedFileClosed: (path) => coEditing?.onSharedFileClosed(path),
  closeSharedSocket: () => coEditing?.closeSharedSocket(),
});

export const { initSharedFolder, loadSharedTree, saveSharedFile } = shared;
