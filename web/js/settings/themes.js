// Theme switching on the page: the one switch that recolours page, editors, terminal and chat,
// the theme buttons of the settings dialog, and the custom editor themes.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import { updateTerminalTheme } from '../console/terminal.js';
import { markActiveThemeButton } from './settings-dialog.js';
import { chooseTheme } from './settings-flow.js';
import { applyThemeTo } from '../core/theme-model.js';

export { markActiveThemeButton };
export {
  THEME_NAMES, monacoThemeFor, plotWindowBackground, registerMonacoThemes, terminalPalette,
} from '../core/theme-model.js';

let rehighlightChatCodeBlocks = null;

/** Lets the chat recolour its code blocks whenever the theme changes. */
export function setChatCodeRehighlighter(fn) {
  rehighlightChatCodeBlocks = fn;
}

function localStorageOrNull() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Switches the page, the editors, the terminal and the chat to a theme (no saving). */
export function applyTheme(name) {
  applyThemeTo({
    root: document.documentElement,
    storage: localStorageOrNull(),
    monaco: globalThis.monaco ?? null,
    editor: store.editor,
    updateTerminalTheme,
    rehighlightChatCodeBlocks,
  }, name);
}

/** One click handler on the theme buttons: apply, mark and save the whole record at once. */
export function initThemeButtons() {
  const env = {
    invoke,
    getSettings: () => store.settings,
    applyTheme,
    ui: { markActiveThemeButton: (name) => markActiveThemeButton(name) },
    log: console,
  };
  document.getElementById('theme-buttons')?.addEventListener('click', (event) => {
    const button = event.target.closest?.('.theme-btn');
    if (!button?.dataset.theme) return;
    chooseTheme(env, button.dataset.theme);
  });
}
