// Run control's rules: plot markers across chunks, work folders, plot labels and titles, and
// the output queue's order and back-pressure.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  CANCEL, FIRST_PIECE, LAST_ERROR_KEEP, MAX_STRING, MAX_UNPARSED, OutputQueue, WRITE_PIECE, createMarkerScanner, createStringBound,
  keepLastError, plotLabel, plotTitle, workFolderOf,
} from '../../web/js/console/run-rules.js';

// Feeds the chunks and answers the text and the markers as one readable list.
function scanAll(chunks) {
  const scanner = createMarkerScanner();
  const out = [];
  for (const chunk of chunks) {
    for (const p of scanner.scan(chunk)) out.push(p.path ? `[${p.interactive ? 'PLOTLY' : 'PLOT'} ${p.path}]` : p.text);
  }
  const rest = scanner.finish();
  if (rest) out.push(rest);
  return out.join('');
}

test('markers come out of the text, with the line breaks after them', () => {
  for (const [chunks, want] of [
    [['hello\n'], 'hello\n'],
    [['<<VERMOLE_PLOT:/t/a.png>>\n'], '[PLOT /t/a.png]'],
    [['<<VERMOLE_PLOTLY:/t/p.html>>\r\n'], '[PLOTLY /t/p.html]'],
    [['a<<VERMOLE_PLOT:/x.png>>\n<<VERMOLE_PLOT:/y.png>>\nb'], 'a[PLOT /x.png][PLOT /y.png]b'],
    [['before <<VERMOLE_PLOT:/x.png>>after'], 'before [PLOT /x.png]after'],
    [['<<VERMOLE_PLOT:/x.png>>\r', '\nnext\n'], '[PLOT /x.png]next\n'],
    [['<<VERMOLE_PLOT:a>b>>\n'], '[PLOT a>b]'],
    [['<<VERMOLE_PLOT:a>>>\n'], '[PLOT a]>\n'],
    [['<<VERMOLE_OTHER:x>>\n'], '<<VERMOLE_OTHER:x>>\n'],
    [['x << y\n'], 'x << y\n'],
    [['<<VERMOLE_PLOT:no end\n'], '<<VERMOLE_PLOT:no end\n'],
    [['<<VERMOLE_PLOT:'], '<<VERMOLE_PLOT:'],
  ]) {
    assert.equal(scanAll(chunks), want, JSON.stringify(chunks));
  }
});

test('a marker cut at any offset between two chunks is still found', () => {
  const line = 'out <<VERMOLE_PLOTLY:/tmp/グラフ 1.html>>\r\ntail\n';
  for (let cut = 0; cut <= line.length; cut += 1) {
    assert.equal(scanAll([line.slice(0, cut), line.slice(cut)]), 'out [PLOTLY /tmp/グラフ 1.html]tail\n', `cut at ${cut}`);
  }
});

test('a long run that only looks like a marker is not held back for ever', () => {
  const long = `<<VERMOLE_PLOT:${'x'.repeat(5000)}`;
  const scanner = createMarkerScanner();
  assert.equal(scanner.scan(long).map((p) => p.text).join(''), long);
});

test('work folders, labels and titles', () => {
  for (const [path, want] of [['d\\b.py', 'd'], ['d/b.py', 'd'], ['a.py', '/w'], ['/a.py', '/w'], ['/w/sub/x.py', '/w/sub']]) {
    assert.equal(workFolderOf(path, '/w'), want, path);
  }
  assert.match(plotLabel(Date.now(), 3), /^plot-\d+-3$/);
  assert.equal(plotTitle(false, '/w/main.py'), 'グラフ - main.py');
  assert.equal(plotTitle(true, 'c:\\w\\p.py'), 'Plotly - p.py');
  assert.equal(plotTitle(false, null), 'グラフ');
  assert.equal(keepLastError('a'.repeat(LAST_ERROR_KEEP), 'bc').length, LAST_ERROR_KEEP);
  assert.ok(keepLastError('a'.repeat(LAST_ERROR_KEEP), 'bc').endsWith('abc'));
});

// A terminal that parses only when told to, and frames that run only when told to.
function fakeTerminal() {
  const t = { written: '', parsing: [], frames: [], unparsed: 0 };
  t.write = (data, done) => { t.written += data; t.unparsed += data.length; t.parsing.push(done); };
  t.parse = () => { t.unparsed = 0; for (const done of t.parsing.splice(0)) done(); };
  t.schedule = (fn) => t.frames.push(fn);
  t.frame = () => { for (const fn of t.frames.splice(0)) fn(); };
  return t;
}

test('output is written once a frame, in order, stderr in red, everything before a notice', () => {
  const t = fakeTerminal();
  const q = new OutputQueue({ write: t.write, schedule: t.schedule });
  q.push('a\n', false);
  assert.equal(t.written, 'a\n', 'the first output after a pause goes at once');
  q.push('err\n', true);
  q.push('b\n', false);
  assert.equal(t.written, 'a\n', 'what follows waits for the frame');
  assert.equal(t.frames.length, 1, 'one frame for many pieces');
  t.frame();
  assert.equal(t.written, 'a\n\x1b[31merr\n\x1b[0mb\n');
  q.push('c\n', false);
  assert.equal(t.written.endsWith('c\n'), false, 'not at once while the terminal still parses');
  q.flush();
  assert.equal(t.written.endsWith('b\nc\n'), true, 'a flush writes what waits at once');
  // Once everything is parsed and nothing waits, the next output goes at once again.
  t.parse();
  t.frame();
  q.push('d\n', false);
  assert.equal(t.written.endsWith('c\nd\n'), true);
});

test('a flood waits while the terminal has a mebibyte unparsed, and loses nothing', () => {
  const t = fakeTerminal();
  const q = new OutputQueue({ write: t.write, schedule: t.schedule });
  const lines = [];
  for (let i = 0; i < 40000; i += 1) {
    lines.push(`line ${String(i).padStart(6, '0')} ${'x'.repeat(40)}\n`);
    q.push(lines.at(-1), false);
  }
  // A terminal that parses only every tenth frame: the queue holds back instead of piling up.
  let most = 0;
  for (let frame = 0; frame < 100000 && (t.frames.length || t.parsing.length); frame += 1) {
    t.frame();
    most = Math.max(most, t.unparsed);
    if (frame % 10 === 9) t.parse();
  }
  assert.ok(most <= MAX_UNPARSED + 256 * 1024, `${most} bytes waited unparsed`);
  assert.equal(t.written, lines.join(''));
});

test('a flush of a large backlog hands it over in bounded pieces, in order', () => {
  const writes = [];
  const q = new OutputQueue({ write: (data, done) => { writes.push(data); done(); }, schedule: () => {} });
  const lines = [];
  for (let i = 0; i < 100000; i += 1) {
    lines.push(`${i} ${'y'.repeat(30)}\n`);
    q.push(lines.at(-1), i % 1000 === 999);
  }
  q.flush();
  // A piece may pass the bound by one queued chunk at most (one line here).
  assert.ok(writes.length > 1 && writes.every((w) => w.length < WRITE_PIECE + 64), `${writes.length} writes`);
  assert.equal(writes.join('').replace(/\x1b\[\d+m/g, ''), lines.join(''));
});

test('after a pause the first write is small and the next ones grow, cut anywhere, in order', () => {
  const writes = [];
  let held = [];
  const q = new OutputQueue({ write: (data, done) => { writes.push(data); held.push(done); }, schedule: (fn) => fn() });
  const text = Array.from({ length: 20000 }, (_, i) => `${i} 𠮷 ${'z'.repeat(40)}\n`).join('');
  // One large event, as the native side sends it.
  for (let at = 0; at < text.length; at += 64 * 1024) q.push(text.slice(at, at + 64 * 1024), false);
  for (let i = 0; i < 1000 && held.length; i += 1) for (const done of held.splice(0)) done();
  assert.equal(writes.join(''), text);
  assert.equal(writes[0].length, FIRST_PIECE);
  assert.equal(writes[1].length, 2 * FIRST_PIECE);
  assert.ok(writes.every((w) => w.length <= WRITE_PIECE));
  // Once everything is parsed, the next output starts small again.
  writes.length = 0;
  q.push('x'.repeat(WRITE_PIECE), false);
  for (let i = 0; i < 100 && held.length; i += 1) for (const done of held.splice(0)) done();
  assert.equal(writes[0].length, FIRST_PIECE);
});

// The texts through one bound, then its end; CANCEL shown as "<CAN>".
function bounded(chunks) {
  const bound = createStringBound();
  return (chunks.map((c) => bound.scan(c)).join('') + bound.end()).replaceAll(CANCEL, '<CAN>');
}

test('an escape string left open is cut at the line end, after MAX_STRING characters and at the end', () => {
  const E = '\x1b';
  const cases = [
    ['plain text', ['hello\n'], 'hello\n'],
    ['colours pass', [`${E}[31mred${E}[0m\n`], `${E}[31mred${E}[0m\n`],
    ['a title ended by BEL', [`${E}]0;t\x07done\n`], `${E}]0;t\x07done\n`],
    ['a link ended by ST', [`${E}]8;;http://x${E}\\a${E}]8;;${E}\\\n`], `${E}]8;;http://x${E}\\a${E}]8;;${E}\\\n`],
    ['an OSC split between chunks and ended in the second', [`${E}]0;ti`, 'tle\x07done\n'], `${E}]0;title\x07done\n`],
    ['ESC at a chunk end opening an OSC in the next', [`x${E}`, ']0;junk\ndone\n'], `x${E}]0;junk<CAN>\ndone\n`],
    ['ESC at a chunk end followed by a colour', [`x${E}`, '[1mdone\n'], `x${E}[1mdone\n`],
    ['an unfinished OSC before a line end', [`${E}]\xff\xfejunk\ndone\n`], `${E}]\xff\xfejunk<CAN>\ndone\n`],
    ['DCS, APC, PM and SOS alike', [`${E}Pq#1\ndone\n${E}_a\nb\n${E}^c\nd\n${E}Xe\nf\n`], `${E}Pq#1<CAN>\ndone\n${E}_a<CAN>\nb\n${E}^c<CAN>\nd\n${E}Xe<CAN>\nf\n`],
    ['the one-unit C1 openers', ['\x9dx\ny\x90z\n'], '\x9dx<CAN>\ny\x90z<CAN>\n'],
    ['BEL ends an OSC but not a DCS', [`${E}P1\x07q\n`], `${E}P1\x07q<CAN>\n`],
    ['a string open across chunks, cut at the next line end', [`${E}]a`, 'b', 'c\nd'], `${E}]abc<CAN>\nd`],
    ['a line end opening the next chunk', [`${E}]a`, '\nd'], `${E}]a<CAN>\nd`],
    ['a string ended by a new opener, which is cut in its turn', [`${E}]a${E}_b\nc`], `${E}]a${E}_b<CAN>\nc`],
    ['still open at the end of the run', [`${E}]abc`], `${E}]abc<CAN>`],
    ['a lone ESC at the end of the run', ['abc\x1b'], 'abc\x1b<CAN>'],
    ['the length bound', [`${E}]${'a'.repeat(MAX_STRING + 3)}`], `${E}]${'a'.repeat(MAX_STRING)}<CAN>aaa`],
    ['the length bound across chunks', [`${E}]${'a'.repeat(MAX_STRING - 1)}`, 'bc'], `${E}]${'a'.repeat(MAX_STRING - 1)}b<CAN>c`],
    ['a string of exactly MAX_STRING, then ended', [`${E}]${'a'.repeat(MAX_STRING)}`, '\x07ok'], `${E}]${'a'.repeat(MAX_STRING)}\x07ok`],
  ];
  for (const [what, chunks, expected] of cases) {
    assert.equal(bounded(chunks), expected.replaceAll(CANCEL, '<CAN>'), what);
  }
});

test('text with no string opener comes back as the same string', () => {
  const bound = createStringBound();
  const text = 'line\n'.repeat(1000);
  assert.equal(bound.scan(text), text);
  assert.equal(bound.open, false);
  assert.equal(bound.end(), '');
});
