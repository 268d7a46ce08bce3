// The form of a text file on disk (a leading byte-order mark, its line ends) and the text the
// editor shows for it. Monaco drops a leading BOM and gives its model one line end, so a tab
// keeps the file's form beside the editor's text and the file is written back in that form.
//
// The rule for a text tab's record:
//   record.textForm = detectTextForm(raw)   the form of the file as read;
//   record.content  = editorTextOf(raw)     the text as the editor shows it, the last read or
//                                           saved, so "modified" is editor.getValue() !== content;
//   the model is made from record.content, its line end the file's (CRLF, else LF), and a save writes toFileText(editor.getValue(), record.textForm).
// A file with uniform line ends (LF, CRLF or lone CR), with or without a BOM or a final line
// end, is written back byte for byte when nothing was changed. A file with mixed line ends is
// written with the first line end it had throughout.
// No DOM here, so node's test runner can run it.

const BOM = '\ufeff';
const LINE_END = /\r\n|\r|\n/g;

/** The file's form: whether it starts with a BOM, and its first line end ("\n" when none). */
export function detectTextForm(raw) {
  const text = String(raw ?? '');
  const first = /\r\n|\r|\n/.exec(text);
  return { bom: text.startsWith(BOM), eol: first ? first[0] : '\n' };
}

/**
 * The line end of the editor's model for a form. Monaco's models know LF and CRLF only, and
 * take every lone CR as a line end; a lone-CR file is shown with LF and written back with CR.
 */
function modelEolOf(form) {
  return form?.eol === '\r\n' ? '\r\n' : '\n';
}

// Whether every line end of the text is already `eol`: a scan, where a replace would build a
// second copy of a file's whole text.
function onlyLineEnd(text, eol) {
  if (eol === '\n') return !text.includes('\r');
  if (eol === '\r') return !text.includes('\n');
  return !/\r(?!\n)|(?<!\r)\n/.test(text);
}

function withLineEnd(text, eol) {
  return onlyLineEnd(text, eol) ? text : text.replace(LINE_END, eol);
}

/** The text as the editor shows it: the BOM dropped, every line end the model's. */
export function editorTextOf(raw) {
  const text = String(raw ?? '');
  const eol = modelEolOf(detectTextForm(text));
  return withLineEnd(text.startsWith(BOM) ? text.slice(1) : text, eol);
}

/** The text to write for the editor's text: the BOM put back, every line end the file's. */
export function toFileText(editorText, form) {
  const text = withLineEnd(String(editorText ?? ''), form?.eol ?? '\n');
  return form?.bom ? BOM + text : text;
}
