// What the settings do, in the order they do it: loading settings.json at start-up, saving the
// dialog, the default work folder, the live controls, the venv reset and the theme buttons.
// Everything outside this module comes in through `env`, so node can run each flow with fakes:
//   invoke(cmd, args), listen(event, handler) -> unlisten
//   getSettings(), setSettings(record)
//   ui: fill(record), read(), hide(), setSyncFolder(path), hasVersionDisplay(), setVersion(text),
//       setStatusVersion(text), setFontControls({ fontFamily, fontSize, terminalFontSize }),
//       setResetVenvEnabled(on), markActiveThemeButton(name)
//   applyTheme(name), monaco() -> namespace or null, editors() -> the panes that exist
//   setTerminalFont(size, family) (nothing while there is no terminal; fits it afterwards)
//   print(text) on the terminal, pickFolder() -> path or null
//   hooks: loadFileTree, watchSyncFolder, checkAndSetupVenv, updateItalicComments (any may be absent)
//   schedule(fn, ms), log: { warn, error }
import { defaultSettings } from '../store.js';
import { SGR } from '../console/line-editor.js';
import { safeTerminalText } from '../console/line-text.js';
import {
  FONT_RESET, backupOf, editorOptions, formatSettingsFile, getFontFamily, mergeSettings,
  parseSettingsText, sizeFromField, terminalFontSize,
} from '../core/settings-model.js';
import { monacoThemeFor } from '../core/theme-model.js';
import { readAhead } from '../shell/read-ahead.js';

export const VENV_CHECK_DELAY_MS = 500;

export const TEXTS = Object.freeze({
  defaultFolder: '✓ デフォルトフォルダを使用: ',
  venvReset: '✓ 仮想環境を再セットアップしました',
  venvResetError: 'venv再セットアップエラー: ',
  saveError: '設定の保存に失敗しました: ',
  checking: '確認中...',
  versionFailed: '取得失敗',
});

const NL = '\r\n';
const green = (text) => `${SGR.green}${text}${SGR.reset}${NL}`;
const red = (text) => `${SGR.red}${text}${SGR.reset}${NL}`;
const yellow = (text) => `${SGR.yellow}${text}${SGR.reset}${NL}`;

function hook(env, name, ...args) {
  const fn = env.hooks?.[name];
  if (typeof fn !== 'function') return undefined;
  // Hooks that are not awaited fail on their own, without stopping the flow that started them.
  return Promise.resolve()
    .then(() => fn(...args))
    .catch((e) => env.log.warn(`${name} failed:`, e));
}

/** Gives the editor's global theme and every existing pane the record's look and options. */
export function applyEditorSettings(env) {
  const record = env.getSettings();
  const theme = monacoThemeFor(record.theme);
  env.monaco()?.editor?.setTheme(theme);
  const options = editorOptions(record, theme);
  for (const pane of env.editors()) pane?.updateOptions?.(options);
}

/** The terminal's size and font from the record. */
export function applyTerminalFont(env) {
  const record = env.getSettings();
  env.setTerminalFont(terminalFontSize(record), getFontFamily(record.fontFamily));
}

/** Asks for the chosen interpreter's version and shows it in the dialog and the status bar. */
export async function updatePythonVersionDisplay(env) {
  if (!env.ui.hasVersionDisplay()) return;
  env.ui.setVersion(TEXTS.checking);
  try {
    const version = await env.invoke('get_python_version', { source: env.getSettings().pythonSource || 'bundled' });
    env.ui.setVersion(`Python ${version}`);
    env.ui.setStatusVersion(version);
  } catch (e) {
    env.log.warn('Failed to get Python version:', e);
    env.ui.setVersion(TEXTS.versionFailed);
  }
}

/** Writes the whole record to settings.json. */
export async function writeSettingsFile(env, record = env.getSettings()) {
  const path = await env.invoke('get_settings_path');
  await env.invoke('write_file', { path, content: formatSettingsFile(record) });
}

/**
 * Reads settings.json. Answers { state: 'ok', file } for a usable file, { state: 'missing' }
 * when there is none, and { state: 'unusable', text, reason } for one that exists but cannot be
 * read (a folder, another encoding, no permission: `text` null) or is not a JSON object.
 */
export async function readSettingsFile(env, path) {
  let text;
  try {
    text = await env.invoke('read_file', { path });
  } catch (e) {
    if (!(await env.invoke('file_exists', { path }))) return { state: 'missing' };
    return { state: 'unusable', text: null, reason: e };
  }
  try {
    return { state: 'ok', file: parseSettingsText(text) };
  } catch (e) {
    return { state: 'unusable', text, reason: e };
  }
}

/**
 * Keeps an unusable settings file as settings.json.bak, replacing an older backup, and answers
 * the backup's path. Readable text is copied; anything else (a folder, bytes that are not
 * UTF-8) is moved aside whole, so a new file can take its place.
 */
export async function keepBackup(env, path, text) {
  const backup = backupOf(path);
  if (text !== null) {
    try {
      await env.invoke('write_file', { path: backup.path, content: text });
      return backup.path;
    } catch (e) {
      env.log.warn('Failed to copy settings to backup, moving it instead:', e);
    }
  }
  // The older backup goes to the trash rather than away for good.
  if (await env.invoke('file_exists', { path: backup.path })) {
    await env.invoke('delete_file', { path: backup.path, isFolder: false });
  }
  await env.invoke('rename_file', { oldPath: path, newName: backup.name });
  return backup.path;
}

/**
 * Begins reading settings.json at once, for a start-up step that comes later, and answers the
 * `invoke` that step is to use: its first `get_settings_path`, and its first `read_file` of that
 * path, take their answers (or the read's error) from the read begun here; every other command,
 * and each one asked again, goes to `invoke` itself.
 */
export function readSettingsAhead(invoke) {
  return readAhead(invoke, async (ask) => {
    const path = await ask('get_settings_path');
    await ask('read_file', { path });
  });
}

/**
 * The start-up step: reads settings.json into the record and puts every setting into effect.
 * A missing file gives the defaults; an unusable one is kept as a backup first. A command that
 * fails part-way leaves the rest to the fallback below, which keeps a work folder that came from
 * the file. The venv check follows 500 ms later in every case.
 */
export async function loadSettings(env) {
  // Whether settings.json may be (re)written by the default-folder step: not while an unusable
  // file could not be kept, so the user's file is never lost.
  let mayWrite = true;
  try {
    const path = await env.invoke('get_settings_path');
    const found = await readSettingsFile(env, path);
    if (found.state === 'unusable') {
      env.log.warn('settings.json is unusable:', found.reason);
      try {
        const backup = await keepBackup(env, path, found.text);
        env.print(yellow(`⚠ 設定ファイルを読み込めませんでした。元のファイルを ${safeTerminalText(backup)} に保存し、既定の設定を使用します`));
      } catch (e) {
        mayWrite = false;
        env.log.warn('Failed to back up settings.json:', e);
        env.print(yellow(`⚠ 設定ファイルを読み込めませんでした（バックアップも作成できませんでした: ${safeTerminalText(e)}）。既定の設定を使用し、ファイルはそのまま残します`));
      }
    }
    env.setSettings(found.state === 'ok' ? mergeSettings(found.file) : defaultSettings());
    const record = env.getSettings();
    env.ui.fill(record);
    env.applyTheme(record.theme);
    applyEditorSettings(env);
    applyTerminalFont(env);
    await env.invoke('set_python_source', { source: record.pythonSource || 'bundled' });
    updatePythonVersionDisplay(env);
    if (record.syncFolder) {
      hook(env, 'loadFileTree', record.syncFolder);
      hook(env, 'watchSyncFolder', record.syncFolder);
    } else {
      await useDefaultDataFolder(env, { save: mayWrite });
    }
  } catch (e) {
    env.log.warn('Failed to load settings:', e);
    const record = env.getSettings();
    env.ui.fill(record);
    env.applyTheme(record.theme);
    if (record.syncFolder) {
      hook(env, 'loadFileTree', record.syncFolder);
      hook(env, 'watchSyncFolder', record.syncFolder);
    } else {
      await useDefaultDataFolder(env, { save: mayWrite });
    }
    updatePythonVersionDisplay(env);
  }
  env.schedule(() => hook(env, 'checkAndSetupVenv'), VENV_CHECK_DELAY_MS);
}

/** Copies the dialog's controls into the record; the theme keeps the record's value. */
export function readDialogInto(record, values) {
  record.syncFolder = values.syncFolder ?? '';
  record.pythonSource = values.pythonSource || 'bundled';
  record.fontFamily = values.fontFamily || 'HackGen Console';
  record.fontSize = sizeFromField('fontSize', values.fontSize);
  record.terminalFontSize = sizeFromField('terminalFontSize', values.terminalFontSize);
  record.tabSize = sizeFromField('tabSize', values.tabSize);
  for (const key of ['wordWrap', 'minimap', 'lineNumbers', 'italicComments', 'autoComplete', 'autoSave']) {
    record[key] = values[key] === true;
  }
  return record;
}

/**
 * The dialog's "閉じる": the controls into the record, the record into the file, then into
 * effect, and the dialog goes. A failure keeps the dialog open and is reported in the terminal.
 * Answers whether it all went through.
 */
export async function saveSettings(env) {
  const record = readDialogInto(env.getSettings(), env.ui.read());
  try {
    await writeSettingsFile(env, record);
    applyEditorSettings(env);
    applyTerminalFont(env);
    await env.invoke('set_python_source', { source: record.pythonSource });
    if (record.syncFolder) {
      hook(env, 'loadFileTree', record.syncFolder);
      hook(env, 'watchSyncFolder', record.syncFolder);
    }
  } catch (e) {
    env.log.error('Failed to save settings:', e);
    env.print(red(`${TEXTS.saveError}${safeTerminalText(e)}`));
    return false;
  }
  env.ui.hide();
  return true;
}

/**
 * Makes the default data folder the work folder, saves it (unless `save` is off) and says so in
 * the terminal. Without a default folder nothing changes and nothing is shown.
 */
export async function useDefaultDataFolder(env, { save = true } = {}) {
  try {
    const folder = await env.invoke('get_default_data_folder');
    if (typeof folder !== 'string' || folder === '') return;
    env.getSettings().syncFolder = folder;
    env.ui.setSyncFolder(folder);
    hook(env, 'loadFileTree', folder);
    hook(env, 'watchSyncFolder', folder);
    if (save) await saveSettings(env);
    env.print(green(`${TEXTS.defaultFolder}${safeTerminalText(folder)}`));
  } catch (e) {
    env.log.warn('Failed to use the default data folder:', e);
  }
}

/** "参照": the native folder picker; a chosen folder goes into the field only. */
export async function selectFolder(env) {
  try {
    const chosen = await env.pickFolder();
    if (typeof chosen === 'string' && chosen !== '') env.ui.setSyncFolder(chosen);
  } catch (e) {
    env.log.warn('Failed to open the folder dialog:', e);
  }
}

/**
 * A live control changed: the record takes the value and the look follows at once. The file
 * is written only by "閉じる" or a theme button.
 */
export async function applyControl(env, key, value) {
  const record = env.getSettings();
  switch (key) {
    case 'fontFamily':
      record.fontFamily = value || 'HackGen Console';
      applyEditorSettings(env);
      applyTerminalFont(env);
      break;
    case 'fontSize':
    case 'tabSize':
      record[key] = sizeFromField(key, value);
      applyEditorSettings(env);
      break;
    case 'terminalFontSize':
      record.terminalFontSize = sizeFromField(key, value);
      applyTerminalFont(env);
      break;
    case 'wordWrap':
    case 'minimap':
    case 'lineNumbers':
    case 'autoComplete':
      record[key] = value === true;
      applyEditorSettings(env);
      break;
    case 'italicComments':
      record.italicComments = value === true;
      await hook(env, 'updateItalicComments', record.italicComments);
      break;
    case 'autoSave':
      record.autoSave = value === true;
      break;
    case 'pythonSource':
      record.pythonSource = value || 'bundled';
      try {
        await env.invoke('set_python_source', { source: record.pythonSource });
      } catch (e) {
        env.log.warn('Failed to set the Python source:', e);
      }
      await updatePythonVersionDisplay(env);
      break;
    default:
      throw new Error(`unknown setting: ${key}`);
  }
}

/** "リセット" under "フォント": the bundled font at 14 and 13, in the controls and the record. */
export function resetFont(env) {
  Object.assign(env.getSettings(), FONT_RESET);
  env.ui.setFontControls(FONT_RESET);
  applyEditorSettings(env);
  applyTerminalFont(env);
}

/**
 * "venvを再セットアップ": removes the venv and creates it again. The creation answers once its
 * thread has started and reports its end as a `python-complete` marked `venv`, which may even
 * arrive before that answer; only an exit code of 0 there counts as done. The button stays
 * disabled until the outcome is known.
 */
export async function resetVenv(env) {
  env.ui.setResetVenvEnabled(false);
  let unlisten = null;
  try {
    await env.invoke('delete_venv');
    const finished = new Promise((resolve) => {
      unlisten = env.listen('python-complete', (payload) => {
        if (payload?.venv === true) resolve(payload.exit_code);
      });
    });
    await env.invoke('setup_venv');
    const code = await finished;
    if (code === 0) env.print(green(TEXTS.venvReset));
    else env.print(red(`${TEXTS.venvResetError}仮想環境の作成に失敗しました (終了コード ${code})`));
  } catch (e) {
    env.print(red(`${TEXTS.venvResetError}${safeTerminalText(e)}`));
  } finally {
    unlisten?.();
    env.ui.setResetVenvEnabled(true);
  }
}

/**
 * A theme button: the record takes the theme, the page switches, the button is marked, and the
 * whole record is saved at once. A failed save is only logged.
 */
export async function chooseTheme(env, name) {
  env.getSettings().theme = name;
  env.applyTheme(name);
  env.ui.markActiveThemeButton(name);
  try {
    await writeSettingsFile(env);
  } catch (e) {
    env.log.error('Failed to save theme setting:', e);
  }
}
