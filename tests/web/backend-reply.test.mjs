// What the learner reads when a backend reply cannot be read, whichever road found it out.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  UNREADABLE_REPLY, UnreadableReply, failureText, readReplyObject, replyObjectOrNull, unreadableFailure,
} from '../../web/js/backend-reply.js';
import { jsonWords } from './fixtures/json-words.mjs';

test('a body that is no JSON object is unreadable, with the reader\'s words after the sentence', () => {
  for (const body of ['oops', '<html>', '', '{"a":']) {
    assert.throws(() => readReplyObject(body), (e) => e instanceof UnreadableReply
      && e.message === `${UNREADABLE_REPLY}（${jsonWords(body)}）`, body);
  }
  for (const body of ['null', '[1]', '"text"', '3']) {
    assert.throws(() => readReplyObject(body), (e) => e instanceof UnreadableReply
      && e.message.startsWith(`${UNREADABLE_REPLY}（JSON オブジェクトではありません`), body);
  }
  assert.deepEqual(readReplyObject('{"a":1}'), { a: 1 });
  assert.equal(replyObjectOrNull('oops'), null);
  assert.deepEqual(replyObjectOrNull('{"error":"x"}'), { error: 'x' });
});

test('failures: unreadable replies read as the sentence, a reply that never came keeps its own text', () => {
  const url = 'http://127.0.0.1:9/api/ai/explain';
  const cases = [
    ['the AI command\'s decoding failure', new Error('error decoding response body: [json.exception.parse_error.101] parse error at line 1'),
      `${UNREADABLE_REPLY}（[json.exception.parse_error.101] parse error at line 1）`],
    ['a rejected command is a bare text', 'error decoding response body: missing field `success`',
      `${UNREADABLE_REPLY}（missing field \`success\`）`],
    ['an oversized reply header', `error sending request for url (${url}): the reply's header is too large (over 100 KiB)`,
      `${UNREADABLE_REPLY}（the reply's header is too large (over 100 KiB)）`],
    ['the page\'s own reading', new UnreadableReply('bad'), `${UNREADABLE_REPLY}（bad）`],
    ['no connection', `error sending request for url (${url}): Connection refused`, null],
    ['a text of the server', new Error('APIエラー (500): oops'), null],
  ];
  for (const [what, failure, expected] of cases) {
    assert.equal(unreadableFailure(failure)?.message ?? null, expected, what);
    assert.equal(failureText(failure), expected ?? String(failure?.message ?? failure), what);
  }
});
