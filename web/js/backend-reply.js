// Reading the backend's replies, and what the learner reads when one cannot be read: one Japanese
// sentence with the reader's own words after it, the same for every backend call of the page,
// instead of a JSON reader's or the HTTP client's jargon on its own.

export const UNREADABLE_REPLY = 'サーバーの応答を読み取れませんでした';

/** The learner's text for an unreadable reply; the detail, when there is one, follows in brackets. */
export function unreadableText(detail) {
  const words = String(detail ?? '').trim();
  return words === '' ? UNREADABLE_REPLY : `${UNREADABLE_REPLY}（${words}）`;
}

/** A reply that arrived but could not be read; its message is the learner's text. */
export class UnreadableReply extends Error {
  constructor(detail) {
    super(unreadableText(detail));
    this.name = 'UnreadableReply';
    this.detail = String(detail ?? '');
  }
}

/** A reply body as a JSON object (not null, not a list); anything else throws `UnreadableReply`. */
export function readReplyObject(body) {
  let value;
  try {
    value = JSON.parse(body);
  } catch (e) {
    throw new UnreadableReply(e?.message ?? String(e));
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new UnreadableReply(`JSON オブジェクトではありません: ${String(body).slice(0, 80)}`);
  }
  return value;
}

/** A reply body as a JSON object, or null: for failure replies, whose body only may explain. */
export function replyObjectOrNull(body) {
  try {
    return readReplyObject(body);
  } catch {
    return null;
  }
}

// The native commands' texts for a reply that came but could not be read: a success body that is
// not the record expected, and a reply whose header is too large to take in.
const DECODE_LEAD = 'error decoding response body: ';
const HEADER_TOO_LARGE = "the reply's header is too large";

/**
 * The failure as an `UnreadableReply` when it stands for a reply that could not be read (the
 * page's own reading or a command's), else null: a reply that never came is another matter.
 */
export function unreadableFailure(failure) {
  if (failure instanceof UnreadableReply) return failure;
  const text = String(failure?.message ?? failure ?? '');
  if (text.startsWith(DECODE_LEAD)) return new UnreadableReply(text.slice(DECODE_LEAD.length));
  const at = text.indexOf(HEADER_TOO_LARGE);
  if (at !== -1) return new UnreadableReply(text.slice(at));
  return null;
}

/** The text a failure is told by: the learner's sentence for an unreadable reply, else its own. */
export function failureText(failure) {
  const unreadable = unreadableFailure(failure);
  if (unreadable) return unreadable.message;
  return String(failure?.message ?? failure);
}
