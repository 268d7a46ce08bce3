// The page's start-up: one fixed order of the modules' initialisation behind the loading
// screen. Each step is supplied by the caller so the order can be checked on its own.

const LOADING_FADE_MS = 300;
const TUTORIAL_DELAY_MS = 300;
const UPDATE_CHECK_DELAY_MS = 3000;
const QUIET_REJECTIONS = ['shell.open not allowed', 'opener.open not allowed'];

// A mark per start-up step, read by VERMOLE_STARTUP_TRACE and the benchmarks.
const mark = (name) => globalThis.performance?.mark?.(`vermole-${name}`);

/** Fades the loading screen out and removes it once the fade is over. */
export function hideLoadingScreen({ doc = document, schedule = setTimeout } = {}) {
  const screen = doc.getElementById('loading-screen');
  if (!screen) return;
  screen.classList.add('hidden');
  schedule(() => screen.remove(), LOADING_FADE_MS);
}

/** Shows the interpreter's version in the status bar, or "N/A" when there is none. */
export async function showStatusPythonVersion({ doc = document, invoke, settings }) {
  const label = doc.getElementById('python-version');
  if (!label) return;
  const info = doc.getElementById('python-info');
  try {
    const version = await invoke('get_python_version', { source: settings().pythonSource || 'bundled' });
    label.textContent = version;
    if (info) info.title = `Python ${version}`;
  } catch (e) {
    console.warn('Failed to get Python version:', e);
    label.textContent = 'N/A';
    if (info) info.title = 'Python環境が見つかりません';
  }
}

/** True for the refusals of link opening that the page expects and need not report. */
export function isQuietRejection(reason) {
  const text = String(reason);
  return QUIET_REJECTIONS.some((t) => text.includes(t));
}

/** The handlers installed before start-up: quiet link refusals, no drops from outside. */
export function installGlobalHandlers(win = window, doc = document) {
  win.addEventListener('unhandledrejection', (event) => {
    if (isQuietRejection(event.reason)) event.preventDefault();
  });
  // Files dragged in from the desktop must never be opened by the web view itself.
  for (const type of ['dragover', 'drop']) doc.addEventListener(type, (event) => event.preventDefault());
}

/**
 * Runs start-up once. `steps` holds every module's initialisation; `platform` and `appVersion`
 * ask the shell; `schedule` is setTimeout. A step that throws, or an awaited one that rejects,
 * ends start-up there; the loading screen goes in every case.
 */
export async function startApp({ steps, doc = document, schedule = setTimeout, invoke, settings, platform, appVersion }) {
  let loadingHidden = false;
  const hide = () => hideLoadingScreen({ doc, schedule });
  try {
    mark('start-app');
    if ((await platform()) === 'macos') doc.body.classList.add('platform-macos');
    mark('platform');

    await steps.initEditor();
    mark('init-editor-done');
    steps.initTabDrag();
    steps.initFileDrag();
    steps.setupSidebarFocusHandling();
    steps.initTerminal();
    steps.initResizers();
    steps.initAppShell();
    // Run events are subscribed before settings can start a venv creation or the user a run.
    await steps.initPythonEventListeners();
    mark('python-events-done');
    await steps.loadSettings();
    mark('load-settings-done');
    steps.initThemeButtons();
    steps.initFontSizeControls();
    await steps.loadAuthState();
    mark('auth-state-done');
    steps.updateAuthUI();
    steps.initUserDropdown();
    steps.initExercises();
    steps.initProfile();
    steps.initActivityTracking();

    if (steps.shouldShowTutorial()) {
      steps.preloadTutorialImages();
      await steps.setupSampleProject();
      mark('sample-project-done');
      hide();
      loadingHidden = true;
      steps.setupSessionAutoSave();
      schedule(() => steps.startTutorial(), TUTORIAL_DELAY_MS);
    } else {
      await steps.restoreSession();
      mark('restore-session-done');
      steps.setupSessionAutoSave();
    }

    showStatusPythonVersion({ doc, invoke, settings });
    Promise.resolve()
      .then(appVersion)
      .then(
        (version) => {
          const footer = doc.getElementById('app-version');
          if (footer) footer.textContent = `VERMOLE Editor v${version}`;
        },
        (e) => console.warn('Failed to get app version:', e),
      );
    schedule(() => steps.checkForUpdates(true), UPDATE_CHECK_DELAY_MS);
  } finally {
    if (!loadingHidden) hide();
  }
}
