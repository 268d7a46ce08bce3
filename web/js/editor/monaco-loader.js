// Loads the editor once and answers its `monaco` namespace. The build makes it from Monaco's ESM
// sources with what the page uses (monaco/editor.js and monaco/editor.css); languages and their
// services come as chunks of their own when first used, and each worker is a script beside it.

const EDITOR_MODULE = '/monaco/editor.js';
const EDITOR_STYLE = '/monaco/editor.css';

// The worker script each label of Monaco's asks for; the editor's own for every other label.
const WORKER_SCRIPTS = {
  json: 'json.worker.js',
  css: 'css.worker.js', scss: 'css.worker.js', less: 'css.worker.js',
  html: 'html.worker.js', handlebars: 'html.worker.js', razor: 'html.worker.js',
  typescript: 'ts.worker.js', javascript: 'ts.worker.js',
};

/** The script a worker of that label starts from. */
export function workerUrl(label) {
  return `/monaco/${WORKER_SCRIPTS[label] ?? 'editor.worker.js'}`;
}

let loading = null;

// What the editor's workers did, so a failure to start one from the app scheme shows up in
// tests instead of as a quietly slower editor (Monaco then runs the worker code in the page).
const workerStatus = { created: 0, answered: 0, failed: 0, errors: [] };

/** How many editor workers were made, have answered, and failed. */
export function editorWorkerStatus() {
  return { ...workerStatus, errors: [...workerStatus.errors] };
}

function makeWorker(label, Worker = globalThis.Worker) {
  const worker = new Worker(workerUrl(label), { name: label });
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

function loadStyle(doc) {
  const present = doc.querySelector?.('link[data-editor-style]');
  if (present?.sheet) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const sheet = doc.createElement('link');
    sheet.rel = 'stylesheet';
    sheet.href = EDITOR_STYLE;
    sheet.onload = () => resolve();
    sheet.onerror = () => reject(new Error(`could not load ${EDITOR_STYLE}`));
    doc.head.appendChild(sheet);
  });
}

// The address is a variable, so the page's bundler leaves the editor a module of its own.
const importEditor = (url) => import(url);

/** Answers the `monaco` namespace, loading the editor on the first call. */
export function loadMonaco({ win = globalThis, doc = globalThis.document, importModule = importEditor } = {}) {
  // The workers are plain scripts of the app's own origin, so no blob or data bootstrap. Monaco
  // asks for them only once a model is made, which the page does after this call; the load
  // begun in the head may have run the editor's module before it, though.
  if (!win.MonacoEnvironment) win.MonacoEnvironment = { getWorker: (_moduleId, label) => makeWorker(label, win.Worker) };
  if (win.monaco?.editor) return Promise.resolve(win.monaco);
  if (loading) return loading;
  loading = (async () => {
    // The document's head may have begun the load already (monaco-early.js).
    const early = await Promise.resolve(win.__vermoleMonacoLoad).catch(() => null);
    if (early?.editor) return early;
    const [module] = await Promise.all([importModule(EDITOR_MODULE), loadStyle(doc)]);
    const monaco = module?.default ?? win.monaco;
    if (!monaco?.editor) throw new Error('the editor did not load');
    return monaco;
  })();
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
