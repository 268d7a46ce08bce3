// What the chat does with the AI's words before any of it reaches the page: the personas and
// their pictures, escaping, inline code, fenced code blocks, and reading an answer as a list of
// messages. No DOM here: everything answers text or plain values, and nothing the AI wrote
// ever comes out as markup.

/** The two personas and the learner: display name and the moods that have a picture. */
export const PERSONAS = {
  vermole: { name: 'ぺるも君', moods: ['normal', 'happy', 'smile', 'wink', 'doubt', 'worry'] },
  tolvin: { name: 'とるみん君', moods: ['normal', 'happy', 'smile', 'question', 'doubt', 'sad'] },
  user: { name: 'あなた', moods: [] },
};

/** The class a message of `speaker` carries: its own key when known, else `other`. */
export function speakerClass(speaker) {
  return Object.hasOwn(PERSONAS, speaker) ? speaker : 'other';
}

/**
 * The avatar picture of a persona in a mood, or null where the message shows the placeholder
 * (the learner, an unknown speaker). A mood outside the persona's list is its normal face; the
 * path is only ever built from the lists above.
 */
export function avatarPath(speaker, mood) {
  if (speaker !== 'vermole' && speaker !== 'tolvin') return null;
  const face = PERSONAS[speaker].moods.includes(mood) ? mood : 'normal';
  return `/${speaker}/${speaker}-${face}.png`;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text as markup that shows exactly that text, in element content and attribute values alike. */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

const lineBreaks = (markup) => markup.replace(/\n/g, '<br>');

/**
 * Escaped markup with every run between two backticks, or between 「 and 」, made inline code
 * (the marks themselves dropped). It only wraps what is already escaped, so a run never
 * becomes markup of its own.
 */
export function formatInlineCode(markup) {
  return markup.replace(/`([^`]+)`|「([^」]+)」/g, (_, tick, corner) => `<code>${tick ?? corner}</code>`);
}

/** One code block's markup; the label and the code go in as text. */
export function codeBlockMarkup(code, language) {
  return '<div class="chat-code-block"><div class="chat-code-header">'
    + `<span class="chat-code-lang">${escapeHtml(language || 'python')}</span>`
    + '<button class="chat-code-copy" type="button"><img class="codicon-svg" src="/icons/copy.svg" alt=""></button>'
    + `</div><pre class="chat-code-content"><code>${escapeHtml(code)}</code></pre></div>`;
}

/** Prose between code blocks: escaped, line breaks kept, inline code marked. */
function proseMarkup(text) {
  return formatInlineCode(lineBreaks(escapeHtml(text)));
}

/**
 * The fenced blocks of a text shown at once, in order: { start, end, language, code }. A fence
 * is three backticks, an optional language of word characters and an optional line break; its
 * code runs to the next three backticks or, unclosed, to the end of the text.
 */
export function findFences(text) {
  const blocks = [];
  const fence = /```(\w*)\n?([\s\S]*?)(?:```|$)/g;
  for (let m = fence.exec(text); m; m = fence.exec(text)) {
    blocks.push({ start: m.index, end: m.index + m[0].length, language: m[1], code: m[2] });
  }
  return blocks;
}

/** The markup of a message shown at once (not typed). */
export function formatChatText(text) {
  const source = String(text ?? '');
  let out = '';
  let at = 0;
  for (const block of findFences(source)) {
    out += proseMarkup(source.slice(at, block.start));
    const code = block.code.trim();
    if (code) out += codeBlockMarkup(code, block.language);
    at = block.end;
    if (source[at] === '\n') at += 1;
  }
  return out + proseMarkup(source.slice(at));
}

// ---- reading an answer ----

const LIST_KEYS = ['conversation', 'messages', 'data'];

/** The message list an answer holds as it stands (an array, or one under a list key). */
function listIn(value) {
  if (Array.isArray(value)) return value;
  if (value === null || typeof value !== 'object') return null;
  const key = LIST_KEYS.find((k) => value[k] !== undefined && value[k] !== null);
  return key !== undefined && Array.isArray(value[key]) ? value[key] : null;
}

function asText(answer) {
  if (typeof answer === 'string') return answer;
  return JSON.stringify(answer) ?? String(answer);
}

/**
 * The JSON an answer's text holds: the whole text, else a fenced block marked json, else the
 * stretch from the first "[{" to the last "}]". Throws when none of them reads.
 */
function parseAnswerText(text) {
  try {
    return JSON.parse(text);
  } catch {
    // not the whole text; look inside it
  }
  const fenced = /```json([\s\S]*?)```/.exec(text);
  if (fenced) return JSON.parse(fenced[1].trim());
  const open = /\[\s*\{/.exec(text);
  const closes = [...text.matchAll(/\}\s*\]/g)];
  const close = closes.at(-1);
  if (!open || !close || close.index + close[0].length <= open.index) throw new SyntaxError('no message list in the answer');
  return JSON.parse(text.slice(open.index, close.index + close[0].length));
}

const STRING = String.raw`"(?:[^"\\]|\\[\s\S])*"`;
const SPEAKER_FIRST = new RegExp(String.raw`\{\s*"speaker"\s*:\s*(${STRING})\s*,\s*"text"\s*:\s*(${STRING})\s*\}`, 'g');
const TEXT_FIRST = new RegExp(String.raw`\{\s*"text"\s*:\s*(${STRING})\s*,\s*"speaker"\s*:\s*(${STRING})\s*\}`, 'g');

/**
 * A string literal of a broken answer: read as JSON (raw control characters allowed, which the
 * AI leaves in), else with only its \n and \" escapes undone.
 */
function decodeLiteral(literal) {
  const tame = literal.replace(/[\u0000-\u001f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  try {
    return JSON.parse(tame);
  } catch {
    return literal.slice(1, -1).replace(/\\n/g, '\n').replace(/\\"/g, '"');
  }
}

/** The speaker-and-text objects a text that is not JSON still holds, in order. */
function salvageMessages(text) {
  const found = [...text.matchAll(SPEAKER_FIRST)].map((m) => ({ speaker: decodeLiteral(m[1]), text: decodeLiteral(m[2]) }));
  if (found.length > 0) return found;
  return [...text.matchAll(TEXT_FIRST)].map((m) => ({ speaker: decodeLiteral(m[2]), text: decodeLiteral(m[1]) }));
}

/** Whether a message of a list is typed: it names a speaker and has a text. */
export function isTypable(message) {
  return typeof message?.speaker === 'string' && message.speaker !== ''
    && typeof message.text === 'string' && message.text !== '';
}

/**
 * The messages to type for an answer of any shape: [{ speaker, text, mood? }]. An answer that
 * holds no list of messages is one message of the first persona with the whole text.
 */
export function parseConversation(answer) {
  const whole = () => [{ speaker: 'vermole', text: asText(answer) }];
  const direct = listIn(answer);
  if (direct) return direct.some(isTypable) ? direct : whole();
  const text = asText(answer);
  let value;
  try {
    value = parseAnswerText(text);
  } catch {
    const found = salvageMessages(text);
    return found.length > 0 ? found : whole();
  }
  const list = listIn(value);
  return list?.some(isTypable) ? list : whole();
}

/**
 * How many characters of a typed text show `elapsed` ms after its typing began, `typed` being
 * shown already: one every `delay` ms by the clock, so a step that came late catches up, and
 * at least one more a step, so a clock set back never stalls it; never more than `total`.
 */
export function charsDue(elapsed, delay, typed, total) {
  return Math.min(total, Math.max(typed + 1, Math.floor(elapsed / delay)));
}

/** The wait until the character after the first `typed` is due (0 when it is overdue). */
export function nextCharIn(elapsed, delay, typed) {
  return Math.max(0, (typed + 1) * delay - elapsed);
}
