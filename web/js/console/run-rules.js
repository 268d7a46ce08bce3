// Run control's rules that need no page: the plot markers in a run's output, the work folder of
// a file, plot window labels and titles, and the queue that writes a run's output to the
// terminal once a frame without ever dropping or reordering it.

export const MAX_PLOT_WINDOWS = 10;
// A marker still unfinished at a chunk's end is kept for the next chunk up to this length.
export const MAX_MARKER_TAIL = 4096;
export const LAST_ERROR_KEEP = 16 * 1024;

const HEAD = '<<VERMOLE_';
const TAGS = [['PLOTLY:', true], ['PLOT:', false]];
const COMPLETE = /^<<VERMOLE_(PLOTLY|PLOT):([^\r\n]+?)>>[\r\n]*/;
const BREAKS = /^[\r\n]*/;

// Whether `s`, which starts at a '<', can still grow into a marker with more output.
function couldBecomeMarker(s) {
  if (s.length > MAX_MARKER_TAIL) return false;
  if (s.length <= HEAD.length) return HEAD.startsWith(s);
  if (!s.startsWith(HEAD)) return false;
  const rest = s.slice(HEAD.length);
  for (const [tag] of TAGS) {
    if (rest.length < tag.length) {
      if (tag.startsWith(rest)) return true;
    } else if (rest.startsWith(tag)) {
      const path = rest.slice(tag.length);
      return !/[\r\n]/.test(path) && !/^[^\r\n]+?>>/.test(path);
    }
  }
  return false;
}

/**
 * Scans a run's standard output chunk by chunk. `scan(chunk)` answers the pieces in order,
 * `{ text }` or `{ path, interactive }`; a suffix that may still become a marker waits for the
 * next chunk, and the line breaks after a marker are swallowed even when they open the next
 * chunk. `finish()` answers what still waits, as text.
 */
export function createMarkerScanner() {
  let tail = '';
  let afterMarker = false;
  return {
    scan(chunk) {
      let buffer = tail + chunk;
      tail = '';
      if (afterMarker) {
        buffer = buffer.replace(BREAKS, '');
        if (buffer === '') return [];
        afterMarker = false;
      }
      const pieces = [];
      let text = '';
      let i = 0;
      while (i < buffer.length) {
        const at = buffer.indexOf('<', i);
        if (at < 0) {
          text += buffer.slice(i);
          break;
        }
        text += buffer.slice(i, at);
        const rest = buffer.slice(at);
        const m = COMPLETE.exec(rest);
        if (m) {
          if (text) pieces.push({ text });
          text = '';
          pieces.push({ path: m[2], interactive: m[1] === 'PLOTLY' });
          i = at + m[0].length;
          if (i === buffer.length) afterMarker = true;
          continue;
        }
        if (couldBecomeMarker(rest)) {
          tail = rest;
          break;
        }
        text += '<';
        i = at + 1;
      }
      if (text) pieces.push({ text });
      return pieces;
    },
    finish() {
      const rest = tail;
      tail = '';
      afterMarker = false;
      return rest;
    },
  };
}

/** The folder a file runs in: its path up to the last separator, else the work folder. */
export function workFolderOf(path, syncFolder) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : syncFolder;
}

/** The name of a path after its last separator. */
export function fileNameOf(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

export const plotLabel = (now, count) => `plot-${now}-${count}`;

export function plotTitle(interactive, lastRunFile) {
  const kind = interactive ? 'Plotly' : 'グラフ';
  return lastRunFile ? `${kind} - ${fileNameOf(lastRunFile)}` : kind;
}

export const isStreamlitSource = (text) => text.includes('import streamlit') || text.includes('from streamlit');

/** The stderr kept for the error explanation: the latest LAST_ERROR_KEEP characters. */
export function keepLastError(kept, more) {
  const all = kept + more;
  return all.length > LAST_ERROR_KEEP ? all.slice(all.length - LAST_ERROR_KEEP) : all;
}

const RED = '\x1b[31m';
const RESET = '\x1b[0m';
// xterm.js throws away what overflows its own buffer; it is handed more only while less than
// this waits unparsed there, so nothing is ever dropped.
export const MAX_UNPARSED = 1 << 20;
// What a frame hands to xterm.js, and the size of one write. xterm.js parses a write whole
// before it looks at the clock, so writes are kept small: it yields between them, and frames
// and keys come through even while a flood's backlog is parsed.
// The first write after a pause is small, so the first lines show at once; each further one
// doubles up to WRITE_PIECE.
export const MAX_FRAME_WRITE = 256 * 1024;
export const WRITE_PIECE = 64 * 1024;
export const FIRST_PIECE = 16 * 1024;

/**
 * A run's output on its way to the terminal: pieces are queued as they arrive and written once
 * per animation frame, the first after a pause at once; `flush()` hands everything waiting to
 * the terminal at once (before a notice, a status or a prompt). Writes are at most WRITE_PIECE
 * long; after a pause the first is FIRST_PIECE and each next one twice the last.
 * `write(data, done)` is the terminal's; `schedule` is requestAnimationFrame.
 */
export class OutputQueue {
  constructor({ write, schedule }) {
    this.write = write;
    this.schedule = schedule;
    this.pending = [];
    this.unparsed = 0;
    this.scheduled = false;
    this.idle = [];
    this.piece = FIRST_PIECE;
  }

  /** Calls `fn` once everything queued so far has been written and parsed (now, if it has). */
  whenIdle(fn) {
    this.idle.push(fn);
    this.checkIdle();
  }

  checkIdle() {
    if (this.pending.length || this.unparsed > 0) return;
    this.piece = FIRST_PIECE;
    if (!this.idle.length) return;
    const waiting = this.idle;
    this.idle = [];
    for (const fn of waiting) fn();
  }

  push(text, isStderr) {
    if (!text) return;
    // After a pause the first output is written at once: xterm.js parses it meanwhile and the
    // next frame shows it, where waiting for a frame to write it would show it a frame later
    // (and frames come late while a flood's events arrive).
    const quiet = !this.pending.length && !this.scheduled && this.unparsed === 0;
    this.pending.push(isStderr ? `${RED}${text}${RESET}` : text);
    if (quiet) this.drain(false);
    else this.wake();
  }

  wake() {
    if (this.scheduled || !this.pending.length) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      this.drain(false);
    });
  }

  drain(all) {
    let budget = MAX_FRAME_WRITE;
    while (this.pending.length && (all || (budget > 0 && this.unparsed < MAX_UNPARSED))) {
      let data = '';
      while (this.pending.length && data.length < this.piece) {
        // xterm.js parses a stream: a piece cut anywhere reads on in the next write.
        const room = this.piece - data.length;
        const head = this.pending[0];
        if (head.length <= room) {
          data += this.pending.shift();
        } else {
          data += head.slice(0, room);
          this.pending[0] = head.slice(room);
        }
      }
      this.piece = Math.min(this.piece * 2, WRITE_PIECE);
      budget -= data.length;
      this.unparsed += data.length;
      this.write(data, () => {
        this.unparsed -= data.length;
        // xterm.js slices its parsing and draws between the slices by itself; it is fed again
        // as soon as it runs low rather than at the next frame, which under load comes late
        // and left it idle between frames.
        if (this.unparsed < MAX_UNPARSED / 2) this.drain(false);
        else this.wake();
        this.checkIdle();
      });
    }
    this.wake();
  }

  flush() {
    this.drain(true);
  }
}

// An escape string (OSC, DCS, SOS, PM, APC) holds xterm.js until it is ended: a program that
// opens one and never ends it (binary data almost always holds an opener) would have all of its
// later output swallowed. A string still open at a line end or after MAX_STRING characters is
// cancelled there, and so is one still open when the run ends or a notice is written.
export const MAX_STRING = 4096;
// CAN: xterm.js drops the string without acting on it, and shows nothing for it.
export const CANCEL = '\x18';
const OPENER = /\x1b(?:[\]PX^_]|$)|[\x90\x98\x9d\x9e\x9f]/g;
const OPENER_UNITS = ['\x1b', '\x90', '\x98', '\x9d', '\x9e', '\x9f'];
// What ends a string in xterm.js (ESC, CAN, SUB and every C1 control; BEL ends an OSC too),
// and the line end, where a string is cut.
const OSC_STOP = /[\x07\n\x18\x1a\x1b\x80-\x9f]/g;
const STRING_STOP = /[\n\x18\x1a\x1b\x80-\x9f]/g;
const isOsc = (opener) => opener === '\x1b]' || opener === '\x9d';

/**
 * The bound on escape strings in a run's output, fed the text in the order it is written.
 * `scan(text)` answers the text with a CANCEL put where an open string meets its bound (the
 * text is answered as it is, without a copy, when no string is open or opened); `end()`
 * answers the CANCEL that ends a string (or a lone ESC) still open, else ''. Finished
 * sequences, split between texts or not, pass unchanged.
 */
export function createStringBound() {
  let open = null; // 'osc' or 'string' while one is open
  let length = 0; // characters inside the open string so far
  let escAtEnd = false; // the last text ended in an ESC whose next character decides

  return {
    get open() { return open !== null; },
    scan(text) {
      // The common case, a text without any opener, costs a few string searches and no copy.
      if (!open && !escAtEnd && !OPENER_UNITS.some((unit) => text.includes(unit))) return text;
      let out = '';
      let from = 0;
      let i = 0;
      if (escAtEnd && text) {
        escAtEnd = false;
        if (']PX^_'.includes(text[0])) {
          open = text[0] === ']' ? 'osc' : 'string';
          length = 0;
          i = 1;
        }
      }
      while (i < text.length) {
        if (!open) {
          OPENER.lastIndex = i;
          const m = OPENER.exec(text);
          if (!m) break;
          if (m[0] === '\x1b') {
            escAtEnd = true;
            break;
          }
          open = isOsc(m[0]) ? 'osc' : 'string';
          length = 0;
          i = m.index + m[0].length;
          continue;
        }
        const stopAt = open === 'osc' ? OSC_STOP : STRING_STOP;
        stopAt.lastIndex = i;
        const m = stopAt.exec(text);
        const stop = m ? m.index : text.length;
        const room = MAX_STRING - length;
        if (stop - i > room || (m && m[0] === '\n')) {
          const at = m && m[0] === '\n' && stop - i <= room ? stop : i + room;
          out += text.slice(from, at) + CANCEL;
          from = at;
          i = at;
          open = null;
          continue;
        }
        if (!m) {
          length += text.length - i;
          break;
        }
        open = null;
        // ESC and the C1 openers may start the next sequence; the others are used up here.
        i = m[0] === '\x1b' || /[\x90\x98\x9d\x9e\x9f]/.test(m[0]) ? stop : stop + 1;
      }
      return out ? out + text.slice(from) : text;
    },
    end() {
      const was = open !== null || escAtEnd;
      open = null;
      escAtEnd = false;
      return was ? CANCEL : '';
    },
  };
}
