// The notices the watch view puts into the toast list, built from the
// replies and events that cause them.
import type { Lang } from './lang';
import { failureText } from './lang';
import { isObject, textOf } from './match-history';
import type { PageNotice } from './toast-stack';
import { formatText } from './ui-texts';
import { watchText } from './watch-texts';
import type { WatchTextKey } from './watch-texts';

const DETAIL_MAX = 160;

/** The failure notice of `start_watching` or `stop_watching`, with the error's text when there is one. */
export function commandFailureNotice(lang: Lang, which: 'start' | 'stop', error: unknown): PageNotice {
  const raw = typeof error === 'string' ? error : error instanceof Error ? error.message : error == null ? '' : String(error);
  const detail = failureText(lang, raw).slice(0, DETAIL_MAX);
  const base = watchText(lang, 'commandFailed');
  return {
    code: which === 'start' ? 'watch_start_failed' : 'stop_failed',
    title: watchText(lang, which === 'start' ? 'startFailedTitle' : 'stopFailedTitle'),
    message: detail ? `${base} ${watchText(lang, 'details')}: ${detail}` : base,
    severity: 'error',
    durationMs: 12000,
  };
}

export interface EndMatchReading {
  notice: PageNotice;
  /** Turn the report-in-progress marker on. */
  marker: boolean;
  /** The watch counts as finished (its report is already shown). */
  finish: boolean;
  /** Read the match list again. */
  reloadList: boolean;
}

function reportNotice(lang: Lang, title: WatchTextKey, message: string, severity: PageNotice['severity'], durationMs = 6000): PageNotice {
  return { code: 'report_status', title: watchText(lang, title), message, severity, durationMs };
}

/** The report notice while Generate Report cannot run: a report is on its way, or a stop is. */
export function reportBusyNotice(lang: Lang, cause: 'generating' | 'stopping'): PageNotice {
  return cause === 'generating'
    ? reportNotice(lang, 'generatingTitle', watchText(lang, 'generatingInProgress'), 'info')
    : reportNotice(lang, 'stoppingTitle', watchText(lang, 'stopping'), 'info');
}

/** What a reply of `end_match_now` shows and does. */
export function readEndMatch(lang: Lang, reply: unknown, reportShown: boolean): EndMatchReading {
  const r = isObject(reply) ? reply : {};
  const n = typeof r.rounds === 'number' && Number.isFinite(r.rounds) ? r.rounds : 0;
  const plain = (notice: PageNotice): EndMatchReading => ({ notice, marker: false, finish: false, reloadList: false });
  const text = (key: WatchTextKey) => watchText(lang, key);
  if (r.action === 'forced') {
    return r.willReport === true
      ? { ...plain(reportNotice(lang, 'generatingTitle', text('forcedReport'), 'info', 8000)), marker: true }
      : plain(reportNotice(lang, 'noReportDataTitle', text('noReportData'), 'warning'));
  }
  switch (textOf(r.reason)) {
    case 'report_pending':
      return { ...plain(reportNotice(lang, 'reportPendingTitle', text('reportPending'), 'info', 8000)), marker: true };
    case 'report_sent':
      return reportShown
        ? { ...plain(reportNotice(lang, 'reportReadyTitle', text('reportReady'), 'info')), finish: true }
        : { ...plain(reportNotice(lang, 'reportSavedTitle', text('reportSaved'), 'info')), reloadList: true };
    case 'report_failed':
      return plain(reportNotice(lang, 'reportFailedTitle', text('reportFailed'), 'error'));
    case 'report_skipped':
      return plain(reportNotice(lang, 'reportSkippedTitle', text('reportSkipped'), 'info'));
    case 'watch_stopped':
      return plain(
        reportNotice(lang, 'watchStoppedTitle', formatText(text('watchStoppedMessage'), { n, rounds: n === 1 ? 'round' : 'rounds' }), 'warning', 8000),
      );
    case 'no_match':
      if (n > 0) {
        return plain(reportNotice(lang, 'noMatchRoundsTitle', formatText(text('noMatchRounds'), { n, roundsWere: n === 1 ? 'round was' : 'rounds were' }), 'warning'));
      }
      break;
  }
  return plain(reportNotice(lang, 'watchFirstTitle', text('watchFirst'), 'warning'));
}

/** The notice of a "match-report": where the report can be read. */
export function matchReportNotice(lang: Lang, ofThisWatch: boolean, savedAnalysisId: unknown): PageNotice {
  const key: WatchTextKey = ofThisWatch ? 'matchReportShown' : textOf(savedAnalysisId) ? 'matchReportElsewhere' : 'matchReportUnsaved';
  return { code: 'match_report_ready', title: watchText(lang, 'matchReportReadyTitle'), message: watchText(lang, key), severity: 'info', durationMs: 5000 };
}

/** The notice of a "match-persistence-failed". */
export function persistenceNotice(lang: Lang, payload: unknown): PageNotice {
  const p = isObject(payload) ? payload : {};
  const id = textOf(p.matchId);
  const shortId = `${id.slice(0, 8)}…`;
  const message = textOf(p.message);
  return {
    code: `persist_${id}`,
    title: textOf(p.title) || watchText(lang, 'persistFailedTitle'),
    message: message
      ? `${message}${watchText(lang, 'matchId')}${shortId}`
      : formatText(watchText(lang, 'persistFailed'), { code: textOf(p.code), id: shortId }),
    severity: 'error',
    durationMs: 10000,
  };
}
