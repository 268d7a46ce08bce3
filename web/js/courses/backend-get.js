// One GET of the backend for the ranking and the statistics, through `http_request` with the
// sign-in token. Answers { ok: true, data } for status 200 with a JSON object, { failed: true }
// for any other status (a 401 included: nothing here ends the sign-in), { unreadable: text }
// when a reply came but could not be read, and { offline: true } when no reply came.
import { readReplyObject, unreadableFailure } from '../backend-reply.js';

export const OFFLINE_TEXT = 'サーバーに接続できません';

export async function backendGet({ invoke, serverUrl, token }, path) {
  let reply;
  try {
    reply = await invoke('http_request', {
      url: `${serverUrl}${path}`,
      method: 'GET',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: null,
    });
  } catch (e) {
    const unreadable = unreadableFailure(e);
    return unreadable ? { unreadable: unreadable.message } : { offline: true };
  }
  if (reply?.status !== 200) return { failed: true, status: reply?.status };
  try {
    return { ok: true, data: readReplyObject(reply.body) };
  } catch (e) {
    return { unreadable: e.message };
  }
}

/** What a GET that did not succeed reads as: `failedText` for a failure status. */
export function notGotText(got, failedText) {
  if (got.failed) return failedText;
  return got.unreadable ?? OFFLINE_TEXT;
}
