// Page entry: the global handlers, then start-up in its fixed order.
import { invoke } from './bridge.js';
import { settings } from './store.js';
import { installGlobalHandlers, startApp } from './app/startup.js';
import { initEditor, preloadCodeFont } from './editor/editor.js';
import { initTabDrag } from './editor/tab-drag.js';
import { initFileDrag, setupSidebarFocusHandling } from './explorer/explorer.js';
import { initTerminal } from './console/terminal.js';
import { initAppShell, initResizers } from './app/app-shell.js';
import { initPythonEventListeners } from './console/run-control.js';
import { initFontSizeControls, loadSettings, readSettingsEarly } from './settings/settings.js';
import { initThemeButtons, setChatCodeRehighlighter } from './settings/themes.js';
import { rehighlightChatCodeBlocks } from './ai/chat-render.js';
import { initAiChat } from './ai/chat.js';
import { initUserDropdown, loadAuthState, readAuthEarly, updateAuthUI } from './account/auth.js';
import { initExercises } from './courses/exercises.js';
import { initProfile } from './account/profile.js';
import { initActivityTracking } from './account/activity.js';
import {
  preloadTutorialImages, setupSampleProject, shouldShowTutorial, startTutorial, whenTutorialEnded,
} from './app/tutorial.js';
import { readSessionEarly, restoreSession, setupSessionAutoSave } from './app/session.js';
import { checkForUpdates } from './settings/updater.js';
import { platform, appVersion } from './core/platform-info.js';
// The built-in browser fills in the editor's steps for its tabs as it loads.
import './browser/browser.js';
// The shared folder fills in the editor's and the sign-in's steps for shared files as it loads.
import './account/shared-setup.js';

// The editor's font, settings.json, the sign-in record and session.json are fetched while Monaco
// loads (begun in the document's head).
preloadCodeFont();
readSettingsEarly();
readAuthEarly();
readSessionEarly();
installGlobalHandlers();
// The chat fills in the steps of the console, the sign-in and the editor once every module has loaded.
initAiChat();
setChatCodeRehighlighter(rehighlightChatCodeBlocks);
startApp({
  steps: {
    initEditor, initTabDrag, initFileDrag, setupSidebarFocusHandling, initTerminal, initResizers,
    initAppShell, initPythonEventListeners, loadSettings, initThemeButtons, initFontSizeControls,
    loadAuthState, updateAuthUI, initUserDropdown, initExercises, initProfile, initActivityTracking,
    shouldShowTutorial, preloadTutorialImages, setupSampleProject, startTutorial, restoreSession,
    setupSessionAutoSave,
    // The start-up check's offer waits for the first-run tour, which would hide it.
    checkForUpdates: (silent) => checkForUpdates(silent, { whenFree: whenTutorialEnded }),
  },
  invoke,
  settings: () => settings,
  platform,
  appVersion,
});
