// The updater as the root view runs it: one check at start, one every six
// hours unless a watch runs, and the manual check of the settings page; the
// notices that each updater event raises.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Lang } from './lang';
import { percentText } from './lang';
import { shellText } from './shell-texts';
import type { ShellTextKey } from './shell-texts';
import type { ToastStack } from './toast-stack';
import { formatText } from './ui-texts';
import type { UpdaterEvent } from './updater';
import { consoleLine } from './console-lang';

export const UPDATE_CHECK_INTERVAL_MS = 21600000;
export const CONFIRM_NOTICE_MS = 90000;
/** The confirm notice answers no a little after it has gone. */
export const CONFIRM_TIMEOUT_MS = 90500;
const NOTES_LINE_MAX = 90;

export interface UpdateFlow {
  /** A manual check is running. */
  checking: boolean;
  /** Download percentage; null when unknown or no download runs. */
  percent: number | null;
  checkNow: () => void;
}

function megabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function useUpdateFlow(lang: Lang, toasts: ToastStack, isWatching: () => boolean): UpdateFlow {
  const [checking, setChecking] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const langRef = useRef(lang);
  langRef.current = lang;
  const manualRunning = useRef(false);

  const run = useCallback(
    async (manual: boolean) => {
      const t = (key: ShellTextKey, values: Record<string, string | number> = {}) =>
        formatText(shellText(langRef.current, key), values);
      let accepted = false;

      const confirmUpdate = ({ version, notes }: { version: string; notes: string }) =>
        new Promise<boolean>((resolve) => {
          let answered = false;
          const answer = (yes: boolean) => {
            if (answered) return;
            answered = true;
            clearTimeout(timer);
            accepted = yes;
            resolve(yes);
          };
          const timer = setTimeout(() => answer(false), CONFIRM_TIMEOUT_MS);
          const firstLine = notes.split(/\r?\n/)[0]?.slice(0, NOTES_LINE_MAX) ?? '';
          toasts.show({
            code: 'update_confirm',
            title: t('updateReadyTitle'),
            message: t('updateReady', { version }) + (notes ? ` — ${firstLine}` : ''),
            severity: 'info',
            durationMs: CONFIRM_NOTICE_MS,
            action: { label: t('updateNow'), onClick: () => answer(true) },
          });
        });

      const onEvent = (event: UpdaterEvent) => {
        switch (event.kind) {
          case 'uptodate':
            if (manual) toasts.show({ code: 'update_status', title: t('upToDateTitle'), message: t('upToDate'), severity: 'info', durationMs: 6000 });
            break;
          case 'available':
            toasts.show({
              code: 'update_status',
              title: t('availableTitle'),
              message: t('available', { version: event.version }),
              severity: 'info',
              durationMs: 10000,
            });
            break;
          case 'declined':
            setPercent(null);
            break;
          case 'progress': {
            setPercent(event.percent);
            const p = event.percent === null ? megabytes(event.downloadedBytes) : percentText(langRef.current, event.percent);
            toasts.show({ code: 'update_progress', title: t('downloadingTitle'), message: t('downloading', { p }), severity: 'info', durationMs: 30000 });
            break;
          }
          case 'installing':
            setPercent(100);
            toasts.show({ code: 'update_progress', title: t('installingTitle'), message: t('installing'), severity: 'info', durationMs: 30000 });
            break;
          case 'error':
            setPercent(null);
            if (manual || accepted) toasts.dismissCode('update_progress');
            if (accepted) {
              toasts.show({ code: 'update_status', title: t('installFailedTitle'), message: t('installFailed'), severity: 'warning', durationMs: 15000 });
            } else if (manual && event.message !== notInShellMessage) {
              toasts.show({ code: 'update_status', title: t('checkFailedTitle'), message: t('checkFailed'), severity: 'warning', durationMs: 6000 });
            }
            break;
          default:
            break;
        }
      };

      let notInShellMessage = '';
      try {
        const updater = await import('./updater');
        notInShellMessage = updater.NOT_IN_SHELL_MESSAGE;
        await updater.runUpdater({ confirmUpdate, onEvent });
      } catch (error) {
        console.warn(consoleLine('[Orvek updater] Güncelleme kontrolü atlandı:', '[Orvek updater] Update check skipped:'), error);
      }
    },
    [toasts],
  );

  const checkNow = useCallback(() => {
    if (manualRunning.current) return;
    manualRunning.current = true;
    setChecking(true);
    void run(true).finally(() => {
      manualRunning.current = false;
      setChecking(false);
    });
  }, [run]);

  useEffect(() => {
    void run(false);
    const timer = setInterval(() => {
      if (isWatching()) {
        console.log(consoleLine('[Orvek updater] Maç izleniyor — periyodik kontrol atlandı.', '[Orvek updater] A match is being watched — periodic check skipped.'));
        return;
      }
      void run(false);
    }, UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [run, isWatching]);

  return { checking, percent, checkNow };
}
