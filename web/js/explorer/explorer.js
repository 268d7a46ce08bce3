// The file explorer: the work folder's tree, opening files, making, renaming, copying,
// deleting, uploading and moving items, following outside changes, and the search panel.
import { invoke, listen } from '../bridge.js';
import * as store from '../store.js';
import { readFile } from '../shell/fs.js';
import { join, dirname } from '../shell/path.js';
import { open as openDialog } from '../shell/dialog.js';
import { writeClipboardText } from '../shell/clipboard.js';
import { safeTerminalText } from '../console/line-text.js';
import { printToConsole } from '../console/console-out.js';
import { declareSteps, fillSteps } from '../steps.js';
import { showConfirmModal } from '../core/modals.js';
import { isComposingKey } from '../core/keys.js';
import { closeFile, createTab, createTextModel, getFileIcon, switchToFile, tabElement } from '../editor/editor.js';
import { checkExternalChanges, readTabText } from '../editor/saving.js';
import { imageMimeType, isImageFile } from '../editor/file-types.js';
import * as rules from './explorer-rules.js';

export { checkExternalChanges } from '../editor/saving.js';

// What the explorer asks of the areas above it: the session keeps the open tabs, the settings
// fall back to the default data folder when the work folder is gone.
const up = declareSteps({ saveSession: null, useDefaultDataFolder: null });

const RED = '\x1b[31m';
const YELLOW = '\x1b[33m';
const GREEN = '\x1b[32m';
const RESET = '\x1b[0m';

function writeLine(colour, text) {
  if (store.terminal) printToConsole(`${colour}${safeTerminalText(text)}${RESET}\r\n`);
  else console.info(text);
}

/** Writes a line in red to the console panel (the page's console before the panel exists). */
function writeError(text) {
  if (store.terminal) printToConsole(`${RED}${safeTerminalText(text)}${RESET}\r\n`);
  else console.error(text);
}

const errorText = (e) => String(e?.message ?? e);

// Opens still waiting for their file, by path: a second open of the same path (a quick double
// click) waits for the first instead of making a second record, tab and model.
const opening = new Map();

/** Opens a file in the left pane, or shows it where it is already open. */
export function openFile(path) {
  const pending = opening.get(path);
  if (pending) return pending;
  const started = openNow(path).finally(() => opening.delete(path));
  opening.set(path, started);
  return started;
}

async function openNow(path) {
  if (store.openFiles.has(path)) {
    switchToFile(path, 1);
    return;
  }
  if (isImageFile(path)) {
    try {
      const bytes = await readFile(path);
      if (store.openFiles.has(path)) return switchToFile(path, 1);
      const imageSrc = URL.createObjectURL(new Blob([bytes], { type: imageMimeType(path) }));
      store.openFiles.set(path, { isImage: true, imageSrc, content: null, model: null, modified: false });
      createTab(path, 1);
      switchToFile(path, 1);
      up.saveSession();
    } catch (e) {
      writeError(`画像を開けませんでした: ${errorText(e)}`);
    }
    return;
  }
  if (store.openFiles2.has(path)) {
    switchToFile(path, 2);
    return;
  }
  try {
    // The record keeps the text as the editor shows it and the file's form to write it back in.
    const { content, textForm } = await readTabText(path);
    // A tab moved in from the right pane while the file was read is shown instead.
    if (store.openFiles.has(path)) return switchToFile(path, 1);
    const model = createTextModel(content, path, textForm);
    store.openFiles.set(path, { content, textForm, model, modified: false, viewState: null });
    createTab(path, 1);
    switchToFile(path, 1);
    up.saveSession();
  } catch (e) {
    writeError(`ファイルを開けませんでした: ${errorText(e)}`);
  }
}


// ---- State

const FOLDER_ICON = '/icons/default_folder.svg';
const FOLDER_OPEN_ICON = '/icons/default_folder_opened.svg';
const DRAG_START_PX = 5;
const CHANGE_DELAY_MS = 400;
const FIELD_BLUR_MS = 100;
const REVEAL_DELAY_MS = 100;

const selected = new Set();
let lastSelected = null;
let selectedFolder = null;
let treeRendered = false;
let menuSubject = null;
let drag = null;
let focusArea = 'none';
let changeListener = false;
// A load started while the explorer is switching to the default folder never switches again,
// so a broken default folder cannot bounce between the two.
let switchingToDefault = false;

const workFolder = () => store.settings.syncFolder || '';
const treeEl = () => document.getElementById('file-tree');
const rows = () => [...(treeEl()?.querySelectorAll('.file-item') ?? [])];
const isFolderRow = (row) => row.dataset.isFolder === 'true';

/** A value for a quoted attribute selector. */
const cssText = (value) => String(value).replace(/[\\"]/g, '\\$&').replace(/\n/g, '\\a ').replace(/\r/g, '\\d ');

function rowOf(path) {
  const tree = treeEl();
  if (!tree || !path) return null;
  const exact = tree.querySelector(`.file-item[data-path="${cssText(path)}"]`);
  if (exact) return exact;
  const lower = String(path).toLowerCase();
  return rows().find((r) => !isFolderRow(r) && r.dataset.path?.toLowerCase() === lower) ?? null;
}

// A folder's rows are built when it is first opened: a large tree would otherwise put every
// row of every closed folder into the page. `unbuilt` holds the children still waiting, by
// the folder's contents element; `treePaths` knows every path of the loaded tree (whether it
// is a folder), so a row can be built on demand wherever it lies. `unlistedPaths` are folders
// below the listing's depth bound whose children are not known yet.
let unbuilt = new WeakMap();
let treePaths = new Map();
let unlistedPaths = new Set();
// The work folder whose rows the tree holds: a reload of the same folder keeps its rows.
let renderedRoot = null;

function indexTree(nodes, into, unlisted) {
  for (const node of nodes) {
    if (rules.isHiddenName(node.name)) continue;
    const isFolder = Array.isArray(node.children);
    into.set(node.path, isFolder);
    if (rules.isUnlisted(node)) unlisted.add(node.path);
    else if (isFolder) indexTree(node.children, into, unlisted);
  }
  return into;
}

// ---- Building rows in slices
//
// Rows are added in slices of a few milliseconds, so that a folder of thousands of files never
// holds the window: clicks and keys are handled between slices. `jobs` holds, by container,
// the rows still to add or move, in order.

const SLICE_MS = 8;
const jobs = new Map();
// The entries a container's rows were last brought to, in listing order.
let shownKeys = new WeakMap();
// A folder of many rows keeps them in blocks that the engine lays out only while they are on
// the screen (content-visibility): a layout of every row of 20,000 on each frame took seconds.
const CHUNK = 200;
const CHUNKED_FROM = 400;

/** The rows directly in a container, in order, whether in blocks or not. */
function rowsIn(container) {
  const out = [];
  for (const el of container.children) {
    if (el.classList.contains('file-chunk')) {
      for (const r of el.children) if (r.classList.contains('file-item') && r.dataset.path) out.push(r);
    } else if (el.classList.contains('file-item') && el.dataset.path) {
      out.push(el);
    }
  }
  return out;
}
let sliceTimer = null;

const rowKeyOf = (row) => `${isFolderRow(row) ? 'd' : 'f'}:${row.dataset.path}`;
const contentsAfter = (row) => (row.nextElementSibling?.classList.contains('folder-contents') ? row.nextElementSibling : null);

function makeRow(node, depth) {
  const isFolder = Array.isArray(node.children);
  const row = document.createElement('div');
  row.className = isFolder ? 'file-item folder' : 'file-item';
  row.dataset.path = node.path;
  row.dataset.isFolder = String(isFolder);
  if (depth > 0) row.dataset.level = String(depth);
  row.style.paddingLeft = rules.rowIndent(depth);
  if (selected.has(node.path)) row.classList.add('selected');
  const icon = document.createElement('img');
  icon.className = 'file-icon';
  icon.alt = '';
  // Only rows on the screen load their picture: thousands of pictures, each a document of
  // its own, kept the page busy for tens of seconds after a large folder was drawn, and the
  // command replies waited behind them.
  icon.loading = 'lazy';
  icon.src = isFolder ? FOLDER_ICON : getFileIcon(node.name);
  const label = document.createElement('span');
  label.className = 'file-name';
  label.textContent = node.name;
  row.append(icon, label);
  if (!isFolder) return [row];
  const contents = document.createElement('div');
  contents.className = 'folder-contents';
  contents.dataset.folderPath = node.path;
  contents.style.display = 'none';
  unbuilt.set(contents, waitingOf(node, depth + 1));
  return [row, contents];
}

const waitingOf = (node, depth) => ({ nodes: node.children, depth, unlisted: rules.isUnlisted(node) });

/**
 * Brings a container's rows to `nodes`: rows whose path (and kind) stay are kept, with their
 * element, open state and marks; gone ones are removed at once; new ones are added in slices.
 * Folders kept open are brought along the same way.
 */
function syncRows(container, nodes, depth) {
  // The same entries as last time (the common case of a save): nothing to sort or compare,
  // only the folders inside are looked at.
  const listed = nodes.map(rules.rowKey).join('\n');
  if (shownKeys.get(container) === listed && !jobs.has(container)) {
    for (const node of nodes) {
      if (Array.isArray(node.children) && !rules.isHiddenName(node.name)) refreshContents(contentsOf(node.path), node, depth + 1);
    }
    return;
  }
  shownKeys.set(container, listed);
  const sorted = rules.sortNodes(nodes);
  const present = new Map();
  for (const row of rowsIn(container)) present.set(rowKeyOf(row), row);
  const byKey = new Map(sorted.map((n) => [rules.rowKey(n), n]));
  const plan = rules.rowPlan([...present.keys()], [...byKey.keys()]);
  for (const key of plan.remove) {
    const row = present.get(key);
    contentsAfter(row)?.remove();
    row.remove();
    present.delete(key);
  }
  for (const chunk of [...container.children]) if (chunk.classList.contains('file-chunk') && !chunk.firstElementChild) chunk.remove();
  for (const [key, row] of present) {
    const node = byKey.get(key);
    if (Array.isArray(node.children)) refreshContents(contentsAfter(row), node, depth + 1);
  }
  jobs.delete(container);
  if (plan.insert.length === 0) return;
  const chunked = present.size + plan.insert.length >= CHUNKED_FROM || container.querySelector(':scope > .file-chunk') !== null;
  const job = { steps: plan.insert, at: 0, byKey, present, depth, chunked };
  jobs.set(container, job);
  // The first slice at once: a small folder is there before the next paint.
  if (!runJob(container, job, performance.now() + SLICE_MS)) scheduleSlices();
  else jobs.delete(container);
}

function refreshContents(contents, node, depth) {
  if (!contents) return;
  if (unbuilt.has(contents)) {
    unbuilt.set(contents, waitingOf(node, depth));
    return;
  }
  // Rows listed on opening stay as they are when the new listing did not reach them.
  if (rules.isUnlisted(node)) return;
  syncRows(contents, node.children, depth);
}

/** Adds a job's rows until `deadline`; answers true when it is done. */
function runJob(container, job, deadline) {
  while (job.at < job.steps.length) {
    if (performance.now() > deadline) return false;
    const { before } = job.steps[job.at];
    const anchor = before === null ? null : job.present.get(before) ?? null;
    const inPlace = anchor && container.contains(anchor);
    if (!inPlace && job.chunked) {
      appendInChunks(container, job, deadline);
      continue;
    }
    const fragment = document.createDocumentFragment();
    // Rows that go before the same anchor go in one insertion.
    let n = 0;
    while (job.at < job.steps.length && job.steps[job.at].before === before) {
      appendStep(fragment, job);
      n += 1;
      if ((n & 63) === 0 && performance.now() > deadline) break;
    }
    if (inPlace) anchor.parentElement.insertBefore(fragment, anchor);
    else container.append(fragment);
  }
  return true;
}

/** Puts the job's next row into the fragment: the kept element with its open contents, or a new row. */
function appendStep(fragment, job) {
  const { key } = job.steps[job.at];
  const kept = job.present.get(key);
  if (kept) {
    const contents = contentsAfter(kept);
    fragment.append(kept);
    if (contents) fragment.append(contents);
  } else {
    fragment.append(...makeRow(job.byKey.get(key), job.depth));
  }
  job.at += 1;
}

/** Adds a job's rows that go at the end to the container's last block, and new blocks. */
function appendInChunks(container, job, deadline) {
  const last = container.lastElementChild;
  let chunk = last?.classList.contains('file-chunk') ? last : null;
  let fragment = null;
  let n = 0;
  const flush = () => {
    if (fragment) chunk.append(fragment);
    fragment = null;
  };
  const atEnd = (step) => {
    const anchor = step.before === null ? null : job.present.get(step.before);
    return !anchor || !container.contains(anchor);
  };
  while (job.at < job.steps.length && atEnd(job.steps[job.at])) {
    if (!chunk || chunk.childElementCount + (fragment?.childElementCount ?? 0) >= CHUNK) {
      flush();
      chunk = document.createElement('div');
      chunk.className = 'file-chunk';
      container.append(chunk);
    }
    fragment ??= document.createDocumentFragment();
    appendStep(fragment, job);
    n += 1;
    if ((n & 63) === 0 && performance.now() > deadline) break;
  }
  flush();
}

function scheduleSlices() {
  if (sliceTimer !== null) return;
  sliceTimer = setTimeout(() => {
    sliceTimer = null;
    const deadline = performance.now() + SLICE_MS;
    for (const [container, job] of jobs) {
      if (!container.isConnected) {
        jobs.delete(container);
        continue;
      }
      if (!runJob(container, job, deadline)) {
        scheduleSlices();
        return;
      }
      jobs.delete(container);
    }
  }, 0);
}

/** Adds a container's waiting rows now (a row inside it is needed at once). */
function finishRows(container) {
  const job = container ? jobs.get(container) : null;
  if (!job) return;
  runJob(container, job, Infinity);
  jobs.delete(container);
}

/** Builds the rows of a folder's contents if they are still waiting (and known). */
function buildContents(contents) {
  const waiting = contents ? unbuilt.get(contents) : null;
  if (!waiting || waiting.unlisted) return;
  unbuilt.delete(contents);
  syncRows(contents, waiting.nodes, waiting.depth);
}

// Folders below the depth bound are listed when first opened, once per folder at a time.
const listing = new Map();

/** Lists a folder left unlisted by the tree's listing and makes its rows waiting (or built). */
function listUnlisted(contents) {
  const path = contents.dataset.folderPath;
  if (listing.has(path)) return listing.get(path);
  const done = (async () => {
    let nodes;
    try {
      nodes = await invoke('list_tree', { path });
    } catch (e) {
      console.warn('Failed to list a folder:', e);
      return;
    }
    const waiting = unbuilt.get(contents);
    if (!waiting?.unlisted) return; // a reload came first
    unlistedPaths.delete(path);
    indexTree(nodes, treePaths, unlistedPaths);
    unbuilt.set(contents, { nodes, depth: waiting.depth, unlisted: false });
  })().finally(() => listing.delete(path));
  listing.set(path, done);
  return done;
}

/**
 * A reload's unlisted folders whose rows were listed before (on opening) are listed again, so
 * a reload keeps what the learner opened below the depth bound.
 */
async function listOpenedBelowBound(nodes) {
  const wanted = [];
  const walk = (list) => {
    for (const node of list) {
      if (!Array.isArray(node.children) || rules.isHiddenName(node.name)) continue;
      if (!rules.isUnlisted(node)) walk(node.children);
      else {
        const contents = contentsOf(node.path);
        if (contents && !unbuilt.has(contents)) wanted.push(node);
      }
    }
  };
  walk(nodes);
  await Promise.all(wanted.map(async (node) => {
    try {
      node.children = await invoke('list_tree', { path: node.path });
      delete node.unlisted;
      await listOpenedBelowBound(node.children);
    } catch (e) {
      console.warn('Failed to list a folder:', e);
    }
  }));
}

/**
 * The row of a path of the loaded tree, building the rows of the folders above it (they stay
 * closed) when they are not built yet; null for a path the tree does not hold.
 */
function ensureRow(path) {
  const present = rowOf(path);
  if (present || !path) return present;
  let key = treePaths.has(path) ? path : null;
  if (key === null) {
    const lower = String(path).toLowerCase();
    for (const [p, isFolder] of treePaths) {
      if (!isFolder && p.toLowerCase() === lower) {
        key = p;
        break;
      }
    }
  }
  if (key === null) return null;
  const above = [];
  for (let p = rules.parentOf(key); p && treePaths.get(p) === true; p = rules.parentOf(p)) above.unshift(p);
  finishRows(treeEl());
  for (const folder of above) {
    const contents = contentsOf(folder);
    buildContents(contents);
    finishRows(contents);
  }
  return rowOf(key);
}

/** The nearest folder above `path` that the tree holds but has not listed yet, or null. */
function unlistedAbove(path) {
  for (let p = rules.parentOf(String(path)); p; p = rules.parentOf(p)) {
    if (unlistedPaths.has(p)) return p;
    if (treePaths.has(p) || p === '/') return null;
  }
  return null;
}

/**
 * Lists the unlisted folders above a path, one level of the bound at a time, until the tree
 * holds the path; answers whether it does.
 */
async function listDownTo(path) {
  for (let folder = unlistedAbove(path); folder; folder = unlistedAbove(path)) {
    const row = ensureRow(folder);
    const contents = row && contentsAfter(row);
    if (!contents) return false;
    await listUnlisted(contents);
    if (unlistedPaths.has(folder)) return false;
  }
  return treePaths.has(path);
}

function contentsOf(folderPath) {
  const row = treeEl()?.querySelector(`.file-item.folder[data-path="${cssText(folderPath)}"]`);
  return row ? contentsAfter(row) : null;
}

/** The folder that holds a row: its nearest contents container, or the work folder. */
function holderOf(row) {
  return row.parentElement?.closest('.folder-contents')?.dataset.folderPath ?? workFolder();
}

function setFolderOpen(row, open) {
  const contents = contentsAfter(row);
  if (open && contents && unbuilt.get(contents)?.unlisted) {
    // Listed first and opened once its rows are known: never shown as an empty folder.
    listUnlisted(contents).then(() => {
      if (row.isConnected && !unbuilt.get(contents)?.unlisted) setFolderOpen(row, true);
    });
    return;
  }
  if (contents) {
    if (open) buildContents(contents);
    contents.style.display = open ? '' : 'none';
  }
  row.classList.toggle('folder-open', open);
  const icon = row.querySelector('.file-icon');
  if (icon) icon.src = open ? FOLDER_OPEN_ICON : FOLDER_ICON;
}

const isOpenRow = (row) => row.classList.contains('folder-open');
const depthOf = (row) => Number(row.dataset.level ?? 0);

// ---- Loading and rendering


/** Loads and renders the tree of a folder. */
export async function loadFileTree(folder) {
  if (!folder) return;
  const maySwitch = !switchingToDefault;
  const name = document.getElementById('folder-name');
  if (name) name.textContent = String(folder).split(/[/\\]/).filter(Boolean).pop() ?? String(folder);
  let nodes;
  try {
    // The whole tree in one native call: one listing per folder from here kept the page
    // waiting on a round trip for each of them.
    nodes = await invoke('list_tree', { path: folder });
    if (renderedRoot === folder) await listOpenedBelowBound(nodes);
  } catch (e) {
    if (maySwitch && rules.isMissingPathError(errorText(e))) {
      switchingToDefault = true;
      try {
        await up.useDefaultDataFolder();
      } finally {
        switchingToDefault = false;
      }
    } else {
      console.warn('Failed to load the tree:', e);
    }
    return;
  }
  // A newer work folder may have been loaded meanwhile.
  if (workFolder() && folder !== workFolder()) return;
  const tree = treeEl();
  if (!tree) return;
  if (treeRendered && renderedRoot === folder) {
    // The same folder again (a save, an outside change): only the rows that changed change,
    // so open folders stay open, marks stay, and a click on a row meanwhile is never lost.
    treePaths = indexTree(nodes, new Map(), unlistedPaths = new Set());
    syncRows(tree, nodes, 0);
  } else {
    const keptFolder = selectedFolder;
    renderFileTree(nodes, folder);
    selectedFolder = keptFolder;
  }
  renderedRoot = folder;
  restoreSelectionMarks();
  treeRendered = true;
}

/**
 * Gives the selection marks back to rows still present; gone paths leave the selection, so a
 * menu never acts on items that are not shown as selected.
 */
function restoreSelectionMarks() {
  for (const path of [...selected]) {
    if (!treePaths.has(path)) {
      selected.delete(path);
      continue;
    }
    // A row not built yet takes its mark when it is built.
    rowOf(path)?.classList.add('selected');
  }
  if (lastSelected && !treePaths.has(lastSelected)) lastSelected = null;
  if (selectedFolder && !treePaths.has(selectedFolder)) selectedFolder = null;
}

/** Renders tree nodes as rows. */
export function renderFileTree(nodes, rootPath, container = treeEl(), depth = 0) {
  if (!container) return;
  if (depth === 0) {
    container.replaceChildren();
    selectedFolder = null;
    unbuilt = new WeakMap();
    shownKeys = new WeakMap();
    jobs.clear();
    treePaths = indexTree(nodes, new Map(), unlistedPaths = new Set());
    renderedRoot = rootPath;
  }
  syncRows(container, nodes, depth);
}

// ---- Selection

function markSelected(path, on) {
  const row = treeEl()?.querySelector(`.file-item[data-path="${cssText(path)}"]`);
  row?.classList.toggle('selected', on);
  if (on) selected.add(path);
  else selected.delete(path);
}

function clearSelectionMarks() {
  selected.clear();
  for (const r of treeEl()?.querySelectorAll('.file-item.selected') ?? []) r.classList.remove('selected');
}

/** Clears the selection and the root mark. */
export function clearFileTreeSelection() {
  clearSelectionMarks();
  treeEl()?.classList.remove('selected');
}

/** Clears the selection and the selected folder. */
export function clearSelectedFolder() {
  clearSelectionMarks();
  selectedFolder = null;
}

function selectOnly(row) {
  clearFileTreeSelection();
  markSelected(row.dataset.path, true);
  lastSelected = row.dataset.path;
  if (isFolderRow(row)) selectedFolder = row.dataset.path;
}

function onRowClick(row, event) {
  const path = row.dataset.path;
  treeEl()?.classList.remove('selected');
  if (event.ctrlKey || event.metaKey) {
    if (selected.has(path)) {
      markSelected(path, false);
      if (selectedFolder === path) selectedFolder = null;
    } else {
      markSelected(path, true);
      lastSelected = path;
      if (isFolderRow(row)) selectedFolder = path;
    }
    return;
  }
  if (event.shiftKey && lastSelected) {
    // A range runs over the rows on the screen, not through the folders closed between them.
    const all = rows().filter((r) => r === row || r.dataset.path === lastSelected || r.getClientRects().length > 0);
    const from = all.findIndex((r) => r.dataset.path === lastSelected);
    const to = all.indexOf(row);
    if (from >= 0 && to >= 0) {
      clearSelectionMarks();
      for (const r of all.slice(Math.min(from, to), Math.max(from, to) + 1)) {
        markSelected(r.dataset.path, true);
        if (isFolderRow(r)) selectedFolder = r.dataset.path;
      }
      return;
    }
  }
  selectOnly(row);
  if (isFolderRow(row)) setFolderOpen(row, !isOpenRow(row));
  else openFile(path);
}

/** Makes the row of a path the only selection and scrolls it into view. */
export function selectFileInExplorer(path) {
  const row = path ? ensureRow(path) : null;
  if (!row) {
    if (path && unlistedAbove(path)) listDownTo(path).then((found) => found && selectFileInExplorer(path));
    return;
  }
  selectOnly(row);
  row.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
}

/** Opens every folder above a path's row and scrolls it into view. */
export function expandParentFolders(path) {
  const row = path ? ensureRow(path) : null;
  if (!row) {
    // Below the depth bound: the folders on the way are listed first.
    if (path && unlistedAbove(path)) listDownTo(path).then((found) => found && expandParentFolders(path));
    return;
  }
  for (let c = row.parentElement?.closest('.folder-contents'); c; c = c.parentElement?.closest('.folder-contents')) {
    const folderRow = c.previousElementSibling;
    if (folderRow) setFolderOpen(folderRow, true);
  }
  row.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
}

// ---- Inline name fields

/**
 * Puts an inline name field into `row` and answers the text when Enter is pressed, or null
 * on Escape or when the field loses the focus. It finishes once.
 */
function inlineField(row, { value, placeholder, isFolder, after }) {
  return new Promise((resolve) => {
    const field = document.createElement('input');
    field.type = 'text';
    field.className = 'inline-input';
    field.placeholder = placeholder;
    field.value = value;
    field.spellcheck = false;
    field.autocomplete = 'off';
    if (after) after.after(field);
    else row.append(field);
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      field.remove();
      resolve(answer);
    };
    field.addEventListener('keydown', (event) => {
      event.stopPropagation();
      // Keys of an input method's composition are the input method's (Enter picks a conversion).
      if (isComposingKey(event)) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(field.value);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finish(null);
      }
    });
    field.addEventListener('blur', () => setTimeout(() => finish(null), FIELD_BLUR_MS));
    for (const type of ['click', 'mousedown', 'dblclick', 'contextmenu']) field.addEventListener(type, (e) => e.stopPropagation());
    field.focus();
    const [start, end] = rules.inlineSelection(value, isFolder);
    field.setSelectionRange(start, end);
  });
}

function editingRow({ isFolder, name, depth }) {
  const row = document.createElement('div');
  row.className = isFolder ? 'file-item folder editing' : 'file-item editing';
  row.style.paddingLeft = rules.rowIndent(depth);
  const icon = document.createElement('img');
  icon.className = 'file-icon';
  icon.alt = '';
  icon.src = isFolder ? FOLDER_ICON : getFileIcon(name);
  row.append(icon);
  return row;
}

async function isFreeIn(folder, name) {
  const path = await join(folder, name);
  return !(await invoke('file_exists', { path }));
}

async function newItemTarget() {
  const lastRow = lastSelected ? rows().find((r) => r.dataset.path === lastSelected) : null;
  return rules.targetFolder({
    selectedFolder, lastSelected, lastIsFile: Boolean(lastRow && !isFolderRow(lastRow)), selected, workFolder: workFolder(),
  }, dirname);
}

/** Where a new item's row goes: the top of its folder's contents (opened), or of the tree. */
function placeNewRow(folder) {
  if (folder !== workFolder()) {
    ensureRow(folder);
    const contents = contentsOf(folder);
    const row = contents?.previousElementSibling;
    if (contents && row) {
      if (!isOpenRow(row)) setFolderOpen(row, true);
      return { container: contents, depth: depthOf(row) + 1 };
    }
  }
  return { container: treeEl(), depth: 0 };
}

async function createItem(isFolder) {
  const folder = workFolder();
  if (!folder) {
    await showConfirmModal({
      title: 'エラー', message: '先に作業フォルダを設定してください（設定ボタン）', confirmText: 'OK', cancelText: 'キャンセル', type: 'info',
    });
    return;
  }
  const target = await newItemTarget();
  const failText = isFolder ? 'フォルダの作成に失敗しました: ' : 'ファイルの作成に失敗しました: ';
  const proposal = await rules.firstFree(isFolder ? rules.newFolderNames() : rules.newFileNames(), (n) => isFreeIn(target, n));
  const { container, depth } = placeNewRow(target);
  if (!container) return;
  const row = editingRow({ isFolder, name: proposal, depth });
  container.prepend(row);
  const answer = await inlineField(row, { value: proposal, placeholder: isFolder ? 'フォルダ名' : 'ファイル名', isFolder });
  row.remove();
  const name = answer?.trim();
  if (!name) return;
  const problem = rules.nameProblem(name);
  if (problem) return writeError(`${failText}${problem}`);
  try {
    const path = await join(target, name);
    if (await invoke('file_exists', { path })) {
      writeError(`${isFolder ? '同じ名前のフォルダが既に存在します: ' : '同じ名前のファイルが既に存在します: '}${name}`);
      return;
    }
    if (isFolder) {
      await invoke('create_folder', { path });
      await loadFileTree(workFolder());
    } else {
      await invoke('write_file', { path, content: '' });
      await loadFileTree(workFolder());
      await openFile(path);
    }
  } catch (e) {
    writeError(`${failText}${errorText(e)}`);
  }
}

/** Makes a new file with an inline name field in the target folder. */
export function createNewFile() {
  return createItem(false);
}

/** Makes a new folder with an inline name field in the target folder. */
export function createNewFolder() {
  return createItem(true);
}

/** Copies files chosen in the native dialog into the target folder under free names. */
export async function uploadFiles() {
  if (!workFolder()) {
    writeLine(YELLOW, '⚠ 先に作業フォルダを設定してください（設定ボタン）');
    return;
  }
  let chosen;
  try {
    chosen = await openDialog({ multiple: true, title: 'アップロードするファイルを選択' });
  } catch (e) {
    console.warn('The file dialog failed:', e);
    return;
  }
  if (!chosen) return;
  const sources = Array.isArray(chosen) ? chosen : [chosen];
  if (sources.length === 0) return;
  const target = await newItemTarget();
  let copied = 0;
  for (const source of sources) {
    try {
      const name = rules.lastName(source);
      const free = await rules.firstFree(rules.uploadNames(name), (n) => isFreeIn(target, n));
      await invoke('copy_file', { sourcePath: source, destPath: await join(target, free) });
      copied += 1;
    } catch (e) {
      writeError(`アップロード失敗: ${source} (${errorText(e)})`);
    }
  }
  if (copied > 0) {
    await loadFileTree(workFolder());
    writeLine(GREEN, `${copied} 件のファイルをアップロードしました`);
  }
}

// ---- Re-keying open tabs

/**
 * Moves every open record at or below `oldPath` to its place under `newPath` in both panes,
 * with the active keys and the tabs (rebuilt so their handlers use the new key).
 */
function rekeyOpenFiles(oldPath, newPath) {
  for (const pane of [1, 2]) {
    const records = pane === 2 ? store.openFiles2 : store.openFiles;
    const moves = rules.rekeyRecords(records, oldPath, newPath);
    const active = pane === 2 ? store.activeFile2 : store.activeFile;
    for (const [from, to] of moves) {
      if (active === from) {
        if (pane === 2) store.setActiveFile2(to);
        else store.setActiveFile(to);
      }
      const old = tabElement(from, pane);
      if (!old) continue;
      const fresh = createTab(to, pane);
      if (fresh) {
        fresh.classList.toggle('active', old.classList.contains('active'));
        old.replaceWith(fresh);
      } else {
        old.dataset.path = to;
      }
    }
  }
  up.saveSession();
}

// ---- Rename, duplicate, delete, reveal, copy path

async function startRename(path) {
  const row = ensureRow(path);
  if (!row) return writeError('アイテムが見つかりません');
  const label = row.querySelector('.file-name');
  const oldName = label?.textContent ?? rules.lastName(path);
  if (label) label.style.display = 'none';
  row.classList.add('editing');
  const answer = await inlineField(row, { value: oldName, placeholder: '名前', isFolder: isFolderRow(row), after: label });
  if (label) label.style.display = '';
  row.classList.remove('editing');
  const name = answer?.trim();
  if (!name || name === oldName) return;
  const problem = rules.nameProblem(name);
  if (problem) return writeError(`名前の変更に失敗しました: ${problem}`);
  try {
    const newPath = await invoke('rename_file', { oldPath: path, newName: name });
    rekeyOpenFiles(path, newPath);
    renameSelection(path, newPath);
    await loadFileTree(workFolder());
  } catch (e) {
    writeError(`名前の変更に失敗しました: ${errorText(e)}`);
  }
}

function renameSelection(oldPath, newPath) {
  const swap = (p) => rules.rekeyedPath(p, oldPath, newPath) ?? p;
  const now = [...selected].map(swap);
  selected.clear();
  for (const p of now) selected.add(p);
  if (lastSelected) lastSelected = swap(lastSelected);
  if (selectedFolder) selectedFolder = swap(selectedFolder);
}

async function duplicateItem(path) {
  const row = ensureRow(path);
  if (!row) return writeError('アイテムが見つかりません');
  const isFolder = isFolderRow(row);
  const name = rules.lastName(path);
  const folder = rules.parentOf(path);
  const proposal = await rules.firstFree(rules.copyNames(name, isFolder), (n) => isFreeIn(folder, n));
  const copyRow = editingRow({ isFolder, name: proposal, depth: depthOf(row) });
  (isFolder && row.nextElementSibling?.classList.contains('folder-contents') ? row.nextElementSibling : row).after(copyRow);
  const answer = await inlineField(copyRow, { value: proposal, placeholder: 'コピー名', isFolder });
  copyRow.remove();
  const text = answer?.trim();
  if (!text) return;
  const problem = rules.nameProblem(text);
  if (problem) return writeError(`コピーの作成に失敗しました: ${problem}`);
  try {
    await invoke('copy_file', { sourcePath: path, destPath: await join(folder, text) });
    await loadFileTree(workFolder());
  } catch (e) {
    writeError(`コピーの作成に失敗しました: ${errorText(e)}`);
  }
}

async function closeTabsOf(path, { below }) {
  for (const pane of [1, 2]) {
    const records = pane === 2 ? store.openFiles2 : store.openFiles;
    for (const key of [...records.keys()]) {
      if (key === path || (below && rules.isInside(key, path))) await closeFile(key, pane, { force: true });
    }
  }
}

async function deleteItem(path, isFolder) {
  const ok = await showConfirmModal({
    title: isFolder ? 'フォルダの削除' : 'ファイルの削除',
    message: `"${rules.lastName(path)}" をゴミ箱に移動しますか？`,
    confirmText: '削除', cancelText: 'キャンセル', type: 'warning',
  });
  if (ok !== true) return;
  try {
    await invoke('delete_file', { path, isFolder });
    await closeTabsOf(path, { below: isFolder });
    selected.delete(path);
    await loadFileTree(workFolder());
  } catch (e) {
    writeError(`削除に失敗しました: ${errorText(e)}`);
  }
}

async function deleteItems(paths) {
  const ok = await showConfirmModal({
    title: '複数アイテムの削除', message: `${paths.length} 個のアイテムをゴミ箱に移動しますか？`,
    confirmText: '削除', cancelText: 'キャンセル', type: 'warning',
  });
  if (ok !== true) return;
  const kinds = new Map(rows().map((r) => [r.dataset.path, isFolderRow(r)]));
  let failed = 0;
  for (const path of paths) {
    try {
      await invoke('delete_file', { path, isFolder: kinds.get(path) === true });
      await closeTabsOf(path, { below: false });
    } catch {
      failed += 1;
    }
  }
  if (failed > 0) writeError(`${failed} 個のアイテムの削除に失敗しました`);
  clearFileTreeSelection();
  await loadFileTree(workFolder());
}

async function revealInExplorer(path) {
  try {
    await invoke('show_in_explorer', { path });
  } catch (e) {
    writeError(`エクスプローラーで表示できませんでした: ${errorText(e)}`);
  }
}

async function copyPaths(paths) {
  try {
    await writeClipboardText(paths.join('\n'));
  } catch (e) {
    console.warn('Failed to copy the path:', e);
  }
}

// ---- Context menus

function closeContextMenu() {
  document.getElementById('context-menu')?.remove();
  menuSubject = null;
}

function showMenu(x, y, entries, header) {
  closeContextMenu();
  const menu = document.createElement('div');
  menu.id = 'context-menu';
  menu.className = 'context-menu';
  if (header) {
    const head = document.createElement('div');
    head.className = 'context-menu-header';
    head.textContent = header;
    const line = document.createElement('div');
    line.className = 'context-menu-separator';
    menu.append(head, line);
  }
  for (const entry of entries) {
    if (entry === '-') {
      const line = document.createElement('div');
      line.className = 'context-menu-separator';
      menu.append(line);
      continue;
    }
    const item = document.createElement('div');
    item.className = entry.disabled ? 'context-menu-item disabled' : 'context-menu-item';
    const icon = document.createElement('img');
    icon.className = 'codicon-svg context-menu-icon';
    icon.alt = '';
    icon.src = `/icons/${entry.icon}.svg`;
    const label = document.createElement('span');
    label.textContent = entry.label;
    item.append(icon, label);
    item.addEventListener('click', (event) => {
      event.stopPropagation();
      if (entry.disabled) return;
      closeContextMenu();
      entry.action();
    });
    menu.append(item);
  }
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  if (box.right > window.innerWidth) menu.style.left = `${Math.max(0, window.innerWidth - box.width - 5)}px`;
  if (box.bottom > window.innerHeight) menu.style.top = `${Math.max(0, window.innerHeight - box.height - 5)}px`;
  return menu;
}

function showItemContextMenu(row, x, y) {
  const path = row.dataset.path;
  const isFolder = isFolderRow(row);
  closeContextMenu();
  // Only rows shown as selected are acted on.
  const shown = new Set(rows().filter((r) => r.classList.contains('selected')).map((r) => r.dataset.path));
  const paths = [...selected].filter((p) => shown.has(p));
  const many = paths.length > 1;
  const subject = { path, isFolder, paths };
  showMenu(x, y, [
    { label: '名前を変更', icon: 'rename', disabled: many, action: () => startRename(subject.path) },
    { label: 'コピーを作成', icon: 'copy', disabled: many, action: () => duplicateItem(subject.path) },
    {
      label: many ? `${paths.length} 個を削除` : '削除', icon: 'trash',
      action: () => (many ? deleteItems(subject.paths) : deleteItem(subject.path, subject.isFolder)),
    },
    '-',
    { label: 'エクスプローラーで表示', icon: 'folder-reveal', disabled: many, action: () => revealInExplorer(subject.path) },
    { label: many ? 'パスをすべてコピー' : 'パスをコピー', icon: 'link', action: () => copyPaths(many ? subject.paths : [subject.path]) },
  ], many ? `${paths.length} 個のアイテムを選択中` : null);
  menuSubject = subject;
}

function showTreeContextMenu(x, y) {
  const folder = workFolder();
  if (!folder) return;
  showMenu(x, y, [
    { label: '新規ファイル', icon: 'new-file', action: () => createNewFile() },
    { label: '新規フォルダ', icon: 'new-folder', action: () => createNewFolder() },
    '-',
    { label: 'エクスプローラーで表示', icon: 'folder-reveal', action: () => revealInExplorer(folder) },
    { label: 'パスをコピー', icon: 'link', action: () => copyPaths([folder]) },
  ]);
  menuSubject = { path: folder, isFolder: true, paths: [] };
}

// ---- Moving

async function moveItem(path, targetFolder) {
  try {
    const newPath = await invoke('move_file', { sourcePath: path, destFolder: targetFolder });
    const formerFolder = rules.parentOf(path);
    rekeyOpenFiles(path, newPath);
    renameSelection(path, newPath);
    const folder = workFolder();
    if (!folder) return;
    await loadFileTree(folder);
    for (const f of [formerFolder, targetFolder]) {
      if (f === folder) continue;
      const row = ensureRow(f);
      if (row) {
        setFolderOpen(row, true);
        expandParentFolders(f);
      }
    }
  } catch (e) {
    writeError(`移動に失敗しました: ${errorText(e)}`);
  }
}

function clearDropMarks() {
  for (const r of treeEl()?.querySelectorAll('.drag-over, .drag-insert-above, .drag-insert-below') ?? []) {
    r.classList.remove('drag-over', 'drag-insert-above', 'drag-insert-below');
  }
}

function rowBoxes() {
  return rows().map((r) => {
    const box = r.getBoundingClientRect();
    return { path: r.dataset.path, isFolder: isFolderRow(r), open: isOpenRow(r), top: box.top, bottom: box.bottom, parent: holderOf(r), row: r };
  });
}

const DROP_CLASS = { above: 'drag-insert-above', below: 'drag-insert-below', folder: 'drag-over' };

function onDragMove(event) {
  if (!drag) return;
  if (!drag.active) {
    if (Math.abs(event.clientX - drag.x) <= DRAG_START_PX && Math.abs(event.clientY - drag.y) <= DRAG_START_PX) return;
    drag.active = true;
    drag.row.classList.add('dragging');
    const ghost = drag.row.cloneNode(true);
    ghost.classList.remove('dragging', 'selected');
    ghost.classList.add('file-drag-ghost');
    ghost.removeAttribute('data-path');
    ghost.style.paddingLeft = '';
    document.body.append(ghost);
    drag.ghost = ghost;
  }
  drag.ghost.style.left = `${event.clientX + 10}px`;
  drag.ghost.style.top = `${event.clientY - 10}px`;
  clearDropMarks();
  const box = treeEl().getBoundingClientRect();
  const inTree = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
  const boxes = rowBoxes();
  const target = rules.dropTarget(boxes, event.clientY, inTree, drag, workFolder());
  drag.target = target;
  if (target?.kind) boxes.find((b) => b.path === target.path)?.row.classList.add(DROP_CLASS[target.kind]);
}

function onDragEnd() {
  if (!drag) return;
  const { active, target, path, row, ghost } = drag;
  drag = null;
  clearDropMarks();
  ghost?.remove();
  row.classList.remove('dragging');
  if (active) {
    // The click that follows the release must not open or select the row.
    suppressClick = true;
    setTimeout(() => { suppressClick = false; }, 0);
    if (target && rules.movesItem(path, target.folder)) moveItem(path, target.folder);
  }
}

let suppressClick = false;

/** Wires the tree's clicks and menus and the dragging of rows. */
export function initFileDrag() {
  const tree = treeEl();
  if (!tree || tree.dataset.wired) return;
  tree.dataset.wired = 'true';
  tree.addEventListener('click', (event) => {
    if (suppressClick) return;
    const row = event.target.closest('.file-item');
    if (row && tree.contains(row)) {
      if (row.classList.contains('editing') && !row.dataset.path) return;
      onRowClick(row, event);
      return;
    }
    clearSelectedFolder();
    lastSelected = null;
    tree.classList.add('selected');
  });
  tree.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const row = event.target.closest('.file-item');
    if (row && tree.contains(row) && row.dataset.path) {
      if (!selected.has(row.dataset.path) || !row.classList.contains('selected')) selectOnly(row);
      showItemContextMenu(row, event.clientX, event.clientY);
      return;
    }
    clearFileTreeSelection();
    showTreeContextMenu(event.clientX, event.clientY);
  });
  tree.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const row = event.target.closest('.file-item');
    if (!row || !row.dataset.path || row.classList.contains('editing')) return;
    event.preventDefault();
    drag = { path: row.dataset.path, isFolder: isFolderRow(row), row, x: event.clientX, y: event.clientY, active: false, target: null };
  });
  document.addEventListener('mousemove', onDragMove);
  document.addEventListener('mouseup', onDragEnd);
  document.addEventListener('click', (event) => {
    const menu = document.getElementById('context-menu');
    if (menu && !menu.contains(event.target)) closeContextMenu();
  });
}

/** Tracks which area has the focus for F2, and clears the selection on presses elsewhere. */
export function setupSidebarFocusHandling() {
  const inPane = (target) => target?.closest?.('#editor-pane-1, #editor-pane-2');
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (target?.closest?.('#file-tree')) {
      focusArea = 'filetree';
      return;
    }
    const pane = inPane(target);
    if (pane) focusArea = 'editor';
    if (target?.closest?.('#sidebar') || target?.closest?.('#context-menu')) return;
    if (pane) {
      const key = pane.id === 'editor-pane-2' ? store.activeFile2 : store.activeFile;
      if (key) selectFileInExplorer(key);
      else clearFileTreeSelection();
    } else {
      clearFileTreeSelection();
    }
  }, true);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'F2') {
      if (inPane(event.target)) focusArea = 'editor';
      return;
    }
    if (event.target?.classList?.contains('inline-input')) return;
    if (focusArea === 'editor' || selected.size !== 1 || !lastSelected) return;
    event.preventDefault();
    event.stopPropagation();
    startRename(lastSelected);
  }, true);
}

// ---- Watching

const onFolderChange = rules.createChangeDebounce({
  delay: CHANGE_DELAY_MS,
  schedule: (fn, ms) => setTimeout(fn, ms),
  cancel: (id) => clearTimeout(id),
  reload: () => (workFolder() ? loadFileTree(workFolder()) : undefined),
  check: () => (workFolder() ? checkExternalChanges() : undefined),
});

/** Listens for folder changes (once) and watches the work folder. */
export async function watchSyncFolder() {
  if (!changeListener) {
    changeListener = true;
    listen('fs-changed', () => onFolderChange());
  }
  const folder = workFolder();
  if (!folder) return;
  try {
    await invoke('watch_folder', { path: folder });
  } catch (e) {
    console.warn('Failed to watch the work folder:', e);
  }
}

// ---- Search

const search = rules.createSearch({
  searchFolder: (folder, query) => invoke('search_files', { path: folder, query }),
  onBusy: () => showSearchStatus(rules.SEARCH_TEXTS.busy),
});

function showSearchStatus(text) {
  const results = document.getElementById('search-results');
  if (!results) return;
  const line = document.createElement('div');
  line.className = 'search-status';
  line.textContent = text;
  results.replaceChildren(line);
}

function hitElement(hit, query) {
  const item = document.createElement('div');
  item.className = 'search-result';
  item.dataset.path = hit.path;
  item.dataset.line = String(hit.line);
  const head = document.createElement('div');
  const name = document.createElement('span');
  name.className = 'filename';
  name.textContent = hit.filename;
  const where = document.createElement('span');
  where.className = 'path';
  where.textContent = `:${hit.line}`;
  head.append(name, where);
  const match = document.createElement('div');
  match.className = 'match';
  for (const part of rules.highlightParts(hit.text, query)) {
    if (part.mark) {
      const mark = document.createElement('mark');
      mark.textContent = part.text;
      match.append(mark);
    } else {
      match.append(document.createTextNode(part.text));
    }
  }
  item.append(head, match);
  item.addEventListener('click', () => openHit(hit.path, hit.line));
  return item;
}

/** Opens a hit's file and shows its line in the pane that shows the file. */
async function openHit(path, line) {
  await openFile(path);
  setTimeout(() => {
    const pane = !store.openFiles.has(path) && store.openFiles2.has(path) ? 2 : 1;
    const ed = pane === 2 ? store.editor2 : store.editor;
    if (!ed) return;
    ed.revealLineInCenter(line);
    ed.setPosition({ lineNumber: line, column: 1 });
    ed.focus();
  }, REVEAL_DELAY_MS);
}

/** Searches the work folder's source files for a text and lists the hits. */
export async function performSearch(query) {
  if (!document.getElementById('search-results')) return;
  const answer = await search(query, workFolder());
  if (!answer) return; // a newer search owns the panel
  const results = document.getElementById('search-results');
  if (!results) return;
  if (answer.status) return showSearchStatus(answer.status);
  const fragment = document.createDocumentFragment();
  for (const hit of answer.hits) fragment.append(hitElement(hit, String(query)));
  const more = rules.remainderText(answer.total);
  if (more) {
    const line = document.createElement('div');
    line.className = 'search-status';
    line.textContent = more;
    fragment.append(line);
  }
  results.replaceChildren(fragment);
}

// The editor follows its tabs in the tree and a run shows what it wrote.
fillSteps({ selectFileInExplorer, expandParentFolders, loadFileTree });
