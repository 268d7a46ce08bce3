// The chat's rules without the page: which AI buttons are usable, what counts as code to send,
// how a failed question reads, when a failure means the sign-in has ended, and the waiting
// message after a refusal for asking too soon. Plain values in, plain values out.

import { failureText as backendFailureText, readReplyObject } from '../backend-reply.js';

/** The chat's own texts. */
export const TEXTS = {
  emptyCode: 'コードが空っぽだよ！まずはコードを書いてみてね。',
  emptyError: 'エラー情報が見つからないよ。もう一度実行してみてね。',
  signInNeeded: 'ログインが必要です！左下のアイコンからGoogleでログインしてくださいね。',
  noServer: 'AIサーバーURLまたはOpenAI APIキーを設定してください',
  apiError: 'APIエラー',
  explainErrorFailed: 'エラー解説に失敗しました',
  tooSoon: 'AIの利用間隔が短すぎます',
  failedPrefix: 'エラーが発生したよ: ',
  chatFailedPrefix: 'エラーが発生しました: ',
  explainQuestion: 'ぺるもさん、このコードについて教えてもらえますか？',
  checkQuestion: 'ぺるもさん、このコードは問題ないでしょうか？',
  errorQuestion: 'ぺるもさん、エラーが出てしまいました。どうすればよいでしょうか？',
  thinking: '考え中',
  waitingLead: 'せっかくですから、もう少しだけ考えてみませんか？',
  waitingGeneric: '少し時間を置いてから、もう一度試してみてくださいね。',
  passed: '合格！',
  notYet: 'もう少し！',
  scoreUnit: '点',
  bestLead: '最高：',
};

/** The AI command's answer to a token the backend does not accept, word for word. */
export const EXPIRED_SIGN_IN = '認証が必要です。ログインしてください。';

/**
 * Which AI buttons are disabled. Explain and check need a token and a Python file (".py",
 * exactly) active in the first pane; the send button needs only the token.
 */
export function aiButtonStates({ disabled, token, activeFile }) {
  const signedOut = !token;
  const python = typeof activeFile === 'string' && activeFile.endsWith('.py');
  return {
    explain: Boolean(disabled) || signedOut || !python,
    check: Boolean(disabled) || signedOut || !python,
    send: Boolean(disabled) || signedOut,
  };
}

/** Blank: nothing but white space (or no text at all). */
export function isBlank(text) {
  return typeof text !== 'string' || text.trim() === '';
}

/** The code a question is about: the selection when it holds more than white space, else the whole text. */
export function codeToSend(selection, whole) {
  if (!isBlank(selection)) return { code: selection, fromSelection: true };
  return { code: typeof whole === 'string' ? whole : '', fromSelection: false };
}

/** A file's name: what follows its last slash or backslash. */
export function fileNameOf(path) {
  const text = String(path ?? '');
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
}

/**
 * Whether the AI command's result says the sign-in has ended: a failed result whose error is
 * exactly the command's own text for a refused token. Other failures that merely mention a
 * token, 401 or the like (a quota, a server error's body, a port number) keep the sign-in.
 */
export function isExpiredSignIn(result) {
  return result !== null && typeof result === 'object' && result.success === false && result.error === EXPIRED_SIGN_IN;
}

/** A failed question: its text and, when the backend named one, the wait before asking again. */
export class AiFailure extends Error {
  constructor(text, retryAfterSec) {
    super(text);
    this.name = 'AiFailure';
    if (retryAfterSec !== undefined && retryAfterSec !== null) this.retryAfterSec = retryAfterSec;
  }
}

/** Whether a failure carries a wait (and is shown as the waiting message). */
export function hasWait(failure) {
  return failure instanceof AiFailure && Object.hasOwn(failure, 'retryAfterSec');
}

/**
 * The text a failure is told by: its own message, or a rejected command's text as it came; a
 * reply that could not be read is told so in words, with the reader's after them.
 */
export function failureText(failure) {
  return backendFailureText(failure);
}

/**
 * The answer of an AI command result, or the failure it stands for. A success without an
 * answer is a failure too, so that nothing types the word "null".
 */
export function aiResultOutcome(result) {
  if (result?.success === true) {
    const answer = result.response;
    if (typeof answer === 'string' && answer !== '') return { answer };
    return { failure: new AiFailure(TEXTS.apiError) };
  }
  const text = typeof result?.error === 'string' && result.error !== '' ? result.error : TEXTS.apiError;
  return { failure: new AiFailure(text, result?.retryAfterSec), expired: isExpiredSignIn(result) };
}

function parseJson(text) {
  return JSON.parse(text);
}

/**
 * The error explanation's reply ({ status, body } of the request command): its answer, or the
 * failure. A 401 here is a server error like any other: this route keeps the sign-in.
 */
export function errorExplainOutcome(reply) {
  const status = reply?.status;
  const body = typeof reply?.body === 'string' ? reply.body : '';
  if (status === 200) {
    let data;
    try {
      data = readReplyObject(body);
    } catch (e) {
      return { failure: new AiFailure(e.message) };
    }
    if (data?.success === true) {
      const answer = data.response;
      if ((typeof answer === 'string' && answer !== '') || (answer !== null && typeof answer === 'object')) return { answer };
      return { failure: new AiFailure(TEXTS.apiError) };
    }
    const error = typeof data?.error === 'string' && data.error !== '' ? data.error : TEXTS.explainErrorFailed;
    return { failure: new AiFailure(error) };
  }
  if (status === 429) {
    let data = {};
    try {
      data = parseJson(body) ?? {};
    } catch {
      data = {};
    }
    const error = typeof data.error === 'string' && data.error !== '' ? data.error : TEXTS.tooSoon;
    return { failure: new AiFailure(error, data.retryAfterSec) };
  }
  return { failure: new AiFailure(`サーバーエラー (${status})`) };
}

/**
 * The waiting message for a wait of `retryAfterSec` seconds: a finite number of seconds is
 * rounded up, to at least one; anything else asks for a little patience without a number.
 */
export function waitingText(retryAfterSec) {
  const tail = typeof retryAfterSec === 'number' && Number.isFinite(retryAfterSec)
    ? `あと ${Math.max(1, Math.ceil(retryAfterSec))} 秒経ったら、またお手伝いしますね。`
    : TEXTS.waitingGeneric;
  return TEXTS.waitingLead + tail;
}

/** The colours a confetti particle is drawn from. */
export const CONFETTI_COLORS = ['#4fc3f7', '#81c784', '#ffb74d', '#ce93d8', '#f06292'];

/** One confetti particle's place, delay and colour, from three random numbers in [0, 1). */
export function confettiParticle(r1, r2, r3) {
  return {
    left: `${r1 * 100}%`,
    delay: `${r2 * 0.3}s`,
    color: CONFETTI_COLORS[Math.min(CONFETTI_COLORS.length - 1, Math.floor(r3 * CONFETTI_COLORS.length))],
  };
}
