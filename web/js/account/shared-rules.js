// The shared folder's rules without the page: names in the work folder, the backend's error
// texts, the co-editing socket's address and its reconnect schedule, received frames.
import { safeTerminalText } from '../console/line-text.js';
import { UnreadableReply } from '../backend-reply.js';
import { editorTextOf } from '../editor/text-form.js';

export const SHARED_PREFIX = 'shared://';
export const UPLOAD_LIMIT = 10 * 1024 * 1024;
export const MAX_NUMBERED = 999;
export const SERVER_TEXT_LIMIT = 500;
export const EDIT_DELAY_MS = 150;
export const CURSOR_GAP_MS = 80;
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_MAX_MS = 30000;
export const NO_FREE_NAME = '空いているファイル名がありません';

/** The tab key of a shared file. */
export const sharedTabKey = (path) => `${SHARED_PREFIX}${path}`;

/** The last segment of a backend path or a local path, after a slash or a backslash. */
export function lastSegment(path) {
  const text = String(path ?? '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/**
 * The name a shared file gets in the work folder: its last segment only, so a name from the
 * server can never point outside the folder. Answers { name } or { error }.
 */
export function workspaceName(name) {
  const last = lastSegment(name);
  if (last === '' || last === '.' || last === '..') return { error: `ファイル名が正しくありません: ${safeTerminalText(last)}` };
  if (CONTROL.test(last)) return { error: 'ファイル名に制御文字が含まれています' };
  return { name: last };
}

/** The name split at its last dot, unless that dot leads the name (".env" has no extension). */
export function splitName(name) {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { stem: name, ext: '' };
  return { stem: name.slice(0, dot), ext: name.slice(dot) };
}

/** The name itself, then "stem (1).ext" … "stem (999).ext". */
export function* candidateNames(name) {
  yield name;
  const { stem, ext } = splitName(name);
  for (let n = 1; n <= MAX_NUMBERED; n += 1) yield `${stem} (${n})${ext}`;
}

/** A file-system failure that means "the name is taken". */
export const isExistsError = (e) => /os error 17\)/.test(String(e?.message ?? e));

/**
 * Writes `bytes` under the first free name in `folder` and answers the path written; nothing is
 * ever written over. `env`: { join(folder, name), exists(path), createNew(path, bytes) } where
 * createNew fails with "(os error 17)" when the name was taken meanwhile.
 */
export async function freeWorkspacePath(folder, name, bytes, env) {
  for (const candidate of candidateNames(name)) {
    const path = await env.join(folder, candidate);
    if (await env.exists(path)) continue;
    try {
      await env.createNew(path, bytes);
      return path;
    } catch (e) {
      if (!isExistsError(e)) throw e;
    }
  }
  throw new Error(NO_FREE_NAME);
}

/** The reply's `error` when the body is a JSON object that has one, else the whole body. */
export function backendErrorText(body) {
  try {
    const value = JSON.parse(body);
    if (value && typeof value === 'object' && !Array.isArray(value) && 'error' in value) return String(value.error);
  } catch {
    // not JSON: the body itself
  }
  return String(body ?? '');
}

/** A text from the server made fit for one terminal line: no control characters, 500 at most. */
export function serverText(text) {
  const safe = safeTerminalText(String(text ?? ''));
  return [...safe].slice(0, SERVER_TEXT_LIMIT).join('');
}

/** The bytes of a file reply: `contentBase64` must be a text, else the reply is bad. */
export function replyBytes(reply, fromBase64) {
  if (!reply || typeof reply !== 'object' || typeof reply.contentBase64 !== 'string') {
    throw new UnreadableReply('contentBase64 がありません');
  }
  try {
    return fromBase64(reply.contentBase64);
  } catch {
    throw new UnreadableReply('contentBase64 が base64 ではありません');
  }
}

/**
 * A shared file's text as the editor shows it: UTF-8, then the rule every text that enters an
 * editor follows (a leading byte-order mark dropped, one line end).
 */
export function decodeSharedText(bytes) {
  return editorTextOf(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes));
}

/** The co-editing socket's address: http → ws, https → wss (any letter case), token in the query. */
export function sharedSocketUrl(base, token) {
  return `${String(base).replace(/^http/i, 'ws')}/ws/shared?token=${encodeURIComponent(token)}`;
}

/** The wait after the one just used: doubled, at most 30 s. */
export const nextReconnectDelay = (delay) => Math.min(delay * 2, RECONNECT_MAX_MS);

/** A received frame as { type, path, … }, or null when it is not one of ours. */
export function parseSocketFrame(data) {
  let msg;
  try {
    msg = JSON.parse(String(data));
  } catch {
    return null;
  }
  if (!msg || typeof msg !== 'object' || typeof msg.path !== 'string') return null;
  if (!['content', 'cursor', 'sync'].includes(msg.type)) return null;
  return msg;
}

/** A received cursor placed inside the model: integer parts, line 1…lineCount, column ≥ 1. */
export function remoteCursorPlace(line, column, lineCount) {
  const whole = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0);
  return {
    line: Math.min(Math.max(whole(line), 1), Math.max(lineCount, 1)),
    column: Math.max(whole(column), 1),
  };
}

/** Whether `dir` is `path` or lies below it. */
export const isAtOrBelow = (dir, path) => dir === path || dir.startsWith(`${path}/`);

/** The toolbar's target name and tooltip for a backend folder ("" is the root). */
export function targetLabel(dir) {
  if (!dir) return { text: '共有フォルダ', title: 'アップロード/作成先: （ルート）' };
  return { text: lastSegment(dir), title: `アップロード/作成先: ${dir}` };
}

/** Bytes and text to base64 and back, without the page. */
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const textToBase64 = (text) => bytesToBase64(new TextEncoder().encode(text));
