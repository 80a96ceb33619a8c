// The one-click switch of the game to windowed full screen (how its reply
// reads), and the state of the Game Bar widget as the guide shows it.
import type { Lang } from './lang';
import { isObject, textOf } from './match-history';
import type { Json } from './match-history';
import type { PageNotice } from './toast-stack';
import { formatText, uiText } from './ui-texts';
import type { TextKey } from './ui-texts';

const CODE_TEXTS: Readonly<Record<string, TextKey>> = {
  FSE_GAME_RUNNING: 'fseGameRunning',
  FSE_NO_CONFIG: 'fseNoConfig',
  FSE_ALREADY: 'fseAlready',
  FSE_FIXED: 'fseFixed',
  FSE_NOT_FIXED: 'fseNotFixed',
  FSE_INI_READONLY: 'fseIniReadonly',
  FSE_BACKUP_FAILED: 'fseBackupFailed',
  FSE_WRITE_FAILED: 'fseWriteFailed',
  FSE_INI_UNREADABLE: 'fseIniUnreadable',
};

const PROBLEM_LISTS = [
  ['readonly', 'FSE_INI_READONLY'],
  ['backupFailed', 'FSE_BACKUP_FAILED'],
  ['writeFailed', 'FSE_WRITE_FAILED'],
  ['unreadable', 'FSE_INI_UNREADABLE'],
] as const;

/** The text of a fix code such as "FSE_FIXED:3"; `known` is false for a prefix the table lacks. */
export function fixCodeText(lang: Lang, code: string): { text: string; known: boolean } {
  const colon = code.indexOf(':');
  const prefix = colon >= 0 ? code.slice(0, colon) : code;
  const key = CODE_TEXTS[prefix];
  if (!key) return { text: uiText(lang, 'fseNotFixed'), known: false };
  return { text: formatText(uiText(lang, key), { n: colon >= 0 ? code.slice(colon + 1) : '' }), known: true };
}

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

function folderText(lang: Lang, dirs: string[]): string {
  const shown = dirs.slice(0, 3).join(', ') + (dirs.length > 3 ? ` +${dirs.length - 3}` : '');
  return formatText(uiText(lang, 'fseFolders'), { dirs: shown });
}

export interface FixReading {
  notice: PageNotice;
  /** Some settings files could not be changed. */
  problems: boolean;
}

/** How a successful reply of `fix_valorant_display_mode` reads. */
export function readFixReply(lang: Lang, reply: unknown): FixReading {
  const r: Json = isObject(reply) ? reply : {};
  const changed = typeof r.changed === 'number' && Number.isFinite(r.changed) ? r.changed : 0;
  const lists = PROBLEM_LISTS.map(([key, code]) => ({ dirs: textList(r[key]), code }));
  const problems = lists.some((l) => l.dirs.length > 0);
  const sentences = [problems && changed > 0 ? formatText(uiText(lang, 'fsePartial'), { n: changed }) : fixCodeText(lang, textOf(r.code)).text];
  for (const l of lists) {
    if (l.dirs.length > 0) sentences.push(`${fixCodeText(lang, l.code).text} ${folderText(lang, l.dirs)}`);
  }
  const title: TextKey = problems ? (changed > 0 ? 'fseTitlePartial' : 'fseTitleFailed') : changed > 0 ? 'fseTitleFixed' : 'fseTitleAlready';
  return {
    notice: {
      code: 'fse_fix',
      title: uiText(lang, title),
      message: sentences.join(' '),
      severity: problems ? 'warning' : 'info',
      durationMs: problems ? 20000 : 10000,
    },
    problems,
  };
}

/** How a failed `fix_valorant_display_mode` reads: its error text is a code too. */
export function readFixFailure(lang: Lang, error: unknown): { notice: PageNotice; known: boolean } {
  const { text, known } = fixCodeText(lang, typeof error === 'string' ? error : '');
  return { notice: { code: 'fse_fix', title: uiText(lang, 'fseTitleFailed'), message: text, severity: 'warning', durationMs: 10000 }, known };
}

// ---- the Game Bar widget ---------------------------------------------------------

export type WidgetState = 'unknown' | 'installed' | 'installing' | 'no_gamebar' | 'opted_out' | 'deferred' | 'failed' | 'not_installed';

export function widgetState(record: Json | null): WidgetState {
  if (!record || typeof record.installed !== 'boolean') return 'unknown';
  if (record.installed) return 'installed';
  if (record.installing === true || record.force === 'running') return 'installing';
  if (record.gameBar === false) return 'no_gamebar';
  if (record.optedOut === true) return 'opted_out';
  if (record.deferred === 'install') return 'deferred';
  if (isObject(record.lastLog) && record.lastLog.kind === 'failed') return 'failed';
  return 'not_installed';
}

/** What the reinstall button's answer tells the player: only "started" means an install began. */
export type ReinstallNotice = 'started' | 'running' | 'failed' | null;

export function reinstallNotice(reply: { ok: boolean; word: unknown }): ReinstallNotice {
  if (!reply.ok) return null;
  return reply.word === 'started' || reply.word === 'running' || reply.word === 'failed' ? reply.word : null;
}

export const WIDGET_NOTES: Readonly<Record<WidgetState, TextKey>> = {
  installed: 'widgetInstalledNote',
  installing: 'widgetInstallingNote',
  no_gamebar: 'widgetNoGameBarNote',
  opted_out: 'widgetOptedOutNote',
  deferred: 'widgetDeferredNote',
  failed: 'widgetFailedNote',
  not_installed: 'widgetNotInstalledNote',
  unknown: 'widgetUnknownNote',
};

/** The line on the last forced install, when it says something about the present state. */
export function forceOutcomeKey(record: Json | null, state: WidgetState): TextKey | null {
  const force = record?.force;
  if (force === 'running' && state === 'installing') return 'widgetForceRunning';
  if (force === 'ok' && state === 'installed') return 'widgetForceOk';
  if (force === 'failed' && state === 'failed') return 'widgetForceFailed';
  if (force === 'game_running' && state !== 'installed' && state !== 'unknown') return 'widgetForceGameAbort';
  return null;
}

/** The reason of a failed install: white space collapsed, trimmed, at most 160 characters; null without one. */
export function failReason(record: Json | null): string | null {
  const log = record?.lastLog;
  if (!isObject(log) || typeof log.detail !== 'string') return null;
  return log.detail.replace(/\s+/g, ' ').trim().slice(0, 160);
}

const APP_NAME_MAX = 64;
const APPS_SHOWN = 8;

/** The apps a forced install would close, as Windows named them. */
export function lockingAppNames(record: Json | null): string[] {
  const names: string[] = [];
  for (const item of textList(record?.lockingApps)) {
    const trimmed = item.trim();
    if (!trimmed || trimmed.length > APP_NAME_MAX) continue;
    const name = trimmed.toLowerCase() === 'microsoft.xboxgamingoverlay' ? 'Xbox Game Bar' : trimmed;
    if (!names.includes(name)) names.push(name);
    if (names.length === APPS_SHOWN) break;
  }
  return names;
}

/** Whether the guide keeps reading the widget status while its full-screen panel is open. */
export function keepPollingWidget(record: Json | null): boolean {
  return widgetState(record) !== 'installed' || record?.deferred === 'upgrade' || record?.upgradeCheck === 'running';
}
