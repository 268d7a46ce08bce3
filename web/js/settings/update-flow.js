// The update check and install on the page: the questions, the progress dialog and the skipped
// version. Everything it touches outside the document comes in as `deps`, so it runs in tests
// with fakes:
//   updater: { check() -> UpdateInfo | null, downloadAndInstall(onEvent) }
//   isPortable() -> boolean, confirm(options) -> true | false | 'neutral',
//   openDownloadPage(), restart() (the close sequence, then the relaunch),
//   storage (getItem, setItem), log (warn), doc (the document),
//   whenFree() (optional) -> settles once nothing covers the page's dialogs (the first-run tour).
// Its dialogs take Enter: one put up under the tour could start an install nobody saw.

export const SKIPPED_VERSION_KEY = 'vermole_skipped_update_version';

/** The version the user chose to skip; empty when none is stored or storage cannot be read. */
export function readSkippedVersion(storage) {
  try {
    return storage?.getItem(SKIPPED_VERSION_KEY) ?? '';
  } catch {
    return '';
  }
}

/** Stores the skipped version; a storage that refuses it only earns a warning. */
export function writeSkippedVersion(storage, version, log = console) {
  try {
    storage.setItem(SKIPPED_VERSION_KEY, String(version));
  } catch (e) {
    log.warn('Failed to store the skipped update version:', e);
  }
}

/** Whole per cent of `done` out of `total`; null while the total is unknown. */
export function percentOf(done, total) {
  return total > 0 ? Math.round((done / total) * 100) : null;
}

function node(doc, tag, className, text) {
  const n = doc.createElement(tag);
  n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

/** Builds and shows the progress dialog; answers { set(percent, text), remove() }. */
export function showProgressDialog(doc) {
  const root = node(doc, 'div', 'modal update-progress-modal');
  const content = node(doc, 'div', 'modal-content confirm-modal-content');
  const body = node(doc, 'div', 'confirm-modal-body');
  const icon = node(doc, 'span', 'material-symbols-outlined confirm-icon info', 'download');
  const textBox = node(doc, 'div', 'confirm-text');
  const title = node(doc, 'div', 'confirm-title', 'アップデート中');
  const text = node(doc, 'div', 'confirm-message update-progress-text', '準備中...');
  const track = node(doc, 'div', 'update-progress-bar-container');
  const bar = node(doc, 'div', 'update-progress-bar');
  bar.style.width = '0%';
  track.append(bar);
  textBox.append(title, text, track);
  body.append(icon, textBox);
  content.append(body);
  root.append(content);
  doc.body.append(root);
  return {
    set(percent, message) {
      if (percent !== null && percent !== undefined) bar.style.width = `${percent}%`;
      if (message !== undefined) text.textContent = message;
    },
    remove() { root.remove(); },
  };
}

// Follows the download's notices on the progress dialog.
function progressFollower(dialog) {
  let downloaded = 0;
  let total = 0;
  return (event) => {
    switch (event?.event) {
      case 'Started':
        total = Number(event.data?.contentLength) || 0;
        dialog.set(0, 'ダウンロード中...');
        break;
      case 'Progress': {
        downloaded += Number(event.data?.chunkLength) || 0;
        const percent = percentOf(downloaded, total);
        if (percent !== null) dialog.set(percent, `ダウンロード中... ${percent}%`);
        break;
      }
      case 'Finished':
        dialog.set(100, 'インストール中...');
        break;
      default:
        break;
    }
  };
}

/** Checks for a newer version; `silent` (the start-up check) keeps every outcome but an offer quiet. */
export async function runUpdateCheck(silent, deps) {
  const { updater, confirm, log = console, doc } = deps;
  let progress = null;
  try {
    const update = await updater.check();
    if (!update) {
      if (!silent) {
        await confirm({
          title: '最新バージョンです', message: 'お使いのバージョンは最新です。',
          confirmText: 'OK', cancelText: '', type: 'info',
        });
      }
      return;
    }
    const { version } = update;
    if (silent && readSkippedVersion(deps.storage) === version) return;

    const offer = `新しいバージョン v${version} が利用可能です。\n`;
    const portable = await deps.isPortable();
    await deps.whenFree?.();
    if (portable) {
      const answer = await confirm({
        title: 'アップデートがあります',
        message: `${offer}ポータブル版のため、Webサイトから最新版をダウンロードしてください。`,
        confirmText: 'ダウンロードページを開く', neutralText: 'このバージョンをスキップ',
        cancelText: 'あとで', type: 'info',
      });
      if (answer === true) await deps.openDownloadPage();
      else if (answer === 'neutral') writeSkippedVersion(deps.storage, version, log);
      return;
    }
    const answer = await confirm({
      title: 'アップデートがあります', message: `${offer}今すぐアップデートしますか？`,
      confirmText: 'アップデート', neutralText: 'このバージョンをスキップ',
      cancelText: 'あとで', type: 'info',
    });
    if (answer === 'neutral') {
      writeSkippedVersion(deps.storage, version, log);
      return;
    }
    if (answer !== true) return;

    progress = showProgressDialog(doc);
    await updater.downloadAndInstall(progressFollower(progress));
    progress.remove();
    progress = null;

    const restart = await confirm({
      title: 'アップデート完了', message: 'アップデートが完了しました。再起動して適用しますか？',
      confirmText: '再起動', cancelText: 'あとで', type: 'info',
    });
    if (restart === true) await deps.restart();
  } catch (e) {
    progress?.remove();
    log.warn('Update check failed:', e);
    if (!silent) {
      await confirm({
        title: '更新チェックエラー', message: '更新の確認中にエラーが発生しました。',
        confirmText: 'OK', cancelText: '', type: 'error',
      });
    }
  }
}
