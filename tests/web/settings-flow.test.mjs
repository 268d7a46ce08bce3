import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultSettings } from '../../web/js/store.js';
import {
  applyControl, chooseTheme, loadSettings, readSettingsAhead, resetFont, resetVenv, saveSettings,
  selectFolder, useDefaultDataFolder,
} from '../../web/js/settings/settings-flow.js';
import { formatSettingsFile } from '../../web/js/core/settings-model.js';
import { DATA, SETTINGS, fakeEnv, settle } from './settings-fakes.mjs';

const GREEN_DEFAULT = `\x1b[32m✓ デフォルトフォルダを使用: ${DATA}\x1b[0m\r\n`;

test('without settings.json the defaults apply and a file with the data folder is written', async () => {
  const env = fakeEnv();
  await loadSettings(env);
  const expected = { ...defaultSettings(), syncFolder: DATA };
  assert.equal(env.files.get(SETTINGS), formatSettingsFile(expected));
  assert.deepEqual(env.getSettings(), expected);
  assert.deepEqual(env.themes, ['vermole']);
  assert.ok(env.output().includes(GREEN_DEFAULT), env.output());
  assert.ok(!env.output().includes('⚠'), 'a missing file is no warning');
  assert.ok(!env.files.has(`${SETTINGS}.bak`));
  assert.deepEqual(env.hookCalls.filter(([n]) => n !== 'checkAndSetupVenv').slice(0, 2), [['loadFileTree', DATA], ['watchSyncFolder', DATA]]);
  assert.deepEqual(env.calls.find(([c]) => c === 'set_python_source'), ['set_python_source', { source: 'bundled' }]);
  await settle();
  assert.equal(env.ui.version, 'Python 3.12.1');
  assert.equal(env.ui.statusVersion, '3.12.1');
  // The venv check comes 500 ms later, through run control's hook.
  assert.deepEqual(env.timers.map((t) => t.ms), [500]);
  env.timers[0].fn();
  await settle();
  assert.ok(env.hookCalls.some(([n]) => n === 'checkAndSetupVenv'));
});

test('settings.json read ahead of the start-up step is read once and applied as if read then', async () => {
  const cases = [
    ['a usable file', { [SETTINGS]: JSON.stringify({ syncFolder: '/work', theme: 'dark' }) }, 'dark', ['get_settings_path', 'read_file']],
    ['no file: the defaults are written', {}, 'vermole', ['get_settings_path', 'read_file', 'file_exists', 'get_default_data_folder', 'get_settings_path', 'write_file']],
    ['an unusable file is kept as the backup', { [SETTINGS]: '{"theme":' }, 'vermole', ['get_settings_path', 'read_file', 'write_file', 'get_default_data_folder', 'get_settings_path', 'write_file']],
  ];
  for (const [what, files, theme, commands] of cases) {
    const env = fakeEnv({ files });
    const invoke = readSettingsAhead((c, a) => env.invoke(c, a));
    await settle();
    assert.deepEqual(env.commandNames(), ['get_settings_path', 'read_file'], `${what}: read at once`);
    await loadSettings({ ...env, invoke });
    assert.deepEqual(env.commandNames().filter((c) => c !== 'set_python_source' && c !== 'get_python_version'), commands, what);
    assert.deepEqual(env.themes, [theme], what);
  }
  const kept = fakeEnv({ files: { [SETTINGS]: '{"theme":' } });
  await loadSettings({ ...kept, invoke: readSettingsAhead((c, a) => kept.invoke(c, a)) });
  assert.equal(kept.files.get(`${SETTINGS}.bak`), '{"theme":');
});

test('a usable file is applied in order and is not rewritten', async () => {
  const text = JSON.stringify({ syncFolder: '/work', theme: 'dark', fontSize: 20, pythonSource: 'system', extra: true });
  const env = fakeEnv({ files: { [SETTINGS]: text } });
  await loadSettings(env);
  assert.equal(env.files.get(SETTINGS), text, 'loading alone writes nothing');
  assert.equal(env.getSettings().theme, 'dark');
  assert.deepEqual(env.ui.filled.at(-1), env.getSettings());
  assert.deepEqual(env.themes, ['dark']);
  assert.deepEqual(env.monacoThemes, ['vs-dark']);
  for (const pane of env.editorPanes) assert.equal(pane.last.fontSize, 20);
  assert.deepEqual(env.terminalFonts, [[15, "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"]]);
  assert.deepEqual(env.calls.find(([c]) => c === 'set_python_source'), ['set_python_source', { source: 'system' }]);
  assert.deepEqual(env.hookCalls.slice(0, 2), [['loadFileTree', '/work'], ['watchSyncFolder', '/work']]);
  assert.ok(!env.commandNames().includes('get_default_data_folder'));
  assert.equal(env.output(), '');
});

test('an unusable settings file is kept as settings.json.bak before the defaults are written', async () => {
  const cases = [
    ['not JSON', '{"theme": "dark",'],
    ['empty', ''],
    ['not an object', '[1, 2]'],
    ['another encoding', { binary: true }],
    ['a folder', { dir: true }],
  ];
  for (const [what, content] of cases) {
    const env = fakeEnv({ files: { [SETTINGS]: content, [`${SETTINGS}.bak`]: 'an older backup' } });
    await loadSettings(env);
    assert.deepEqual(env.files.get(`${SETTINGS}.bak`), content, `${what}: the user's file is the backup`);
    assert.equal(env.files.get(SETTINGS), formatSettingsFile({ ...defaultSettings(), syncFolder: DATA }), `${what}: defaults written`);
    assert.ok(env.output().includes(`\x1b[33m⚠ `) && env.output().includes(`${SETTINGS}.bak`), `${what}: the warning names the backup`);
    assert.ok(env.output().includes(GREEN_DEFAULT), what);
    assert.deepEqual(env.themes, ['vermole'], what);
  }
});

test('a settings file that cannot be kept is left alone', async () => {
  const env = fakeEnv({ files: { [SETTINGS]: { dir: true } }, fail: { rename_file: 'Permission denied (os error 13)' } });
  await loadSettings(env);
  assert.deepEqual(env.files.get(SETTINGS), { dir: true });
  assert.ok(!env.commandNames().includes('write_file'), 'nothing is written over it');
  assert.equal(env.getSettings().syncFolder, DATA, 'the data folder is still used for this run');
  assert.ok(env.output().includes('バックアップも作成できませんでした'));
});

test('a command failing after the file was read keeps its work folder', async () => {
  const text = JSON.stringify({ syncFolder: '/mine', theme: 'choco' });
  const env = fakeEnv({ files: { [SETTINGS]: text }, fail: { set_python_source: 'broken' } });
  await loadSettings(env);
  assert.equal(env.getSettings().syncFolder, '/mine');
  assert.equal(env.files.get(SETTINGS), text);
  assert.ok(!env.commandNames().includes('get_default_data_folder'));
  assert.deepEqual(env.themes, ['choco', 'choco']);
  assert.ok(env.hookCalls.some(([n, p]) => n === 'loadFileTree' && p === '/mine'));
  assert.equal(env.output(), '', 'no error reaches the user');
  assert.equal(env.timers.length, 1);
});

test('a failure before the file was read falls back to the defaults and the data folder', async () => {
  const env = fakeEnv({ fail: { get_settings_path: 'exe dir unknown' } });
  await loadSettings(env);
  assert.deepEqual(env.themes, ['vermole']);
  assert.equal(env.getSettings().syncFolder, DATA);
  assert.equal(env.timers.length, 1);
});

test('without a default data folder the work folder stays empty and nothing is written or shown', async () => {
  for (const fail of [{ get_default_data_folder: 'no exe dir' }, {}]) {
    const env = fakeEnv({ fail, dataFolder: '' });
    await loadSettings(env);
    assert.equal(env.getSettings().syncFolder, '');
    assert.ok(!env.commandNames().includes('write_file'));
    assert.equal(env.output(), '');
  }
});

test('saving reads the dialog, writes the whole record and applies it', async () => {
  const env = fakeEnv({ dialog: { syncFolder: '/picked', fontSize: '0', terminalFontSize: '12.7', tabSize: '', pythonSource: 'system', wordWrap: true } });
  env.getSettings().theme = 'light';
  assert.equal(await saveSettings(env), true);
  const saved = JSON.parse(env.files.get(SETTINGS));
  assert.equal(saved.syncFolder, '/picked');
  assert.equal(saved.fontSize, 14);
  assert.equal(saved.terminalFontSize, 12);
  assert.equal(saved.tabSize, 4);
  assert.equal(saved.theme, 'light', 'the theme is not read from the dialog');
  assert.equal(saved.wordWrap, true);
  assert.equal(env.editorPanes[0].last.wordWrap, 'on');
  assert.deepEqual(env.terminalFonts.at(-1)[0], 12);
  assert.deepEqual(env.calls.find(([c]) => c === 'set_python_source'), ['set_python_source', { source: 'system' }]);
  assert.deepEqual(env.hookCalls, [['loadFileTree', '/picked'], ['watchSyncFolder', '/picked']]);
  assert.equal(env.ui.hidden, 1);
});

test('a failed save keeps the dialog open and says so in red', async () => {
  const env = fakeEnv({ fail: { write_file: 'Read-only file system (os error 30)' } });
  assert.equal(await saveSettings(env), false);
  assert.equal(env.ui.hidden, 0);
  assert.equal(env.output(), '\x1b[31m設定の保存に失敗しました: Read-only file system (os error 30)\x1b[0m\r\n');
  assert.ok(!env.commandNames().includes('set_python_source'));
});

test('the default folder goes into the record, the field and the file', async () => {
  const env = fakeEnv();
  await useDefaultDataFolder(env);
  assert.equal(env.ui.fields.syncFolder, DATA);
  assert.equal(JSON.parse(env.files.get(SETTINGS)).syncFolder, DATA);
  assert.equal(env.output(), GREEN_DEFAULT);
});

test('live controls change the record and the look, not the file', async () => {
  const env = fakeEnv();
  const cases = [
    ['fontSize', '40', () => assert.equal(env.editorPanes[0].last.fontSize, 32)],
    ['fontSize', '0', () => assert.equal(env.getSettings().fontSize, 14)],
    ['tabSize', '2', () => assert.equal(env.editorPanes[1].last.tabSize, 2)],
    ['terminalFontSize', '20', () => assert.equal(env.terminalFonts.at(-1)[0], 20)],
    ['fontFamily', 'monospace', () => {
      assert.ok(env.editorPanes[0].last.fontFamily.startsWith('monospace, '));
      assert.ok(env.terminalFonts.at(-1)[1].startsWith('monospace, '));
    }],
    ['fontFamily', '', () => assert.equal(env.getSettings().fontFamily, 'HackGen Console')],
    ['minimap', false, () => assert.deepEqual(env.editorPanes[0].last.minimap, { enabled: false })],
    ['autoComplete', true, () => assert.equal(env.editorPanes[0].last.wordBasedSuggestions, 'currentDocument')],
    ['italicComments', false, () => assert.deepEqual(env.hookCalls.at(-1), ['updateItalicComments', false])],
    ['autoSave', true, () => assert.equal(env.getSettings().autoSave, true)],
  ];
  for (const [key, value, check] of cases) {
    await applyControl(env, key, value);
    check();
  }
  assert.ok(!env.commandNames().includes('write_file'));
});

test('switching the Python source switches the native side and the version at once', async () => {
  const env = fakeEnv();
  await applyControl(env, 'pythonSource', 'system');
  assert.deepEqual(env.calls.map(([c, a]) => [c, a.source]), [['set_python_source', 'system'], ['get_python_version', 'system']]);
  assert.equal(env.ui.version, 'Python 3.11.2');
  assert.ok(!env.files.has(SETTINGS));
});

test('the font reset gives 14 and 13 with the bundled font', () => {
  const env = fakeEnv();
  Object.assign(env.getSettings(), { fontFamily: 'Menlo', fontSize: 30, terminalFontSize: 20 });
  resetFont(env);
  assert.deepEqual(env.ui.fontControls, { fontFamily: 'HackGen Console', fontSize: 14, terminalFontSize: 13 });
  assert.equal(env.getSettings().fontSize, 14);
  assert.equal(env.editorPanes[0].last.fontSize, 14);
  assert.deepEqual(env.terminalFonts.at(-1), [13, "'HackGen Console', 'Fira Code', 'Consolas', 'Meiryo', monospace"]);
});

test('a chosen folder goes into the field only; a cancelled or failed picker changes nothing', async () => {
  const env = fakeEnv();
  env.pickFolder = async () => '/chosen';
  await selectFolder(env);
  assert.equal(env.ui.fields.syncFolder, '/chosen');
  assert.equal(env.getSettings().syncFolder, '');
  for (const pick of [async () => null, async () => { throw 'dialog failed'; }]) {
    const other = fakeEnv();
    other.pickFolder = pick;
    await selectFolder(other);
    assert.equal(other.ui.fields.syncFolder, undefined);
  }
});

test('the venv reset reports success only when the creation completes with 0', async () => {
  const cases = [
    ['completes with 0', 0, '\x1b[32m✓ 仮想環境を再セットアップしました\x1b[0m\r\n'],
    ['fails', 1, '\x1b[31mvenv再セットアップエラー: 仮想環境の作成に失敗しました (終了コード 1)\x1b[0m\r\n'],
  ];
  for (const [what, code, line] of cases) {
    const env = fakeEnv();
    const done = resetVenv(env);
    await settle();
    assert.deepEqual(env.commandNames(), ['delete_venv', 'setup_venv'], what);
    assert.deepEqual(env.ui.resetVenvEnabled, [false], `${what}: disabled while the creation runs`);
    env.emit('python-complete', { exit_code: 0 }); // a run's completion is not the creation's
    await settle();
    assert.equal(env.output(), '', what);
    env.emit('python-complete', { exit_code: code, venv: true });
    await done;
    assert.equal(env.output(), line, what);
    assert.deepEqual(env.ui.resetVenvEnabled, [false, true], what);
    assert.equal(env.listenerCount('python-complete'), 0, `${what}: no listener left`);
  }
});

test('the creation finishing before setup_venv answers is still seen', async () => {
  const env = fakeEnv();
  const invoke = env.invoke;
  env.invoke = async (cmd, args) => {
    if (cmd === 'setup_venv') env.emit('python-complete', { exit_code: 0, venv: true });
    return invoke(cmd, args);
  };
  await resetVenv(env);
  assert.ok(env.output().includes('✓ 仮想環境を再セットアップしました'));
});

test('a failing venv command is shown in red and re-enables the button', async () => {
  for (const fail of [{ delete_venv: 'venv削除エラー: Permission denied (os error 13)' }, { setup_venv: '同梱Pythonが見つかりません' }]) {
    const env = fakeEnv({ fail });
    await resetVenv(env);
    assert.equal(env.output(), `\x1b[31mvenv再セットアップエラー: ${Object.values(fail)[0]}\x1b[0m\r\n`);
    assert.deepEqual(env.ui.resetVenvEnabled, [false, true]);
    assert.equal(env.listenerCount('python-complete'), 0);
  }
});

test('a theme button applies, marks and saves the whole record at once', async () => {
  const env = fakeEnv();
  Object.assign(env.getSettings(), { syncFolder: '/w', fontSize: 22 });
  await chooseTheme(env, 'dark');
  assert.deepEqual(env.themes, ['dark']);
  assert.deepEqual(env.ui.marked, ['dark']);
  assert.equal(env.files.get(SETTINGS), formatSettingsFile({ ...defaultSettings(), syncFolder: '/w', fontSize: 22, theme: 'dark' }));

  const failing = fakeEnv({ fail: { write_file: 'disk full' } });
  await chooseTheme(failing, 'choco');
  assert.deepEqual(failing.themes, ['choco']);
  assert.equal(failing.output(), '', 'a failed theme save is only logged');
  assert.ok(failing.logs.some(([level]) => level === 'error'));
});
