// Whether a text tab is modified: its model's text differs from the record's `content`, exactly,
// without reading the whole text at every key.
//
// Per record the model's edits since `content` was last compared are followed: the text before
// the first edited offset and after the last one is untouched, so the text can only equal
// `content` when its length does and the stretch between equals the same stretch of `content`.
// An undo back to the compared state gives the model's alternative version id of that state,
// which settles it without any text. A whole text is read only when `content` or the model was
// replaced (open, save, reload), not per key.
// No DOM here, so node's test runner can run it.

const marks = new WeakMap();

// A model that cannot report its edits (an older stand-in) is compared whole each time.
const canFollow = (model) => ['onDidChangeContent', 'getVersionId', 'getAlternativeVersionId', 'getValueLength', 'getValueInRange', 'getPositionAt']
  .every((name) => typeof model?.[name] === 'function');

function commonPrefix(a, b) {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i += 1;
  return i;
}

function commonSuffix(a, b, limit) {
  const n = Math.min(a.length, b.length) - limit;
  let i = 0;
  while (i < n && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i += 1;
  return i;
}

// Compares the whole text once and starts following the model's edits from there.
function rebase(record, previous) {
  const { model, content } = record;
  const text = model.getValue();
  const prefix = commonPrefix(text, content);
  const mark = previous?.model === model ? previous : { model, subscription: null };
  Object.assign(mark, {
    base: content,
    length: text.length,
    prefix,
    suffix: commonSuffix(text, content, prefix),
    equalAt: text === content ? model.getAlternativeVersionId() : null,
    version: model.getVersionId(),
    stale: false,
  });
  if (!mark.subscription) {
    previous?.subscription?.dispose?.();
    mark.subscription = model.onDidChangeContent((event) => follow(mark, event));
  }
  marks.set(record, mark);
  return mark;
}

// Each event is taken once, whether from the model or from the editor that shows it, which may
// hear of it first.
function follow(mark, event) {
  if (typeof event?.versionId === 'number') {
    if (event.versionId <= mark.version) return;
    mark.version = event.versionId;
  }
  const changes = event?.changes ?? [];
  // A new text or a change of line ends moves every offset: compare afresh.
  if (event?.isFlush || changes.length === 0) {
    mark.stale = true;
    return;
  }
  // Offsets of one event are all in the text as it was before it.
  const before = mark.length;
  let grown = 0;
  for (const { rangeOffset, rangeLength, text } of changes) {
    mark.prefix = Math.min(mark.prefix, rangeOffset);
    mark.suffix = Math.min(mark.suffix, before - rangeOffset - rangeLength);
    grown += text.length - rangeLength;
  }
  mark.length = before + grown;
}

/**
 * Whether the record's model text differs from its `content`. `event`: the content change that
 * prompted the question, when the caller heard of it before the model's own listener did.
 */
export function isModified(record, event) {
  const { model, content } = record;
  if (typeof content !== 'string') return false;
  if (!canFollow(model)) return model.getValue() !== content;
  let mark = marks.get(record);
  if (mark && event) follow(mark, event);
  if (!mark || mark.model !== model || mark.base !== content || mark.stale) mark = rebase(record, mark);
  const length = model.getValueLength();
  // Edits it did not hear of: compare afresh.
  if (length !== mark.length || model.getVersionId() !== mark.version) mark = rebase(record, mark);
  if (mark.equalAt !== null && model.getAlternativeVersionId() === mark.equalAt) return false;
  if (length !== content.length) return true;
  const from = Math.min(mark.prefix, length);
  const to = Math.max(from, length - mark.suffix);
  if (from === to) return false;
  const start = model.getPositionAt(from);
  const end = model.getPositionAt(to);
  const range = { startLineNumber: start.lineNumber, startColumn: start.column, endLineNumber: end.lineNumber, endColumn: end.column };
  return model.getValueInRange(range) !== content.slice(from, to);
}

/** Stops following a record's model (its tab has closed). */
export function forgetRecord(record) {
  const mark = marks.get(record);
  if (!mark) return;
  mark.subscription?.dispose?.();
  marks.delete(record);
}
