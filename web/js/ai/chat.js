// The AI chat: the two personas talk about the learner's code in the sidebar. Explain and check
// send the first pane's code to the AI command, the console's error explanation sends a failed
// run's output to the backend, and a free question goes with the code as it stands. One
// question at a time; every failure is told by とるみん君 in the chat. The rules without the
// page are in chat-rules.js, the typing and code blocks in chat-render.js.
import { invoke } from '../bridge.js';
import * as store from '../store.js';
import * as activity from '../account/activity.js';
import { handleTokenExpired } from '../account/auth.js';
import { switchToFile } from '../editor/editor.js';
import { fillSteps } from '../steps.js';
import { PERSONAS, formatChatText } from './chat-format.js';
import {
  bindCodeBlocks, createChatMessage, currentChatGeneration, renderConversation, scrollIfNearBottom, startChatGeneration,
  typeMessage,
} from './chat-render.js';
import {
  AiFailure, TEXTS, aiButtonStates, aiResultOutcome, codeToSend, confettiParticle, errorExplainOutcome, failureText,
  fileNameOf, hasWait, isBlank, waitingText,
} from './chat-rules.js';

const CONFETTI_COUNT = 12;
const CONFETTI_FOR = 1500;
const FEEDBACK_AFTER = 500;

const doc = () => globalThis.document;
const el = (id) => doc().getElementById(id);
const messageList = () => el('ai-chat-messages');
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const nameOf = (speaker) => (Object.hasOwn(PERSONAS, speaker) ? PERSONAS[speaker].name : String(speaker));
const isNode = (value) => value !== null && typeof value === 'object' && typeof value.nodeType === 'number';

// ---- Counting and the AI log (the activity log may not be there yet)

function track(counter) {
  try {
    activity.activityTracker?.[counter]?.();
  } catch (e) {
    console.warn('Activity count failed:', e);
  }
}

function logExchange(type, input, output) {
  try {
    const sent = activity.logAiInteraction?.(type, input, output);
    if (sent && typeof sent.then === 'function') sent.then(undefined, (e) => console.warn('AI log send error:', e));
  } catch (e) {
    console.warn('AI log send error:', e);
  }
}

// ---- Messages

function bindContextChip(message) {
  for (const chip of message.querySelectorAll('.chat-context-file')) {
    chip.addEventListener('click', () => {
      const path = chip.dataset.path;
      if (path) switchToFile(path, 1);
    });
  }
}

/**
 * Appends one message at once: the avatar for speaker and mood, the text (escaped, with its
 * code blocks) and, under it, the context that `buildContextMarkup` made. No other markup goes
 * in. The display name and icon are the callers' and are not shown.
 */
export function addChatMessage(speaker, name, _icon, text, extra = null, mood = undefined) {
  const list = messageList();
  const message = createChatMessage(speaker, name ?? nameOf(speaker), mood);
  const body = message.querySelector('.chat-text');
  body.innerHTML = formatChatText(text);
  if (isNode(extra)) body.append(extra);
  bindContextChip(message);
  bindCodeBlocks(message);
  list?.append(message);
  scrollIfNearBottom(list);
  return message;
}

function say(speaker, text, mood) {
  return addChatMessage(speaker, nameOf(speaker), null, text, null, mood);
}

/** Empties the chat: whatever was still typing stops, and the history starts again. */
export function clearChat() {
  startChatGeneration();
  messageList()?.replaceChildren();
  store.setChatHistory([]);
}

/** The header's reset: the chat is emptied, the history left as it is. */
export function resetChat() {
  startChatGeneration();
  messageList()?.replaceChildren();
}

/** Empties the chat before a graded submission is shown. */
export function clearChatForExercise() {
  clearChat();
}

/** The first persona thinking, with dots that cycle after the text. */
export function showThinkingMessage() {
  removeThinkingMessage();
  const list = messageList();
  const message = createChatMessage('vermole', PERSONAS.vermole.name, 'worry');
  message.classList.add('loading');
  message.id = 'loading-message';
  const text = message.querySelector('.chat-text');
  const dots = doc().createElement('span');
  dots.className = 'thinking-dots';
  for (let i = 0; i < 3; i += 1) {
    const dot = doc().createElement('span');
    dot.textContent = '.';
    dots.append(dot);
  }
  text.append(doc().createTextNode(TEXTS.thinking), dots);
  list?.append(message);
  scrollIfNearBottom(list);
  return message;
}

export function removeThinkingMessage() {
  el('loading-message')?.remove();
}

/** The waiting message after a refusal for asking too soon. */
export function showRateLimitMessage(retryAfterSec) {
  return say('tolvin', waitingText(retryAfterSec), 'smile');
}

// ---- The first pane

function selectedText(editor) {
  try {
    const selection = editor.getSelection?.();
    const model = editor.getModel?.();
    if (!selection || !model) return '';
    return model.getValueInRange(selection);
  } catch {
    return '';
  }
}

function wholeText(editor) {
  try {
    return editor?.getValue?.() ?? '';
  } catch {
    return '';
  }
}

/**
 * What is shown under the asker's question: the first pane's selection in a box when it is not
 * blank, else a chip naming its active file (a click opens it), else nothing. Built as nodes,
 * so a file name or a selection never becomes markup.
 */
export function buildContextMarkup() {
  const d = doc();
  const editor = store.editor;
  const selection = editor ? selectedText(editor) : '';
  if (!isBlank(selection)) {
    const box = d.createElement('div');
    box.className = 'chat-context-code';
    const pre = d.createElement('pre');
    pre.className = 'chat-context-code-content';
    pre.textContent = selection;
    box.append(pre);
    return box;
  }
  const path = store.activeFile;
  if (!path) return null;
  const fragment = d.createDocumentFragment();
  const chip = d.createElement('div');
  chip.className = 'chat-context-file';
  chip.dataset.path = path;
  chip.title = path;
  const row = d.createElement('div');
  row.className = 'context-file-row';
  const icon = d.createElement('span');
  icon.className = 'material-symbols-outlined context-icon';
  icon.textContent = 'description';
  const name = d.createElement('span');
  name.className = 'chat-file-link';
  name.textContent = fileNameOf(path);
  row.append(icon, name);
  chip.append(row);
  fragment.append(d.createElement('br'), chip);
  return fragment;
}

// ---- Buttons and the sidebar

/**
 * Explain and check are usable with a token and a ".py" file active in the first pane; send
 * with a token. `disabled` true disables all three.
 */
export function setAiButtonsDisabled(disabled) {
  const states = aiButtonStates({ disabled, token: store.authToken, activeFile: store.activeFile });
  const set = (id, off) => {
    const button = el(id);
    if (button) button.disabled = off;
  };
  set('btn-code-explain', states.explain);
  set('btn-code-check', states.check);
  set('btn-ai-send', states.send);
}

/** Follows a change of tab, unless a question is under way. */
export function updateAiButtonsForFile() {
  if (!store.isAiProcessing) setAiButtonsDisabled(false);
}

/** Opens the AI sidebar if it is closed. */
export function ensureAiSidebarOpen() {
  if (el('ai-sidebar')?.classList.contains('collapsed')) el('btn-toggle-ai')?.click();
}

// ---- Asking

/**
 * Puts a question to the AI command and answers its reply text. A refused sign-in is ended
 * (and said so) before the failure is thrown; any other failure keeps it.
 */
export async function callAiApi(action, code, message = null) {
  if (!store.authToken || !store.AI_SERVER_URL) throw new AiFailure(TEXTS.noServer);
  const result = await invoke('call_ai_api', {
    serverUrl: store.AI_SERVER_URL,
    authToken: store.authToken,
    request: { action, code, message: message ?? null },
  });
  const outcome = aiResultOutcome(result);
  if (outcome.answer !== undefined) return outcome.answer;
  if (outcome.expired) {
    try {
      await handleTokenExpired();
    } catch (e) {
      console.warn('handleTokenExpired failed:', e);
    }
  }
  throw outcome.failure;
}

async function requestErrorExplanation(errorOutput, code) {
  if (!store.authToken || !store.AI_SERVER_URL) throw new AiFailure(TEXTS.noServer);
  const reply = await invoke('http_request', {
    url: `${store.AI_SERVER_URL}/api/ai/error-explain`,
    method: 'POST',
    headers: { Authorization: `Bearer ${store.authToken}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ errorOutput, code }),
  });
  const outcome = errorExplainOutcome(reply);
  if (outcome.failure) throw outcome.failure;
  return outcome.answer;
}

function lock() {
  store.setIsAiProcessing(true);
  setAiButtonsDisabled(true);
}

function unlock() {
  store.setIsAiProcessing(false);
  setAiButtonsDisabled(false);
}

// Starts typing an answer without waiting for it (explain, check, error explanation).
function typeAnswer(answer) {
  renderConversation(answer).catch((e) => console.error('Failed to type the answer:', e));
}

function tellFailure(failure, question, prefix, { dropQuestion }) {
  if (hasWait(failure)) {
    if (dropQuestion) question?.remove();
    showRateLimitMessage(failure.retryAfterSec);
  } else {
    say('tolvin', prefix + failureText(failure));
  }
}

/**
 * One exchange that starts a new chat: the question, the thinking message, the request, then
 * the answer (typed on after the lock is released) or the failure. An answer that arrives after
 * the chat was emptied again is not shown.
 */
async function exchange({ question, request, log }) {
  clearChat();
  lock();
  const generation = currentChatGeneration();
  try {
    const asked = question();
    showThinkingMessage();
    try {
      const answer = await request();
      removeThinkingMessage();
      if (generation === currentChatGeneration()) typeAnswer(answer);
      log(answer);
    } catch (failure) {
      removeThinkingMessage();
      if (generation === currentChatGeneration()) tellFailure(failure, asked, TEXTS.failedPrefix, { dropQuestion: true });
    }
  } finally {
    unlock();
  }
}

async function askAboutCode(action) {
  const editor = store.editor;
  if (!editor || store.isAiProcessing) return;
  const { code } = codeToSend(selectedText(editor), wholeText(editor));
  if (isBlank(code)) {
    say('vermole', TEXTS.emptyCode);
    return;
  }
  if (action === 'explain') track('codeExplain');
  if (!store.authToken) {
    say('tolvin', TEXTS.signInNeeded);
    return;
  }
  if (action === 'check') track('codeCheck');
  const text = action === 'explain' ? TEXTS.explainQuestion : TEXTS.checkQuestion;
  await exchange({
    question: () => addChatMessage('tolvin', PERSONAS.tolvin.name, null, text, buildContextMarkup()),
    request: () => callAiApi(action, code),
    log: (answer) => logExchange(action, { code }, { response: answer }),
  });
}

/** Asks ぺるも君 to explain the first pane's selection, or its whole code. */
export function explainCode() {
  return askAboutCode('explain');
}

/** Asks ぺるも君 to check the first pane's selection, or its whole code. */
export function checkCode() {
  return askAboutCode('check');
}

/** Asks the question typed in the input row about the first pane's code; the chat stays. */
export async function sendAiMessage() {
  const input = el('ai-input');
  const message = String(input?.value ?? '').trim();
  if (!message || store.isAiProcessing) return;
  if (!store.authToken) {
    say('tolvin', TEXTS.signInNeeded);
    return;
  }
  input.value = '';
  lock();
  const generation = currentChatGeneration();
  try {
    addChatMessage('user', PERSONAS.user.name, null, message);
    showThinkingMessage();
    const code = store.editor ? wholeText(store.editor) : '';
    try {
      const answer = await callAiApi('chat', code, message);
      removeThinkingMessage();
      if (generation === currentChatGeneration()) await renderConversation(answer);
      logExchange('chat', { message, code }, { response: answer });
    } catch (failure) {
      removeThinkingMessage();
      if (generation === currentChatGeneration()) tellFailure(failure, null, TEXTS.chatFailedPrefix, { dropQuestion: false });
    }
  } finally {
    unlock();
  }
}

/** Asks for an explanation of a failed run's error output. */
export async function explainError(errorOutput) {
  if (store.isAiProcessing) return;
  if (isBlank(errorOutput)) {
    say('vermole', TEXTS.emptyError);
    return;
  }
  if (!store.authToken) {
    say('tolvin', TEXTS.signInNeeded);
    return;
  }
  const code = store.editor ? wholeText(store.editor) : '';
  await exchange({
    question: () => say('tolvin', TEXTS.errorQuestion, 'sad'),
    request: () => requestErrorExplanation(errorOutput, code),
    log: (answer) => logExchange('error_explain', { errorOutput, code }, { response: answer }),
  });
}

// ---- The score card

function node(tag, className, text) {
  const element = doc().createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function addConfetti(card) {
  card.style.position = 'relative';
  const container = node('div', 'confetti-container');
  for (let i = 0; i < CONFETTI_COUNT; i += 1) {
    const { left, delay, color } = confettiParticle(Math.random(), Math.random(), Math.random());
    const particle = node('div', 'confetti-particle');
    particle.style.left = left;
    particle.style.animationDelay = delay;
    particle.style.backgroundColor = color;
    container.append(particle);
  }
  card.append(container);
  setTimeout(() => container.remove(), CONFETTI_FOR);
}

/**
 * Shows a grading's score card (confetti when passed) and then, after a moment, ぺるも君 types
 * the feedback. Resolves with the card once the feedback is typed.
 */
export async function addScoreMessage(score, passed, feedback, bestScore, mood) {
  const list = messageList();
  const outcome = passed ? 'passed' : 'failed';
  const standalone = node('div', 'chat-score-standalone');
  const card = node('div', `chat-score-card ${outcome}`);
  const header = node('div', `chat-score-header ${outcome}`);
  header.append(
    node('span', 'material-symbols-outlined', passed ? 'check_circle' : 'trending_up'),
    node('span', 'chat-score-title', passed ? TEXTS.passed : TEXTS.notYet),
  );
  const display = node('div', 'chat-score-display');
  const circle = node('div', `score-circle ${outcome}`);
  circle.append(node('span', 'score-value', String(score ?? '')), node('span', 'score-unit', TEXTS.scoreUnit));
  display.append(circle);
  if (bestScore !== undefined && bestScore !== null) {
    display.append(node('div', 'score-best', `${TEXTS.bestLead}${bestScore}${TEXTS.scoreUnit}`));
  }
  card.append(header, display);
  standalone.append(card);
  list?.append(standalone);
  if (list) list.scrollTop = list.scrollHeight;
  if (passed) addConfetti(card);
  if (typeof feedback === 'string' && feedback !== '') {
    const generation = currentChatGeneration();
    await sleep(FEEDBACK_AFTER);
    if (generation === currentChatGeneration()) await typeMessage('vermole', PERSONAS.vermole.name, feedback, mood);
  }
  return card;
}

// ---- Wiring

let wired = false;

/** Takes the chat's part in the console, the sign-in and the editor tabs. */
export function initAiChat() {
  if (wired) return;
  wired = true;
  fillSteps({
    explainError,
    ensureAiSidebarOpen,
    addChatMessage: (persona, text) => addChatMessage(persona, nameOf(persona), null, text),
    setAiButtonsDisabled,
    updateAiButtonsForFile,
  });
}
