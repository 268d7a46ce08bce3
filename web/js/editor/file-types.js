// What a file's name says about it, without the page: its icon, the editor language, whether it
// is shown as an image and with which MIME type, the file-type labels of the status bar, and the
// name and tooltip of its tab. Extensions are the text after the last "." lower-cased; a name
// without a dot is its own extension.

const ICON_DIR = '/icons/';
export const DEFAULT_FILE_ICON = `${ICON_DIR}default_file.svg`;
export const BROWSER_TAB_ICON = `${ICON_DIR}globe.svg`;

/** The last component of a path, split at either separator. */
export function baseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1];
}

/**
 * The extension of a name or path, lower-cased; a name without a dot gives the whole name. Only
 * the last component counts, so a dotted folder never lends its dot to the file.
 */
export function extensionOf(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

function table(groups) {
  const map = new Map();
  for (const [value, extensions] of groups) for (const ext of extensions) map.set(ext, value);
  return map;
}

const ICONS = table([
  ['file_type_python.svg', ['py']],
  ['file_type_js.svg', ['js']],
  ['file_type_typescript.svg', ['ts']],
  ['file_type_reactjs.svg', ['jsx']],
  ['file_type_reactts.svg', ['tsx']],
  ['file_type_html.svg', ['html']],
  ['file_type_css.svg', ['css']],
  ['file_type_sass.svg', ['scss', 'sass']],
  ['file_type_json.svg', ['json']],
  ['file_type_xml.svg', ['xml']],
  ['file_type_yaml.svg', ['yaml', 'yml']],
  ['file_type_toml.svg', ['toml']],
  ['file_type_settings.svg', ['ini', 'cfg', 'env']],
  ['file_type_markdown.svg', ['md']],
  ['file_type_text.svg', ['txt']],
  ['file_type_word.svg', ['doc', 'docx']],
  ['file_type_excel.svg', ['csv', 'xlsx', 'xls']],
  ['file_type_image.svg', ['jpg', 'jpeg', 'png', 'gif', 'webp', 'ico']],
  ['file_type_svg.svg', ['svg']],
  ['file_type_audio.svg', ['mp3', 'wav']],
  ['file_type_video.svg', ['mp4', 'avi', 'mov']],
  ['file_type_zip.svg', ['zip', 'rar', 'tar', 'gz', '7z']],
  ['file_type_pdf.svg', ['pdf']],
  ['file_type_rust.svg', ['rs']],
  ['file_type_go.svg', ['go']],
  ['file_type_java.svg', ['java']],
  ['file_type_c.svg', ['c', 'h']],
  ['file_type_cpp.svg', ['cpp', 'hpp']],
  ['file_type_ruby.svg', ['rb']],
  ['file_type_php.svg', ['php']],
  ['file_type_swift.svg', ['swift']],
  ['file_type_kotlin.svg', ['kt']],
  ['file_type_sql.svg', ['sql']],
  ['file_type_vue.svg', ['vue']],
  ['file_type_svelte.svg', ['svelte']],
  ['file_type_r.svg', ['r']],
  ['file_type_jupyter.svg', ['ipynb']],
  ['file_type_shell.svg', ['sh', 'bat', 'ps1']],
]);

const GIT_FILES = new Set(['.gitignore', '.gitattributes']);

/** Every icon path `getFileIcon` can answer (the bundle must hold each of them). */
export function allFileIcons() {
  const names = new Set([...ICONS.values(), 'file_type_docker.svg', 'file_type_git.svg', 'default_file.svg']);
  return [...names].map((n) => ICON_DIR + n);
}

/** The icon of a file name. */
export function getFileIcon(fileName) {
  const name = baseName(fileName);
  const lower = name.toLowerCase();
  if (lower === 'dockerfile' || lower.startsWith('dockerfile.')) return `${ICON_DIR}file_type_docker.svg`;
  if (GIT_FILES.has(name)) return `${ICON_DIR}file_type_git.svg`;
  const icon = ICONS.get(extensionOf(name));
  return icon ? ICON_DIR + icon : DEFAULT_FILE_ICON;
}

const LANGUAGES = new Map([
  ['py', 'python'], ['js', 'javascript'], ['ts', 'typescript'], ['html', 'html'], ['css', 'css'],
  ['json', 'json'], ['md', 'markdown'],
]);

/** The editor language of every text model the page makes. */
export function getLanguageFromPath(path) {
  return LANGUAGES.get(extensionOf(path)) ?? 'plaintext';
}

const IMAGE_TYPES = new Map([
  ['jpg', 'image/jpeg'], ['jpeg', 'image/jpeg'], ['png', 'image/png'], ['gif', 'image/gif'],
  ['webp', 'image/webp'], ['ico', 'image/x-icon'], ['svg', 'image/svg+xml'], ['bmp', 'image/bmp'],
]);

/** True for the files shown in the image viewer instead of the editor. */
export function isImageFile(path) {
  return IMAGE_TYPES.has(extensionOf(path));
}

/** The MIME type an image's bytes are wrapped in; an unknown extension is taken for PNG. */
export function imageMimeType(path) {
  return IMAGE_TYPES.get(extensionOf(path)) ?? 'image/png';
}

// The status bar has three label tables of different reach, one per place that sets it, so a
// .sass file reads "Sass" when its tab is shown and "SASS" when the focus comes to its pane.
const SHOWN_LABELS = new Map([
  ['py', 'Python'], ['js', 'JavaScript'], ['ts', 'TypeScript'], ['jsx', 'JavaScript React'],
  ['tsx', 'TypeScript React'], ['html', 'HTML'], ['css', 'CSS'], ['scss', 'SCSS'], ['sass', 'Sass'],
  ['less', 'Less'], ['json', 'JSON'], ['xml', 'XML'], ['yaml', 'YAML'], ['yml', 'YAML'],
  ['md', 'Markdown'], ['txt', 'Plain Text'], ['rs', 'Rust'], ['go', 'Go'], ['java', 'Java'], ['c', 'C'],
  ['cpp', 'C++'], ['h', 'C Header'], ['hpp', 'C++ Header'], ['cs', 'C#'], ['php', 'PHP'], ['rb', 'Ruby'],
  ['swift', 'Swift'], ['kt', 'Kotlin'], ['sql', 'SQL'], ['sh', 'Shell'], ['bash', 'Bash'],
  ['ps1', 'PowerShell'], ['bat', 'Batch'], ['toml', 'TOML'], ['ini', 'INI'], ['cfg', 'Config'],
  ['vue', 'Vue'], ['svelte', 'Svelte'],
]);

function subset(extensions) {
  return new Map(extensions.map((ext) => [ext, SHOWN_LABELS.get(ext)]));
}

const PANE_LABELS = subset([
  'py', 'js', 'ts', 'jsx', 'tsx', 'html', 'css', 'json', 'md', 'rs', 'go', 'java', 'c', 'cpp', 'txt', 'sql', 'sh',
]);
const SECOND_PANE_LABELS = subset(['py', 'js', 'ts', 'html', 'css', 'json', 'md']);

const LABEL_TABLES = { shown: SHOWN_LABELS, pane: PANE_LABELS, second: SECOND_PANE_LABELS };

/**
 * The status bar's file-type label of a path. `table`: "shown" when a tab is shown, "pane" when
 * the active pane changes, "second" when a file opens in the right pane. An extension missing
 * from the table reads in upper case.
 */
export function fileTypeLabel(path, table = 'shown') {
  const ext = extensionOf(path);
  return LABEL_TABLES[table].get(ext) ?? ext.toUpperCase();
}

export const BROWSER_PREFIX = 'browser:';
export const SHARED_PREFIX = 'shared://';

/** The name a tab shows: a browser page's host (the whole URL when it cannot be parsed), else the last path component. */
export function tabName(key, record = {}) {
  if (record.isBrowser || String(key).startsWith(BROWSER_PREFIX)) {
    const url = record.url ?? String(key).slice(BROWSER_PREFIX.length);
    try {
      const host = new URL(url).hostname;
      return host || url;
    } catch {
      return url;
    }
  }
  return baseName(key);
}

/** A tab's tooltip: the full path, a browser page's URL, or the shared file's server path with its notice. */
export function tabTitle(key, record = {}) {
  if (record.isBrowser) return record.url ?? String(key).slice(BROWSER_PREFIX.length);
  if (record.isShared) return `共有ファイル（Live Share）: ${record.sharedPath ?? String(key).slice(SHARED_PREFIX.length)}`;
  return String(key);
}

/** True when a tab key names a Python file (any letter case), which gets the run button. */
export function isPythonKey(key) {
  return typeof key === 'string' && key.toLowerCase().endsWith('.py');
}
