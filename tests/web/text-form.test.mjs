// A file's form (BOM, line ends), the text the editor shows for it, and the text written back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { detectTextForm, editorTextOf, toFileText } from '../../web/js/editor/text-form.js';

const BOM = '\ufeff';

// raw file text, its form, and the editor's text for it (Monaco's model: no BOM, one line end).
const FILES = [
  { name: 'LF', raw: 'a\nb\n', form: { bom: false, eol: '\n' }, shown: 'a\nb\n' },
  { name: 'BOM + CRLF', raw: `${BOM}print(1)\r\nprint(2)\r\n`, form: { bom: true, eol: '\r\n' }, shown: 'print(1)\r\nprint(2)\r\n' },
  { name: 'BOM, no line end', raw: `${BOM}x = 1`, form: { bom: true, eol: '\n' }, shown: 'x = 1' },
  { name: 'lone CR', raw: 'a\rb\rc', form: { bom: false, eol: '\r' }, shown: 'a\nb\nc' },
  { name: 'no final newline, CRLF', raw: 'a\r\nb', form: { bom: false, eol: '\r\n' }, shown: 'a\r\nb' },
  { name: 'empty', raw: '', form: { bom: false, eol: '\n' }, shown: '' },
  { name: 'BOM only', raw: BOM, form: { bom: true, eol: '\n' }, shown: '' },
  // Mixed: the first line end seen is the file's; every other becomes it.
  { name: 'mixed, CRLF first', raw: 'a\r\nb\nc\rd\n', form: { bom: false, eol: '\r\n' }, shown: 'a\r\nb\r\nc\r\nd\r\n' },
  { name: 'mixed, LF first', raw: 'a\nb\r\nc\r\n', form: { bom: false, eol: '\n' }, shown: 'a\nb\nc\n' },
  { name: 'mixed, CR first', raw: 'a\rb\r\nc\n', form: { bom: false, eol: '\r' }, shown: 'a\nb\nc\n' },
  // A BOM-like character that is not the first is text, and stays.
  { name: 'inner U+FEFF', raw: `a${BOM}b\n`, form: { bom: false, eol: '\n' }, shown: `a${BOM}b\n` },
];

test('the form and the editor text of each file', () => {
  for (const f of FILES) {
    assert.deepEqual(detectTextForm(f.raw), f.form, f.name);
    assert.equal(editorTextOf(f.raw), f.shown, f.name);
  }
});

test('an unchanged file is written back byte for byte; a mixed one with its first line end', () => {
  for (const f of FILES) {
    const mixed = f.name.startsWith('mixed');
    const expected = mixed ? (f.form.bom ? BOM : '') + f.raw.replace(/\r\n|\r|\n/g, f.form.eol) : f.raw;
    assert.equal(toFileText(editorTextOf(f.raw), detectTextForm(f.raw)), expected, f.name);
  }
});

test('an edit keeps the form: new lines take the file line end, the BOM stays', () => {
  const raw = `${BOM}a\r\nb\r\n`;
  const form = detectTextForm(raw);
  // Text pasted with other line ends comes back in the file's.
  assert.equal(toFileText(`${editorTextOf(raw)}c\nd\re\r\n`, form), `${BOM}a\r\nb\r\nc\r\nd\r\ne\r\n`);
  assert.equal(toFileText('x\ny', { bom: false, eol: '\r' }), 'x\ry');
});
