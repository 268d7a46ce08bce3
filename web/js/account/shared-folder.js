// The shared folder panel: the backend's tree, opening its files in the editor, copying them
// into the work folder and, for users the backend lets edit, uploads, new items, renames,
// deletes and saves. It works over the parts it is handed (`env`, see shared-setup.js), so
// node's tests can run it over fakes:
//   env.doc, env.win, env.store { authToken, settings, openFiles }, env.serverUrl,
//   env.invoke(command, args), env.fs { size(path), readFile(path), createNew(path, bytes) },
//   env.join(a, b), env.openDialog(options), env.showInputModal(o), env.showConfirmModal(o),
//   env.signInWithGoogle(), env.loadFileTree(folder), env.writeLine(colour, text),
//   env.editor { createTab, switchToFile, createTextModel, getFileIcon },
//   env.coEditing() -> Promise of { attachCoEditing(key, path, model, canEdit) }.
import {
  UPLOAD_LIMIT, backendErrorText, base64ToBytes, bytesToBase64, decodeSharedText, freeWorkspacePath, isAtOrBelow,
  lastSegment, replyBytes, serverText, sharedTabKey, targetLabel, textToBase64, workspaceName,
} from './shared-rules.js';
import { failureText, readReplyObject, unreadableFailure } from '../backend-reply.js';

export const RED = '\x1b[31m';
export const YELLOW = '\x1b[33m';
export const GREEN = '\x1b[32m';

const NOT_SIGNED_IN = { status: 401, body: JSON.stringify({ error: 'ログインが必要です' }) };
const errorText = (e) => failureText(e);

export function createSharedFolder(env) {
  const state = { canEdit: false, targetDir: '' };
  const el = (id) => env.doc.getElementById(id);
  const say = (colour, text) => env.writeLine(colour, serverText(text));

  /** One backend call; without a token nothing is sent. */
  async function backendRequest(path, method = 'GET', body = null) {
    const token = env.store.authToken;
    if (!token) return NOT_SIGNED_IN;
    return env.invoke('http_request', {
      url: `${env.serverUrl}${path}`,
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === null ? null : JSON.stringify(body),
    });
  }

  const fileQuery = (path) => `/api/shared/file?path=${encodeURIComponent(path)}`;
  const parseReply = (reply) => readReplyObject(reply.body);

  // ---- The tree

  function message(text) {
    const box = env.doc.createElement('div');
    box.className = 'shared-empty';
    box.textContent = text;
    el('shared-tree')?.replaceChildren(box);
  }

  function loginMessage() {
    const box = env.doc.createElement('div');
    box.className = 'exercises-message';
    const icon = env.doc.createElement('img');
    icon.className = 'codicon-svg';
    icon.src = '/icons/account.svg';
    icon.alt = '';
    const text = env.doc.createElement('p');
    const link = env.doc.createElement('a');
    link.id = 'btn-shared-login';
    link.className = 'exercises-login-link';
    link.href = '#';
    link.textContent = 'ログイン';
    link.addEventListener('click', async (event) => {
      event.preventDefault();
      try {
        await env.signInWithGoogle();
      } catch (e) {
        console.warn('signInWithGoogle failed:', e);
      }
      await loadSharedTree();
    });
    text.append('共有フォルダを利用するには', link, 'が必要です');
    box.append(icon, text);
    el('shared-tree')?.replaceChildren(box);
  }

  function updateSharedToolbar() {
    for (const id of ['btn-shared-new-file', 'btn-shared-new-folder', 'btn-shared-upload']) {
      el(id)?.classList.toggle('hidden', !state.canEdit);
    }
    const name = el('shared-target-name');
    if (name) {
      const { text, title } = targetLabel(state.targetDir);
      name.textContent = text;
      name.title = title;
    }
  }

  async function loadSharedTree() {
    if (!env.store.authToken) {
      state.canEdit = false;
      updateSharedToolbar();
      loginMessage();
      return;
    }
    let data;
    try {
      const reply = await backendRequest('/api/shared/list');
      if (reply.status !== 200) {
        message('共有フォルダの取得に失敗しました');
        return;
      }
      data = parseReply(reply);
    } catch (e) {
      console.warn('loadSharedTree failed:', e);
      message(unreadableFailure(e)?.message ?? '共有フォルダの取得に失敗しました');
      return;
    }
    state.canEdit = data?.canEdit === true;
    updateSharedToolbar();
    const tree = el('shared-tree');
    tree?.replaceChildren();
    if (!Array.isArray(data?.tree) || data.tree.length === 0) {
      message('共有ファイルはまだありません');
      return;
    }
    renderSharedTree(data.tree, tree, 0);
  }

  function row(item, depth, icon) {
    const r = env.doc.createElement('div');
    r.className = `shared-item ${item.is_dir ? 'shared-folder' : 'shared-file'}`;
    r.style.paddingLeft = `${8 + 14 * depth}px`;
    r.dataset.path = String(item.path ?? '');
    const img = env.doc.createElement('img');
    img.className = 'file-icon shared-icon';
    img.alt = '';
    img.src = icon;
    const name = env.doc.createElement('span');
    name.className = 'shared-name';
    name.textContent = String(item.name ?? '');
    r.append(img, name);
    return { r, img };
  }

  function renderSharedTree(items, container, depth) {
    if (!container) return;
    for (const item of items) {
      if (!item || typeof item !== 'object') continue;
      if (item.is_dir) {
        const { r, img } = row(item, depth, '/icons/default_folder_opened.svg');
        const children = env.doc.createElement('div');
        children.className = 'shared-children';
        r.addEventListener('click', () => {
          const folded = children.classList.toggle('hidden');
          img.src = folded ? '/icons/default_folder.svg' : '/icons/default_folder_opened.svg';
          state.targetDir = item.path;
          for (const other of el('shared-tree')?.querySelectorAll('.shared-item.selected') ?? []) other.classList.remove('selected');
          r.classList.add('selected');
          updateSharedToolbar();
        });
        r.addEventListener('contextmenu', (event) => {
          event.preventDefault();
          event.stopPropagation();
          state.targetDir = item.path;
          updateSharedToolbar();
          showSharedItemMenu(event, item);
        });
        container.append(r, children);
        renderSharedTree(Array.isArray(item.children) ? item.children : [], children, depth + 1);
      } else {
        const { r } = row(item, depth, env.editor.getFileIcon(String(item.name ?? '')));
        r.addEventListener('click', () => openSharedFile(item.path, item.name));
        r.addEventListener('contextmenu', (event) => {
          event.preventDefault();
          event.stopPropagation();
          showSharedItemMenu(event, item);
        });
        container.append(r);
      }
    }
  }

  // ---- Menus

  function closeMenu() {
    el('shared-context-menu')?.remove();
  }

  function showSharedContextMenu(x, y, items) {
    closeMenu();
    const menu = env.doc.createElement('div');
    menu.id = 'shared-context-menu';
    menu.className = 'context-menu';
    for (const item of items) {
      if (item === '-') {
        const sep = env.doc.createElement('div');
        sep.className = 'context-menu-separator';
        menu.append(sep);
        continue;
      }
      const entry = env.doc.createElement('div');
      entry.className = 'context-menu-item';
      const icon = env.doc.createElement('img');
      icon.className = 'codicon-svg context-menu-icon';
      icon.src = `/icons/${item.icon}.svg`;
      icon.alt = '';
      const label = env.doc.createElement('span');
      label.textContent = item.label;
      entry.append(icon, label);
      entry.addEventListener('click', (event) => {
        event.stopPropagation();
        closeMenu();
        item.action();
      });
      menu.append(entry);
    }
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
    env.doc.body.append(menu);
    const box = menu.getBoundingClientRect();
    if (box.right > env.win.innerWidth) menu.style.left = `${env.win.innerWidth - box.width - 5}px`;
    if (box.bottom > env.win.innerHeight) menu.style.top = `${env.win.innerHeight - box.height - 5}px`;
    // The opening click has passed once this runs; the next one anywhere closes the menu.
    env.win.setTimeout(() => env.doc.addEventListener('click', closeMenu, { once: true }), 0);
  }

  const folderItems = (dir) => [
    { label: '新規ファイル', icon: 'new-file', action: () => createSharedFile(dir) },
    { label: '新規フォルダ', icon: 'new-folder', action: () => createSharedFolder(dir) },
    { label: 'アップロード', icon: 'upload', action: () => uploadToShared(dir) },
  ];
  const editItems = (item) => [
    '-',
    { label: '名前を変更', icon: 'rename', action: () => renameSharedItem(item) },
    { label: '削除', icon: 'trash', action: () => deleteSharedItem(item) },
  ];

  function showSharedItemMenu(event, item) {
    if (item.is_dir) {
      if (!state.canEdit) return;
      showSharedContextMenu(event.clientX, event.clientY, [...folderItems(item.path), ...editItems(item)]);
      return;
    }
    const items = [
      { label: '開く', icon: 'default_file', action: () => openSharedFile(item.path, item.name) },
      { label: '作業フォルダにコピー', icon: 'copy', action: () => copyToWorkspace(item.path, item.name) },
    ];
    showSharedContextMenu(event.clientX, event.clientY, state.canEdit ? [...items, ...editItems(item)] : items);
  }

  function showSharedRootMenu(event) {
    if (!state.canEdit) return;
    event.preventDefault();
    state.targetDir = '';
    updateSharedToolbar();
    showSharedContextMenu(event.clientX, event.clientY, folderItems(''));
  }

  // ---- Files

  async function openSharedFile(path, name) {
    const key = sharedTabKey(path);
    if (env.store.openFiles.has(key)) {
      env.editor.switchToFile(key, 1);
      return;
    }
    try {
      const reply = await backendRequest(fileQuery(path));
      if (reply.status !== 200) {
        say(RED, '共有ファイルを開けませんでした');
        return;
      }
      const text = decodeSharedText(replyBytes(parseReply(reply), base64ToBytes));
      const model = env.editor.createTextModel(text, String(name ?? path));
      const readOnly = !state.canEdit;
      env.store.openFiles.set(key, { content: text, model, modified: false, isShared: true, sharedPath: path, readOnly });
      env.editor.createTab(key, 1);
      env.editor.switchToFile(key, 1);
      const co = await env.coEditing();
      co.attachCoEditing(key, path, model, state.canEdit);
    } catch (e) {
      console.warn('openSharedFile failed:', e);
      say(RED, `共有ファイルを開けませんでした: ${errorText(e)}`);
    }
  }

  async function saveSharedFile(path, text) {
    let reply;
    try {
      reply = await backendRequest('/api/shared/file', 'PUT', { path, contentBase64: textToBase64(text) });
    } catch (e) {
      console.warn('saveSharedFile failed:', e);
      return false;
    }
    if (reply.status === 200) return true;
    say(RED, `共有ファイルの保存に失敗: ${backendErrorText(reply.body)}`);
    return false;
  }

  async function copyToWorkspace(path, name) {
    const folder = env.store.settings?.syncFolder;
    if (!folder) {
      say(YELLOW, '⚠ 先に作業フォルダを設定してください（設定ボタン）');
      return;
    }
    try {
      const safe = workspaceName(name ?? lastSegment(path));
      if (safe.error) throw new Error(safe.error);
      const reply = await backendRequest(fileQuery(path));
      if (reply.status !== 200) {
        say(RED, '共有ファイルの取得に失敗しました');
        return;
      }
      const bytes = replyBytes(parseReply(reply), base64ToBytes);
      await freeWorkspacePath(folder, safe.name, bytes, {
        join: env.join,
        exists: (p) => env.invoke('file_exists', { path: p }),
        createNew: env.fs.createNew,
      });
      await env.loadFileTree(folder);
      say(GREEN, `共有ファイルをコピーしました: ${safe.name}`);
    } catch (e) {
      console.warn('copyToWorkspace failed:', e);
      say(RED, `コピーに失敗しました: ${errorText(e)}`);
    }
  }

  async function uploadToShared(dir = state.targetDir) {
    if (!state.canEdit) return;
    const chosen = await env.openDialog({ title: '共有フォルダにアップロードするファイルを選択', multiple: true });
    const paths = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (paths.length === 0) return;
    let sent = 0;
    for (const local of paths) {
      const filename = lastSegment(local);
      try {
        // The size first: a file past the limit is never read.
        if ((await env.fs.size(local)) > UPLOAD_LIMIT) {
          say(YELLOW, `10MBを超えるためスキップ: ${filename}`);
          continue;
        }
        const bytes = await env.fs.readFile(local);
        if (bytes.length > UPLOAD_LIMIT) {
          say(YELLOW, `10MBを超えるためスキップ: ${filename}`);
          continue;
        }
        const reply = await backendRequest('/api/shared/upload', 'POST', { dir, filename, contentBase64: bytesToBase64(bytes) });
        if (reply.status === 200) sent += 1;
        else say(RED, `アップロード失敗: ${filename} (${reply.status})`);
      } catch (e) {
        console.warn('uploadToShared failed:', e);
        say(RED, `アップロード失敗: ${local} (${errorText(e)})`);
      }
    }
    if (sent > 0) {
      say(GREEN, `${sent} 件アップロードしました`);
      await loadSharedTree();
    }
  }

  async function createItem(dir, { title, placeholder, endpoint, failure }) {
    if (!state.canEdit) return null;
    const name = await env.showInputModal({ title, placeholder, confirmText: '作成' });
    if (name == null || name === '') return null;
    let reply;
    try {
      reply = await backendRequest(endpoint, 'POST', { dir, name });
    } catch (e) {
      console.warn(`${endpoint} failed:`, e);
      return null;
    }
    if (reply.status !== 200) {
      say(RED, `${failure}${backendErrorText(reply.body)}`);
      return null;
    }
    await loadSharedTree();
    return { name, reply };
  }

  function createSharedFolder(dir = state.targetDir) {
    return createItem(dir, { title: '新規フォルダ（共有）', placeholder: 'フォルダ名', endpoint: '/api/shared/folder', failure: 'フォルダ作成に失敗: ' });
  }

  async function createSharedFile(dir = state.targetDir) {
    const made = await createItem(dir, { title: '新規ファイル（共有）', placeholder: 'ファイル名', endpoint: '/api/shared/newfile', failure: 'ファイル作成に失敗: ' });
    if (!made) return;
    let path = null;
    try {
      path = parseReply(made.reply)?.path;
    } catch {
      path = null;
    }
    if (typeof path === 'string' && path) await openSharedFile(path, made.name);
  }

  async function renameSharedItem(item) {
    if (!state.canEdit) return;
    const newName = await env.showInputModal({ title: '名前の変更', defaultValue: item.name, confirmText: '変更' });
    if (newName == null || newName === '' || newName === item.name) return;
    let reply;
    try {
      reply = await backendRequest('/api/shared/rename', 'POST', { path: item.path, newName });
    } catch (e) {
      console.warn('renameSharedItem failed:', e);
      return;
    }
    if (reply.status !== 200) {
      say(RED, `名前の変更に失敗: ${backendErrorText(reply.body)}`);
      return;
    }
    await loadSharedTree();
  }

  async function deleteSharedItem(item) {
    if (!state.canEdit) return;
    const ok = await env.showConfirmModal({
      title: '共有ファイルの削除',
      message: `"${item.name}" を削除しますか？${item.is_dir ? '（フォルダ内もすべて削除されます）' : ''}`,
      confirmText: '削除',
      cancelText: 'キャンセル',
      type: 'warning',
    });
    if (!ok) return;
    let reply;
    try {
      reply = await backendRequest(`/api/shared/item?path=${encodeURIComponent(item.path)}`, 'DELETE');
    } catch (e) {
      console.warn('deleteSharedItem failed:', e);
      return;
    }
    if (reply.status !== 200) {
      say(RED, `削除に失敗: ${backendErrorText(reply.body)}`);
      return;
    }
    if (isAtOrBelow(state.targetDir, item.path)) state.targetDir = '';
    await loadSharedTree();
  }

  function initSharedFolder() {
    el('btn-shared-refresh')?.addEventListener('click', () => loadSharedTree());
    el('btn-shared-upload')?.addEventListener('click', () => uploadToShared(state.targetDir));
    el('btn-shared-new-folder')?.addEventListener('click', () => createSharedFolder(state.targetDir));
    el('btn-shared-new-file')?.addEventListener('click', () => createSharedFile(state.targetDir));
    el('shared-tree')?.addEventListener('contextmenu', showSharedRootMenu);
  }

  return {
    state,
    backendRequest,
    initSharedFolder,
    loadSharedTree,
    saveSharedFile,
    openSharedFile,
    copyToWorkspace,
    uploadToShared,
    createSharedFolder,
    createSharedFile,
    renameSharedItem,
    deleteSharedItem,
    updateSharedToolbar,
  };
}
