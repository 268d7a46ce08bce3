// Chat messages on the page: a message's frame with its avatar, answers typed out a character
// at a time, code blocks with their copy button and Monaco's colours. Every emptying of the
// chat starts a new generation, and whatever was still typing for an older one stops.
import { loadMonaco } from '../editor/monaco-loader.js';
import { writeClipboardText } from '../shell/clipboard.js';
import { fillSteps } from '../steps.js';
import {
  PERSONAS, avatarPath, charsDue, codeBlockMarkup, escapeHtml, formatInlineCode, isTypable, nextCharIn, parseConversation,
  speakerClass,
} from './chat-format.js';

const TYPE_DELAY = 20;
const MESSAGE_PAUSE = 400;
const COPIED_FOR = 2000;
const NEAR_BOTTOM = 100;

let chatGeneration = 0;

/** Called by every emptying of #ai-chat-messages: typing for what was there stops. */
export function startChatGeneration() {
  chatGeneration += 1;
}

// A sign-out empties the chat too.
fillSteps({ startChatGeneration });

/** The generation now shown: an answer asked for in an older one is not shown any more. */
export function currentChatGeneration() {
  return chatGeneration;
}

const doc = () => globalThis.document;
const messageList = () => doc().getElementById('ai-chat-messages');
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

/** Scrolls the list to its end when it is within 100 px of it; elsewhere the reader stays put. */
export function scrollIfNearBottom(list) {
  if (!list) return;
  if (list.scrollHeight - list.scrollTop - list.clientHeight < NEAR_BOTTOM) list.scrollTop = list.scrollHeight;
}

/**
 * A message frame: `chat-message` and the speaker's class, the avatar for speaker and mood (the
 * round placeholder for anyone but the two personas), and an empty `.chat-text`.
 */
export function createChatMessage(speaker, name, mood) {
  const d = doc();
  const message = d.createElement('div');
  message.className = 'chat-message';
  message.classList.add(speakerClass(speaker));
  const src = avatarPath(speaker, mood);
  let avatar;
  if (src) {
    avatar = d.createElement('img');
    avatar.className = 'chat-avatar-img';
    avatar.src = src;
    avatar.alt = String(name ?? PERSONAS[speaker].name);
  } else {
    avatar = d.createElement('div');
    avatar.className = 'chat-avatar';
  }
  const content = d.createElement('div');
  content.className = 'chat-content';
  const text = d.createElement('div');
  text.className = 'chat-text';
  content.append(text);
  message.append(avatar, content);
  return message;
}

/**
 * Types `text` into `target` one character every `delay` ms by the clock. Prose goes into spans, a finished
 * fenced block becomes a code block when its closing fence arrives (until then it shows as
 * typed), and inline code is marked at the end. Each character is appended to a text node, so
 * the cost of a step does not grow with the answer.
 */
export function typeText(target, text, delay = TYPE_DELAY) {
  const chars = Array.from(String(text ?? ''));
  const generation = chatGeneration;
  const d = target.ownerDocument;
  const list = target.closest('#ai-chat-messages') ?? messageList();
  let pos = 0;
  let span = null;
  let node = null;
  let inBlock = false;
  let skipLineBreak = false;
  let buffer = '';
  let finished = '';

  const add = (ch) => {
    if (!span) {
      span = d.createElement('span');
      node = d.createTextNode('');
      span.append(node);
      target.append(span);
    }
    if (ch === '\n') {
      target.append(d.createElement('br'));
      span = null;
      add('');
      return;
    }
    if (ch) node.appendData(ch);
  };

  // The buffer ends with a fence inside a block: close it, when an opening fence stands at least
  // three characters before this one.
  const close = () => {
    const end = buffer.length - 3;
    if (end < 3) return false;
    const open = buffer.lastIndexOf('```', end - 3);
    if (open < 0) return false;
    const before = buffer.slice(0, open);
    if (before) finished += `<span>${escapeHtml(before).replace(/\n/g, '<br>')}</span>`;
    const inner = buffer.slice(open + 3, end);
    const lineEnd = inner.indexOf('\n');
    const language = lineEnd < 0 ? '' : inner.slice(0, lineEnd).trim();
    const code = (lineEnd < 0 ? inner : inner.slice(lineEnd + 1)).replace(/\n$/, '');
    finished += codeBlockMarkup(code, language);
    target.innerHTML = finished;
    span = null;
    node = null;
    buffer = '';
    inBlock = false;
    skipLineBreak = true;
    return true;
  };

  const step = () => {
    const ch = chars[pos];
    pos += 1;
    if (skipLineBreak && ch === '\n') {
      skipLineBreak = false;
      return;
    }
    skipLineBreak = false;
    buffer += ch;
    if (buffer.endsWith('```')) {
      if (inBlock && close()) return;
      inBlock = true;
    }
    add(ch);
  };

  return new Promise((resolve) => {
    const finish = () => {
      // Spans hold escaped text only; the pass reads their markup, so `<` stays an entity.
      for (const child of [...target.children]) {
        if (child.tagName === 'SPAN') child.innerHTML = formatInlineCode(child.innerHTML);
      }
      resolve();
    };
    // Timers come late (by a few ms each, by far more on a busy machine), so each step shows
    // what the clock says is due rather than one more character: the pace stays the delay's.
    const start = Date.now();
    const tick = () => {
      if (generation !== chatGeneration) {
        resolve();
        return;
      }
      const due = charsDue(Date.now() - start, delay, pos, chars.length);
      while (pos < due) step();
      scrollIfNearBottom(list);
      if (pos >= chars.length) finish();
      else setTimeout(tick, nextCharIn(Date.now() - start, delay, pos));
    };
    if (chars.length === 0) finish();
    else setTimeout(tick, delay);
  });
}

/** Appends a message of `speaker` and types `text` into it; resolves with the message. */
export async function typeMessage(speaker, name, text, mood) {
  const list = messageList();
  const message = createChatMessage(speaker, name, mood);
  list.append(message);
  scrollIfNearBottom(list);
  await typeText(message.querySelector('.chat-text'), text);
  bindCodeBlocks(message);
  return message;
}

/**
 * Types an answer of any shape as its messages, 400 ms apart; resolves when all are typed, or
 * as soon as the chat has been emptied since it began.
 */
export async function renderConversation(answer) {
  const generation = chatGeneration;
  for (const message of parseConversation(answer)) {
    if (generation !== chatGeneration) return;
    if (!isTypable(message)) continue;
    const mood = typeof message.mood === 'string' ? message.mood : undefined;
    try {
      await typeMessage(message.speaker, PERSONAS[speakerClass(message.speaker)]?.name, message.text, mood);
    } catch (e) {
      console.error('Failed to type message:', e);
    }
    if (generation !== chatGeneration) return;
    await sleep(MESSAGE_PAUSE);
  }
}

const CHECK_MARK = '<img class="codicon-svg" src="/icons/pass.svg" alt="">';

function bindCopyButton(block, button) {
  const idle = button.innerHTML;
  let timer = null;
  button.addEventListener('click', async () => {
    const code = block.querySelector('code');
    const raw = code?.dataset.raw ?? block.querySelector('.chat-code-content')?.textContent ?? '';
    try {
      await writeClipboardText(raw);
    } catch {
      return;
    }
    button.innerHTML = CHECK_MARK;
    button.classList.add('copied');
    clearTimeout(timer);
    timer = setTimeout(() => {
      button.innerHTML = idle;
      button.classList.remove('copied');
    }, COPIED_FOR);
  });
}

/** Binds each code block's copy button once and colours the block; resolves when coloured. */
export function bindCodeBlocks(message) {
  const blocks = [...message.querySelectorAll('.chat-code-block')];
  for (const block of blocks) {
    const button = block.querySelector('.chat-code-copy');
    if (button && button.dataset.bound !== '1') {
      button.dataset.bound = '1';
      bindCopyButton(block, button);
    }
  }
  return Promise.all(blocks.map((block) => colorizeCodeBlock(block)));
}

// Colour comes from the theme's token classes; a token's own background would paint over the
// block's, so it goes.
export function dropBackgrounds(element) {
  for (const el of [element, ...element.querySelectorAll('[style]')]) {
    if (!el.hasAttribute('style')) continue;
    // The shorthand and every longhand it sets (colour, image, ...).
    const names = Array.from({ length: el.style.length }, (_, i) => el.style.item(i)).filter((name) => name.startsWith('background'));
    for (const name of ['background', ...names]) el.style.removeProperty(name);
    if (!el.getAttribute('style').trim()) el.removeAttribute('style');
  }
}

/** Colours a code block with Monaco from its raw code; on failure it keeps what it shows. */
export async function colorizeCodeBlock(block) {
  const code = block.querySelector('code');
  if (!code) return;
  if (code.dataset.raw === undefined) code.dataset.raw = code.textContent;
  const raw = code.dataset.raw;
  const language = block.querySelector('.chat-code-lang')?.textContent.toLowerCase() || 'python';
  try {
    const monaco = await loadMonaco();
    const markup = await monaco.editor.colorize(raw, language, {});
    code.innerHTML = markup;
    dropBackgrounds(code);
  } catch {
    // the escaped, uncoloured code stays
  }
}

/** Colours every code block of the chat again, for a new theme. */
export function rehighlightChatCodeBlocks() {
  const list = messageList();
  if (!list) return Promise.resolve();
  return Promise.all([...list.querySelectorAll('.chat-code-block')].map((block) => colorizeCodeBlock(block)));
}
