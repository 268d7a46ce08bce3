// Loads the shipped Monaco editor (its AMD build under /vs) once and answers its namespace.
// The ESM build imports CSS from JS, which a page without a bundler cannot load; the AMD loader
// fetches each module and stylesheet from the app scheme itself, languages only when first used.

const VS_PATH = '/vs';
const WORKER_URL = `${VS_PATH}/base/worker/workerMain.js`;

let loading = null;

// What the editor's workers did, so a failure to start one from the app scheme shows up in
// tests instead of as a quietly slower editor (Monaco then runs the worker code in the page).
const workerStatus = { created: 0, answered: 0, failed: 0, errors: [] };

/** How many editor workers were made, have answered, and failed. */
export function editorWorkerStatus() {
  return { ...workerStatus, errors: [...workerStatus.errors] };
}

function makeWorker(label) {
  const worker = new Worker(WORKER_URL, { name: label });
  workerStatus.created += 1;
  let answered = false;
  worker.addEventListener('message', () => {
    if (answered) return;
    answered = true;
    workerStatus.answered += 1;
  });
  worker.addEventListener('error', (event) => {
    workerStatus.failed += 1;
    workerStatus.errors.push(`${label}: ${event.message ?? 'worker error'}`);
  });
  return worker;
}

function loadScript(doc, src) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = src;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`could not load ${src}`));
    doc.head.appendChild(script);
  });
}

/** Answers the `monaco` namespace, loading the editor on the first call. */
export function loadMonaco({ win = globalThis, doc = globalThis.document } = {}) {
  if (win.monaco?.editor) return Promise.resolve(win.monaco);
  if (loading) return loading;
  loading = (async () => {
    // The workers are plain scripts of the app's own origin, so no blob or data bootstrap.
    win.MonacoEnvironment = { getWorker: (_moduleId, label) => makeWorker(label) };
    // The document's head may have begun the load already (monaco-early.js).
    const early = await Promise.resolve(win.__vermoleMonacoLoad).catch(() => null);
    if (early?.editor) return early;
    if (typeof win.require?.config !== 'function') await loadScript(doc, `${VS_PATH}/loader.js`);
    performance.mark('vermole-monaco-amd-loader');
    win.require.config({ paths: { vs: VS_PATH } });
    const monaco = await new Promise((resolve, reject) => {
      win.require(['vs/editor/editor.main'], (api) => resolve(win.monaco ?? api), (e) => reject(e));
    });
    if (!monaco?.editor) throw new Error('the editor did not load');
    return monaco;
  })();
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
