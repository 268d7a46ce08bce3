// The explorer's rules without the page: names, drop targets, re-keying after a rename or a
// move, the tree's depth and order, the search's answer and the reload debounce.

/** Names the explorer never shows (dot names are already left out by the listing). */
export function isHiddenName(name) {
  return name === '.venv' || name === '__pycache__' || name.startsWith('.');
}

/**
 * A missing folder or file, by the system error text's ending or the command's own word. The
 * closing parenthesis is part of the test: "os error 2" alone would also match code 20.
 */
export function isMissingPathError(text) {
  const s = String(text ?? '');
  return s.includes('(os error 2)') || s.includes('(os error 3)') || s.includes('見つかりません');
}

/** Whether `path` lies below `folder` (not the folder itself). */
export function isInside(path, folder) {
  return path.startsWith(`${folder}/`);
}

/** The path's last component (split at "/"). */
export function lastName(path) {
  const parts = String(path).split('/');
  return parts[parts.length - 1] || String(path);
}

/** The folder part of a path, or '' for a bare name. */
export function parentOf(path) {
  const i = path.lastIndexOf('/');
  return i <= 0 ? (i === 0 ? '/' : '') : path.slice(0, i);
}

/** Refuses names that are no name in a folder: empty, ".", ".." or holding "/". */
export function nameProblem(name) {
  if (name === '.' || name === '..' || name.includes('/')) return `「${name}」は名前に使えません`;
  return null;
}

/** Stem and extension split at the last dot, when it comes after the first character. */
export function splitName(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { stem: name, ext: '' };
  return { stem: name.slice(0, dot), ext: name.slice(dot) };
}

/** The part of an inline field's text to select: a file's stem, else all of it. */
export function inlineSelection(name, isFolder) {
  if (isFolder) return [0, name.length];
  return [0, splitName(name).stem.length];
}

/** Proposals for a new file. */
export function* newFileNames() {
  yield 'untitled.py';
  for (let n = 1; ; n += 1) yield `untitled_${n}.py`;
}

/** Proposals for a new folder. */
export function* newFolderNames() {
  yield '新しいフォルダ';
  for (let n = 1; ; n += 1) yield `新しいフォルダ_${n}`;
}

/** Proposals for a copy of an item named `name`. */
export function* copyNames(name, isFolder) {
  const { stem, ext } = isFolder ? { stem: name, ext: '' } : splitName(name);
  yield `${stem}_copy${ext}`;
  for (let n = 1; ; n += 1) yield `${stem}_copy_${n}${ext}`;
}

export const UPLOAD_TRIES = 999;

/** Proposals for an uploaded file: the name, then "stem (n).ext" up to n = 999. */
export function* uploadNames(name) {
  yield name;
  const { stem, ext } = splitName(name);
  for (let n = 1; n <= UPLOAD_TRIES; n += 1) yield `${stem} (${n})${ext}`;
}

/**
 * The first proposal `isFree` accepts (a failing check counts as free); when every proposal of
 * a finite list is taken, the last one.
 */
export async function firstFree(names, isFree) {
  let last = null;
  for (const name of names) {
    last = name;
    let free;
    try {
      free = await isFree(name);
    } catch {
      free = true;
    }
    if (free) return name;
  }
  return last;
}

/**
 * Where a new item goes: the selected folder; else the folder of the last-selected file while
 * it is still selected; else the work folder. `dirname` may fail; the work folder follows then.
 */
export async function targetFolder({ selectedFolder, lastSelected, lastIsFile, selected, workFolder }, dirname) {
  if (selectedFolder) return selectedFolder;
  if (lastSelected && lastIsFile && selected.has(lastSelected)) {
    try {
      const folder = await dirname(lastSelected);
      if (folder) return folder;
    } catch {
      // the work folder follows
    }
  }
  return workFolder;
}

/**
 * The drop target under the pointer. `rows` are the tree's rows in document order:
 * { path, isFolder, open, top, bottom, parent } (parent: the folder that holds the row). Rows
 * that take no room (inside closed folders) never match. Answers { kind, folder, path } (kind
 * "above", "below", "folder" or null for the work folder without an indication), or null when
 * the pointer is outside the tree.
 */
export function dropTarget(rows, y, inTree, dragged, workFolder) {
  if (!inTree) return null;
  for (const row of rows) {
    if (row.bottom <= row.top) continue;
    if (row.path === dragged.path || (dragged.isFolder && isInside(row.path, dragged.path))) continue;
    if (y < row.top || y >= row.bottom) continue;
    const offset = (y - row.top) / (row.bottom - row.top);
    if (row.isFolder) {
      if (offset < 1 / 3) return { kind: 'above', folder: row.parent, path: row.path };
      if (offset >= 2 / 3) {
        return row.open ? { kind: 'folder', folder: row.path, path: row.path } : { kind: 'below', folder: row.parent, path: row.path };
      }
      return { kind: 'folder', folder: row.path, path: row.path };
    }
    return { kind: offset < 0.5 ? 'above' : 'below', folder: row.parent, path: row.path };
  }
  return { kind: null, folder: workFolder, path: null };
}

/** Whether a drop moves anything: not onto itself, not into itself, not where it already is. */
export function movesItem(itemPath, target) {
  if (!target) return false;
  if (target === itemPath || isInside(target, itemPath)) return false;
  return parentOf(itemPath) !== target;
}

/** The key a record moves to when `oldPath` became `newPath`, or null when it is not below it. */
export function rekeyedPath(key, oldPath, newPath) {
  if (key === oldPath) return newPath;
  if (typeof key === 'string' && isInside(key, oldPath)) return newPath + key.slice(oldPath.length);
  return null;
}

/**
 * Re-keys one pane's records in place, keeping their order. Answers the moves made as
 * [oldKey, newKey] pairs.
 */
export function rekeyRecords(records, oldPath, newPath) {
  const moves = [];
  const entries = [...records];
  for (const [key] of entries) {
    const next = rekeyedPath(key, oldPath, newPath);
    if (next !== null && next !== key) moves.push([key, next]);
  }
  if (moves.length === 0) return moves;
  const renamed = new Map(moves);
  records.clear();
  for (const [key, record] of entries) records.set(renamed.get(key) ?? key, record);
  return moves;
}

/** The tree's order: folders first, then files, each by the locale's comparison of names. */
// One collator for every comparison: localeCompare sets one up on each call, which made
// sorting a large tree take seconds.
const nameOrder = new Intl.Collator();

export function sortNodes(nodes) {
  return nodes
    .filter((n) => !isHiddenName(n.name))
    .sort((a, b) => {
      const af = Array.isArray(a.children);
      const bf = Array.isArray(b.children);
      if (af !== bf) return af ? -1 : 1;
      return nameOrder.compare(a.name, b.name);
    });
}

// ---- Search

export const SEARCH_MIN = 2;
export const SEARCH_LIMIT = 100;

export const SEARCH_TEXTS = {
  short: '2文字以上入力してください',
  noFolder: '作業フォルダを設定してください',
  busy: '検索中...',
  none: '結果が見つかりませんでした',
  failed: '検索エラー',
};

/**
 * The hits to show from the native search's answer: files in tree order, each
 * { name, path, count, lines: [{ line, text }] } (count may exceed the lines it lists). The
 * first SEARCH_LIMIT lines become hits, their text trimmed; `total` counts every line found.
 */
export function searchAnswer(files) {
  const hits = [];
  let total = 0;
  for (const file of files ?? []) {
    total += Number(file.count) || 0;
    for (const { line, text } of file.lines ?? []) {
      if (hits.length >= SEARCH_LIMIT) break;
      hits.push({ path: file.path, filename: file.name, line, text: String(text).trim() });
    }
  }
  if (total === 0) return { status: SEARCH_TEXTS.none };
  return { hits, total };
}

// The most occurrences marked in one hit's line: the line shows on one row, and a line of
// repeated hits must not become thousands of elements.
export const SEARCH_MARKS = 20;

/**
 * A line split into plain parts and marked parts, each occurrence of the query found as literal
 * text without regard to case, the first SEARCH_MARKS of them marked: [{ text, mark }].
 */
export function highlightParts(line, query) {
  const parts = [];
  const needle = query.toLowerCase();
  if (!needle) return [{ text: line, mark: false }];
  const hay = line.toLowerCase();
  let at = 0;
  for (let marks = 0; marks < SEARCH_MARKS; marks += 1) {
    const found = hay.indexOf(needle, at);
    if (found < 0) break;
    if (found > at) parts.push({ text: line.slice(at, found), mark: false });
    parts.push({ text: line.slice(found, found + needle.length), mark: true });
    at = found + needle.length;
  }
  if (at < line.length) parts.push({ text: line.slice(at), mark: false });
  return parts;
}

/** The line under the shown hits when there are more. */
export function remainderText(total) {
  return total > SEARCH_LIMIT ? `他 ${total - SEARCH_LIMIT} 件...` : null;
}

/**
 * A search where only the latest one answers: `run(query, folder)` resolves to
 * { status } or { hits, total }, or null when a newer search started meanwhile.
 * env: { searchFolder(folder, query) (the native search's answer), onBusy() }.
 */
export function createSearch(env) {
  let generation = 0;
  return async function run(query, folder) {
    generation += 1;
    const mine = generation;
    const current = () => mine === generation;
    const text = String(query ?? '');
    if (text.length < SEARCH_MIN) return { status: SEARCH_TEXTS.short };
    if (!folder) return { status: SEARCH_TEXTS.noFolder };
    env.onBusy?.();
    let files;
    try {
      // One native call reads the whole folder; only the latest search's answer is used.
      files = await env.searchFolder(folder, text);
    } catch {
      return current() ? { status: SEARCH_TEXTS.failed } : null;
    }
    if (!current()) return null;
    return searchAnswer(files);
  };
}

/**
 * Folds a burst of change events into one reload after `delay` ms of quiet, then one check
 * of the open files. env: { delay, schedule(fn, ms), cancel(id), reload(), check() }.
 */
export function createChangeDebounce(env) {
  let timer = null;
  return function notify() {
    if (timer !== null) env.cancel(timer);
    timer = env.schedule(async () => {
      timer = null;
      try {
        await env.reload();
      } finally {
        await env.check();
      }
    }, env.delay);
  };
}

// ---- Keeping rows across reloads

/** A row's identity across reloads: its path and whether it is a folder. */
export function rowKey(node) {
  return `${Array.isArray(node.children) ? 'd' : 'f'}:${node.path}`;
}

/**
 * What turns a container's rows `oldKeys` into `newKeys` (both in order, keys unique) while
 * touching as few rows as possible: { remove: keys to drop, insert: [{ key, before }] } where
 * each insert (a new row, or a kept one that moves) goes before the row `before` (a row that
 * stays where it is) or at the end (null), applied in order. The rows left in place are the
 * longest run of kept rows whose order did not change, so a reload of a large folder that
 * gained one file inserts one row.
 */
export function rowPlan(oldKeys, newKeys) {
  const wanted = new Set(newKeys);
  const remove = oldKeys.filter((k) => !wanted.has(k));
  const oldAt = new Map(oldKeys.map((k, i) => [k, i]));
  // Longest increasing run of old positions along the new order (patience sorting).
  const kept = [];
  for (let i = 0; i < newKeys.length; i += 1) if (oldAt.has(newKeys[i])) kept.push(i);
  const tails = [];
  const prev = new Array(kept.length).fill(-1);
  for (let j = 0; j < kept.length; j += 1) {
    const value = oldAt.get(newKeys[kept[j]]);
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (oldAt.get(newKeys[kept[tails[mid]]]) < value) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[j] = tails[lo - 1];
    tails[lo] = j;
  }
  const still = new Set();
  for (let j = tails.length ? tails[tails.length - 1] : -1; j >= 0; j = prev[j]) still.add(newKeys[kept[j]]);
  const insert = [];
  let anchor = null;
  for (let i = newKeys.length - 1; i >= 0; i -= 1) {
    const key = newKeys[i];
    if (still.has(key)) anchor = key;
    else insert.push({ key, before: anchor });
  }
  insert.reverse();
  return { remove, insert };
}

/**
 * Room a row keeps for its icon and the start of its name: past the depth where the indent
 * would leave less, it stops growing, so every name stays readable in a narrow sidebar.
 */
export const NAME_ROOM = 110;

/** A row's left padding at a depth: 10 px and 15 px a level, within the room for the name. */
export function rowIndent(depth) {
  return `min(${10 + 15 * depth}px, calc(100% - ${NAME_ROOM}px))`;
}

/** A folder the listing did not descend into (below its depth bound): listed when opened. */
export function isUnlisted(node) {
  return node?.unlisted === true;
}
