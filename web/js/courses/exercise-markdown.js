// The exercises' Markdown (problem, expected output, hints) turned into markup that is safe to
// put into the app's own page. The libraries come in as arguments: the page passes the shipped
// files, the tests the packages themselves.

// Besides the script, handlers and script addresses the sanitiser drops anyway: a style block or
// attribute can lay a layer over the whole app, a form can navigate it, and the rest are
// controls or frames that have no place in a problem text.
export const FORBIDDEN_TAGS = Object.freeze([
  'style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed',
]);
export const FORBIDDEN_ATTRIBUTES = Object.freeze(['style']);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** `text` with every character that markup reads specially written as an entity. */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/**
 * A function from Markdown text to sanitised markup ("" for a missing or blank text).
 * `markedLib` is the marked module (its `Marked` class, so the shared instance stays as it
 * is), `purify` a DOMPurify instance over the page's window. It throws when a library does.
 */
export function createMarkdownRenderer(markedLib, purify) {
  const md = new markedLib.Marked({
    gfm: true,
    breaks: true,
    renderer: {
      // Renderer overrides get the token and escape for themselves: its text is the raw code.
      codespan({ text }) {
        return `<code class="ex-inline-code">${escapeHtml(text)}</code>`;
      },
    },
  });
  return function renderMarkdown(text) {
    if (text === null || text === undefined) return '';
    const source = String(text);
    if (!source.trim()) return '';
    const html = md.parse(source, { gfm: true, breaks: true, async: false }).trim();
    return purify.sanitize(html, {
      FORBID_TAGS: [...FORBIDDEN_TAGS],
      FORBID_ATTR: [...FORBIDDEN_ATTRIBUTES],
    });
  };
}
