// A settings environment over fakes: a small file system behind the commands the settings use,
// a dialog that records what it is given, editors, a terminal and hooks that record calls.
import { defaultSettings } from '../../web/js/store.js';

export const APP = '/app';
export const SETTINGS = `${APP}/settings.json`;
export const DATA = `${APP}/data`;

const ENOENT = 'No such file or directory (os error 2)';

/**
 * files: { path: text | { dir: true } | { binary: true } }. `fail` maps a command name to the
 * error text it rejects with (or to a function (args) => text | undefined deciding per call).
 */
export function fakeEnv({ files = {}, fail = {}, dataFolder = DATA, dialog = {} } = {}) {
  const fsMap = new Map(Object.entries(files));
  const calls = [];
  const trashed = [];
  const listeners = new Map();
  const timers = [];
  const printed = [];
  const logs = [];
  let record = defaultSettings();

  const failure = (cmd, args) => {
    const f = fail[cmd];
    return typeof f === 'function' ? f(args) : f;
  };
  const commands = {
    get_settings_path: () => SETTINGS,
    read_file: ({ path }) => {
      const entry = fsMap.get(path);
      if (entry === undefined) throw ENOENT;
      if (entry.dir) throw 'Is a directory (os error 21)';
      if (entry.binary) throw 'stream did not contain valid UTF-8';
      return entry;
    },
    write_file: ({ path, content }) => {
      if (fsMap.get(path)?.dir) throw 'Is a directory (os error 21)';
      fsMap.set(path, content);
      return null;
    },
    file_exists: ({ path }) => fsMap.has(path),
    delete_file: ({ path }) => {
      if (!fsMap.has(path)) throw 'ファイルが存在しません';
      trashed.push([path, fsMap.get(path)]);
      fsMap.delete(path);
      return null;
    },
    rename_file: ({ oldPath, newName }) => {
      const target = `${oldPath.slice(0, oldPath.lastIndexOf('/'))}/${newName}`;
      if (fsMap.has(target)) throw `「${newName}」は既に存在します`;
      fsMap.set(target, fsMap.get(oldPath));
      fsMap.delete(oldPath);
      return target;
    },
    set_python_source: ({ source }) => {
      if (source !== 'bundled' && source !== 'system') throw `Invalid python_source value: ${source}`;
      return null;
    },
    get_python_version: ({ source }) => (source === 'system' ? '3.11.2' : '3.12.1'),
    get_default_data_folder: () => dataFolder,
    delete_venv: () => null,
    setup_venv: () => null,
  };

  const ui = {
    filled: [],
    hidden: 0,
    fields: { ...dialog },
    version: null,
    statusVersion: null,
    resetVenvEnabled: [],
    marked: [],
    fill(r) { this.filled.push({ ...r }); },
    read() { return { ...this.fieldsFromRecord(), ...this.fields }; },
    fieldsFromRecord() {
      const r = record;
      return { ...r, fontSize: String(r.fontSize), terminalFontSize: String(r.terminalFontSize), tabSize: String(r.tabSize) };
    },
    hide() { this.hidden += 1; },
    setSyncFolder(path) { this.fields.syncFolder = path; },
    hasVersionDisplay() { return true; },
    setVersion(text) { this.version = text; },
    setStatusVersion(text) { this.statusVersion = text; },
    setFontControls(v) { this.fontControls = { ...v }; },
    setResetVenvEnabled(on) { this.resetVenvEnabled.push(on); },
    markActiveThemeButton(name) { this.marked.push(name); },
  };

  const editors = [makeEditorPane(), makeEditorPane()];
  const env = {
    calls,
    trashed,
    files: fsMap,
    timers,
    printed,
    logs,
    themes: [],
    editorPanes: editors,
    terminalFonts: [],
    monacoThemes: [],
    hookCalls: [],
    async invoke(cmd, args = {}) {
      calls.push([cmd, args]);
      await Promise.resolve();
      const f = failure(cmd, args);
      if (f !== undefined) throw f;
      if (!commands[cmd]) throw `未実装: ${cmd}`;
      return commands[cmd](args);
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
    emit(name, payload) {
      for (const h of [...(listeners.get(name) ?? [])]) h(payload);
    },
    listenerCount(name) { return listeners.get(name)?.size ?? 0; },
    getSettings: () => record,
    setSettings: (r) => { record = r; },
    ui,
    applyTheme(name) { env.themes.push(name); },
    monaco: () => ({ editor: { setTheme: (t) => env.monacoThemes.push(t) } }),
    editors: () => editors,
    setTerminalFont(size, family) { env.terminalFonts.push([size, family]); },
    print(text) { printed.push(text); },
    pickFolder: async () => null,
    hooks: {},
    schedule(fn, ms) { timers.push({ fn, ms }); },
    log: {
      warn: (...a) => logs.push(['warn', ...a]),
      error: (...a) => logs.push(['error', ...a]),
    },
    commandNames() { return calls.map(([c]) => c); },
    output() { return printed.join(''); },
  };
  for (const name of ['loadFileTree', 'watchSyncFolder', 'checkAndSetupVenv', 'updateItalicComments']) {
    env.hooks[name] = (...args) => { env.hookCalls.push([name, ...args]); };
  }
  return env;
}

function makeEditorPane() {
  return { options: [], updateOptions(o) { this.options.push(o); }, get last() { return this.options.at(-1); } };
}

/** Lets every pending promise step run. */
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setImmediate(r));
}
