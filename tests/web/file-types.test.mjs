// What a file's name decides: icon, editor language, image handling and MIME type, the three
// status-bar label tables, and a tab's name and tooltip. The icons must be in the bundle.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  BROWSER_TAB_ICON, allFileIcons, extensionOf, fileTypeLabel, getFileIcon, getLanguageFromPath, imageMimeType,
  isImageFile, isPythonKey, tabName, tabTitle,
} from '../../web/js/editor/file-types.js';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('extensions are the text after the last dot, lower-cased; no dot gives the whole name', () => {
  const cases = [['MAIN.PY', 'py'], ['x.tar.gz', 'gz'], ['notes', 'notes'], ['.gitignore', 'gitignore'], ['a.', ''], ['/w/dir.d/Makefile', 'makefile'], ['C:\\my.proj\\notes', 'notes']];
  for (const [name, ext] of cases) assert.equal(extensionOf(name), ext, name);
});

test('file icons by name and extension', () => {
  const cases = [
    ['Dockerfile', 'file_type_docker.svg'],
    ['dockerfile.dev', 'file_type_docker.svg'],
    ['DOCKERFILE.prod', 'file_type_docker.svg'],
    ['my.dockerfile', 'default_file.svg'],
    ['.gitignore', 'file_type_git.svg'],
    ['.gitattributes', 'file_type_git.svg'],
    ['MAIN.PY', 'file_type_python.svg'],
    ['x.tar.gz', 'file_type_zip.svg'],
    ['notes', 'default_file.svg'],
    ['a.env', 'file_type_settings.svg'],
    ['setup.cfg', 'file_type_settings.svg'],
    ['style.scss', 'file_type_sass.svg'],
    ['data.CSV', 'file_type_excel.svg'],
    ['logo.svg', 'file_type_svg.svg'],
    ['cat.png', 'file_type_image.svg'],
    ['scan.bmp', 'default_file.svg'],
    ['run.ps1', 'file_type_shell.svg'],
    ['/home/u/lessons/.gitignore', 'file_type_git.svg'],
    ['C:\\work\\Dockerfile', 'file_type_docker.svg'],
  ];
  for (const [name, icon] of cases) assert.equal(getFileIcon(name), `/icons/${icon}`, name);
});

test('editor languages: seven extensions, plaintext for the rest', () => {
  const cases = [
    ['a.py', 'python'], ['A.PY', 'python'], ['a.js', 'javascript'], ['a.ts', 'typescript'], ['a.html', 'html'],
    ['a.css', 'css'], ['a.json', 'json'], ['README.md', 'markdown'], ['a.jsx', 'plaintext'], ['a.yaml', 'plaintext'],
    ['notes', 'plaintext'], ['main.py.txt', 'plaintext'],
  ];
  for (const [name, language] of cases) assert.equal(getLanguageFromPath(name), language, name);
});

test('images and their MIME types; an unknown extension is taken for PNG', () => {
  const cases = [
    ['a.jpg', true, 'image/jpeg'], ['a.JPEG', true, 'image/jpeg'], ['a.png', true, 'image/png'],
    ['a.gif', true, 'image/gif'], ['a.webp', true, 'image/webp'], ['a.ico', true, 'image/x-icon'],
    ['a.svg', true, 'image/svg+xml'], ['a.bmp', true, 'image/bmp'], ['a.tiff', false, 'image/png'],
    ['png', true, 'image/png'], ['a.py', false, 'image/png'],
  ];
  for (const [name, image, mime] of cases) {
    assert.equal(isImageFile(name), image, name);
    assert.equal(imageMimeType(name), mime, name);
  }
});

test('the three label tables differ in reach; a missing extension reads in upper case', () => {
  // extension: [when a tab is shown, when the focus moves to its pane, in the right pane]
  const cases = [
    ['py', ['Python', 'Python', 'Python']],
    ['md', ['Markdown', 'Markdown', 'Markdown']],
    ['sass', ['Sass', 'SASS', 'SASS']],
    ['scss', ['SCSS', 'SCSS', 'SCSS']],
    ['jsx', ['JavaScript React', 'JavaScript React', 'JSX']],
    ['txt', ['Plain Text', 'Plain Text', 'TXT']],
    ['cpp', ['C++', 'C++', 'CPP']],
    ['h', ['C Header', 'H', 'H']],
    ['cs', ['C#', 'CS', 'CS']],
    ['sh', ['Shell', 'Shell', 'SH']],
    ['yml', ['YAML', 'YML', 'YML']],
    ['cfg', ['Config', 'CFG', 'CFG']],
    ['csv', ['CSV', 'CSV', 'CSV']],
  ];
  for (const [ext, labels] of cases) {
    assert.deepEqual(['shown', 'pane', 'second'].map((t) => fileTypeLabel(`/w/file.${ext}`, t)), labels, ext);
  }
  assert.equal(fileTypeLabel('Makefile'), 'MAKEFILE');
  assert.equal(fileTypeLabel('data.csv'), 'CSV');
});

test('tab names and tooltips of files, browser pages and shared files', () => {
  const cases = [
    ['/home/u/lessons/main.py', {}, 'main.py', '/home/u/lessons/main.py'],
    ['C:\\Users\\u\\work\\app.js', {}, 'app.js', 'C:\\Users\\u\\work\\app.js'],
    ['browser:https://example.com/docs?q=1', { isBrowser: true, url: 'https://example.com/docs?q=1' }, 'example.com', 'https://example.com/docs?q=1'],
    ['browser:not a url', { isBrowser: true, url: 'not a url' }, 'not a url', 'not a url'],
    ['browser:http://127.0.0.1:8501/', { isBrowser: true, url: 'http://127.0.0.1:8501/' }, '127.0.0.1', 'http://127.0.0.1:8501/'],
    ['shared://team/lesson.py', { isShared: true, sharedPath: 'team/lesson.py' }, 'lesson.py', '共有ファイル（Live Share）: team/lesson.py'],
  ];
  for (const [key, record, name, title] of cases) {
    assert.equal(tabName(key, record), name, key);
    assert.equal(tabTitle(key, record), title, key);
  }
});

test('the run button follows the key: MAIN.PY runs, main.py.txt does not', () => {
  const cases = [['/w/MAIN.PY', true], ['/w/main.py', true], ['/w/main.py.txt', false], ['/w/py', false], [null, false]];
  for (const [key, runs] of cases) assert.equal(isPythonKey(key), runs, String(key));
});

// The bundle copies each icon from its npm package; a name the page uses must be listed as
// required (so the build fails without it) and its source must exist.
test('every icon the tables and tabs can show is shipped and required by the build', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(top, 'scripts/web-assets.json'), 'utf8'));
  const required = new Set(manifest.required);
  const sourceOf = (bundlePath) => {
    if (manifest.files[bundlePath]) return manifest.files[bundlePath];
    const folder = Object.keys(manifest.files).find((dir) => bundlePath.startsWith(`${dir}/`) && !manifest.files[dir].includes('.'));
    return folder ? `${manifest.files[folder]}/${bundlePath.slice(folder.length + 1)}` : null;
  };
  const icons = [...allFileIcons(), BROWSER_TAB_ICON, '/icons/chrome-close.svg', '/icons/circle-filled.svg'];
  assert.ok(icons.length >= 40);
  for (const icon of icons) {
    const bundlePath = icon.slice(1);
    assert.ok(required.has(bundlePath), `${bundlePath} is not in the required list`);
    const source = sourceOf(bundlePath);
    assert.ok(source && fs.existsSync(path.join(top, 'node_modules', source)), `${bundlePath} has no source (${source})`);
  }
});
