// The in-app update: check, ask the player, download and install, restart.
// Loaded on demand by the first check. Every outcome reaches the caller as an
// event; failures also go to the back end as a UI error and an aborted-update
// mark.
import { checkForUpdate, downloadAndInstall, inShell, invoke, restartApp } from './shell-api';
import { reportUiError } from './ui-errors';
import { consoleLine } from './console-lang';

export type UpdaterEvent =
  | { kind: 'checking' }
  | { kind: 'uptodate' }
  | { kind: 'available'; version: string }
  | { kind: 'declined' }
  | { kind: 'progress'; percent: number | null; downloadedBytes: number; totalBytes: number | null }
  | { kind: 'installing' }
  | { kind: 'error'; message: string };

export interface UpdaterOptions {
  confirmUpdate: (update: { version: string; notes: string }) => Promise<boolean>;
  onEvent: (event: UpdaterEvent) => void;
}

export const NOT_IN_SHELL_MESSAGE = 'Updater unavailable: the page is not running inside the ORVEK app';

const MARK_WAIT_MS = 12000;
const TAG = '[Orvek updater]';

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Resolves when `promise` settles or after `ms`, whichever comes first; never rejects. */
function settleWithin(promise: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    promise.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export async function runUpdater(options: UpdaterOptions): Promise<void> {
  const send = (event: UpdaterEvent) => {
    try {
      options.onEvent(event);
    } catch {
      // A failing view must not stop the update.
    }
  };
  if (!inShell()) {
    send({ kind: 'error', message: NOT_IN_SHELL_MESSAGE });
    return;
  }
  let stage: 'check' | 'install' = 'check';
  try {
    send({ kind: 'checking' });
    const update = await checkForUpdate();
    if (!update) {
      console.log(`${TAG} ${consoleLine('Uygulama güncel.', 'The app is up to date.')}`);
      send({ kind: 'uptodate' });
      return;
    }
    send({ kind: 'available', version: update.version });
    console.log(`${TAG} ${consoleLine('Yeni sürüm bulundu', 'New version found')}: ${update.version} (${consoleLine('mevcut', 'current')}: ${update.currentVersion})`);
    const notes = typeof update.body === 'string' ? update.body.trim() : '';
    let accepted = false;
    try {
      accepted = await options.confirmUpdate({ version: update.version, notes });
    } catch {
      accepted = false;
    }
    if (!accepted) {
      console.log(`${TAG} ${consoleLine('Kullanıcı güncellemeyi erteledi.', 'The user postponed the update.')}`);
      send({ kind: 'declined' });
      return;
    }

    stage = 'install';
    await settleWithin(invoke('telemetry_mark_update_started'), MARK_WAIT_MS);
    console.log(`${TAG} ${consoleLine('Güncelleme indiriliyor + kuruluyor...', 'Downloading + installing the update...')}`);
    let downloaded = 0;
    let total: number | null = null;
    await downloadAndInstall((e) => {
      try {
        if (e.event === 'Started') {
          downloaded = 0;
          total = typeof e.contentLength === 'number' && e.contentLength > 0 ? e.contentLength : null;
          send({ kind: 'progress', percent: total === null ? null : 0, downloadedBytes: 0, totalBytes: total });
        } else if (e.event === 'Progress') {
          downloaded += typeof e.chunkLength === 'number' ? e.chunkLength : 0;
          const percent = total === null ? null : Math.min(100, Math.round((downloaded / total) * 100));
          send({ kind: 'progress', percent, downloadedBytes: downloaded, totalBytes: total });
        } else if (e.event === 'Finished') {
          send({ kind: 'installing' });
        }
      } catch {
        // A malformed progress event is skipped; the install goes on.
      }
    });
    console.log(`${TAG} ${consoleLine('Kurulum tamam — yeniden başlatılıyor.', 'Install done — restarting.')}`);
    await restartApp();
  } catch (error) {
    console.warn(`${TAG} ${consoleLine('Güncelleme kontrolü atlandı:', 'Update check skipped:')}`, error);
    reportUiError(stage === 'install' ? 'updater_install_error' : 'updater_check_error');
    invoke('telemetry_update_aborted').catch(() => {});
    send({ kind: 'error', message: messageOf(error) });
  }
}
