// The root view's side of the watch: the mirror and its listeners (bound for
// the page's life, so they keep working while another view is shown), the
// watch commands behind the buttons, and the display-mode and widget state of
// the coach-card guide.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getAskToken } from './ask-coach';
import { readFixFailure, readFixReply } from './display-fix';
import type { Lang } from './lang';
import { isObject, textOf } from './match-history';
import type { Json } from './match-history';
import { invoke, listen } from './shell-api';
import type { UnlistenFn } from './shell-api';
import type { ToastStack } from './toast-stack';
import { uiText } from './ui-texts';
import {
  ANALYZING_MAX_MS,
  LIST_RELOAD_DELAY_MS,
  REPORT_MARKER_MS,
  StopBusyGuard,
  applyMatchFacts,
  applyRoundFeedback,
  applyStatusUpdate,
  bandAfterReportFailed,
  bandAfterReportSaved,
  belongsToWatch,
  freshMirror,
  hydrateFromWatchStatus,
  isWatchingPhase,
  markerAfterErrorToast,
  readWatchStatus,
} from './watch-mirror';
import type { WatchMirror } from './watch-mirror';
import { commandFailureNotice, matchReportNotice, persistenceNotice, readEndMatch, reportBusyNotice } from './watch-notices';
import { watchText } from './watch-texts';
import { consoleLine } from './console-lang';

const STALE_STOP = 'Stale stop ignored';

type CheckOutcome = 'watching' | 'idle' | 'error';

export interface WatchSessionOptions {
  lang: Lang;
  toasts: ToastStack;
  lastToken: () => string | null;
  refreshAuthToken: (reason: string) => Promise<boolean>;
  reloadMatches: () => void;
}

export interface WatchSession {
  mirror: WatchMirror;
  /** A stop request is running. */
  stopping: boolean;
  /** The page knows a report is being made (for at most 100 s). */
  reportInProgress: boolean;
  /** The game runs in exclusive full screen. */
  displayExclusive: boolean;
  /** The last `widget_status` reply; null when it could not be read. */
  widget: Json | null;
  isWatching: () => boolean;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  generateReport: () => Promise<void>;
  fixDisplayMode: () => Promise<void>;
  readDisplayMode: () => void;
  readWidgetStatus: () => Promise<void>;
  /** At page start: finds a watch that runs already. */
  findRunningWatch: (nav: string) => void;
  /** Sign-out and teardown: back to a fresh idle mirror. */
  resetIdle: () => void;
}

export function useWatchSession(options: WatchSessionOptions): WatchSession {
  const opts = useRef(options);
  opts.current = options;
  const [mirror, setMirror] = useState<WatchMirror>(() => freshMirror('idle'));
  const mirrorRef = useRef(mirror);
  const sessionGen = useRef<number | null>(null);
  const forceNext = useRef(false);
  const guard = useMemo(() => new StopBusyGuard(), []);
  const [stopping, setStopping] = useState(false);
  const [reportInProgress, setReportInProgress] = useState(false);
  const reportTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [displayExclusive, setDisplayExclusive] = useState(false);
  const [widget, setWidget] = useState<Json | null>(null);

  // Every change is computed from the latest mirror, not from a render's copy.
  const update = useCallback((change: (m: WatchMirror) => WatchMirror) => {
    const next = change(mirrorRef.current);
    if (next === mirrorRef.current) return;
    mirrorRef.current = next;
    setMirror(next);
  }, []);

  const reportMarkerOff = useCallback(() => {
    clearTimeout(reportTimer.current);
    reportTimer.current = undefined;
    setReportInProgress(false);
  }, []);
  const reportMarkerOn = useCallback(() => {
    clearTimeout(reportTimer.current);
    reportTimer.current = setTimeout(reportMarkerOff, REPORT_MARKER_MS);
    setReportInProgress(true);
  }, [reportMarkerOff]);
  const reportInProgressRef = useRef(reportInProgress);
  reportInProgressRef.current = reportInProgress;

  useEffect(
    () => () => {
      clearTimeout(reportTimer.current);
      guard.releaseNow();
    },
    [guard],
  );

  // The analyzing line goes by itself once its round has been under analysis for 120 s.
  const marker = mirror.analyzing;
  useEffect(() => {
    if (!marker) return;
    const left = marker.since + ANALYZING_MAX_MS - Date.now();
    const timer = setTimeout(() => update((m) => (m.analyzing === marker ? { ...m, analyzing: null } : m)), Math.max(0, left));
    return () => clearTimeout(timer);
  }, [marker, update]);

  const checkWatch = useCallback(
    async (args: Record<string, unknown>, forced: boolean): Promise<CheckOutcome> => {
      let reply: unknown;
      try {
        reply = await invoke('watch_status', args);
      } catch (error) {
        console.log(consoleLine('[Orvek] watch_status okunamadı:', '[Orvek] watch_status could not be read:'), error);
        return 'error';
      }
      const status = readWatchStatus(reply);
      if (!status) {
        console.log(consoleLine('[Orvek] watch_status okunamadı:', '[Orvek] watch_status could not be read:'), reply);
        return 'error';
      }
      if (!status.watching) return 'idle';
      if (sessionGen.current === null && status.watchGen !== null) sessionGen.current = status.watchGen;
      update((m) => hydrateFromWatchStatus(m, status, forced));
      return 'watching';
    },
    [update],
  );

  const readDisplayMode = useCallback(() => {
    invoke('valorant_display_mode')
      .then((mode) => setDisplayExclusive(mode === 'exclusive'))
      .catch(() => {});
  }, []);

  const readWidgetStatus = useCallback(async () => {
    try {
      const reply = await invoke('widget_status');
      setWidget(isObject(reply) ? reply : null);
    } catch {
      setWidget(null);
    }
  }, []);

  const start = useCallback(async () => {
    const { lang, toasts } = opts.current;
    if (guard.isInFlight()) {
      toasts.show({ code: 'start_blocked_stop_in_flight', title: watchText(lang, 'startBlockedTitle'), message: watchText(lang, 'startBlocked'), severity: 'info', durationMs: 6000 });
      return;
    }
    update(() => freshMirror('waiting'));
    sessionGen.current = null;
    readDisplayMode();

    const token = await getAskToken(opts.current.lastToken, () => console.warn(consoleLine("[Orvek] getSession 3.5s'te dönmedi — son bilinen token ile devam", '[Orvek] getSession did not answer within 3.5 s — going on with the last known token')));
    const backToIdle = () => update((m) => (m.status === 'waiting' ? { ...m, status: 'idle' } : m));
    if (!token) {
      backToIdle();
      toasts.show({ code: 'auth_required', title: watchText(lang, 'authRequiredTitle'), message: watchText(lang, 'authRequired'), severity: 'error', durationMs: 12000 });
      return;
    }
    invoke('update_auth_token', { token }).catch(() => {});
    const force = forceNext.current;
    forceNext.current = false;
    try {
      await invoke('start_watching', force ? { authToken: token, force: true } : { authToken: token });
      void opts.current.refreshAuthToken('watch-start');
    } catch (error) {
      if (error === 'already_watching') {
        const outcome = await checkWatch({}, true);
        forceNext.current = outcome === 'error';
        if (outcome !== 'watching') backToIdle();
        const l = opts.current.lang;
        toasts.show({
          code: 'already_watching',
          title: uiText(l, outcome === 'watching' ? 'alreadyWatchingTitle' : 'watchSyncTitle'),
          message: uiText(l, outcome === 'watching' ? 'alreadyWatchingSynced' : outcome === 'idle' ? 'alreadyWatchingEnded' : 'alreadyWatchingUnknown'),
          severity: 'info',
          durationMs: 8000,
        });
        return;
      }
      console.log('Start watching error:', error);
      update((m) => ({ ...m, status: 'idle' }));
      toasts.show(commandFailureNotice(opts.current.lang, 'start', error));
    }
  }, [guard, update, readDisplayMode, checkWatch]);

  const stop = useCallback(async () => {
    if (!guard.tryEnter()) {
      console.log(consoleLine('[Orvek] Durdur zaten işleniyor — ikinci basış yok sayıldı', '[Orvek] Stop is already being handled — the second press is ignored'));
      return;
    }
    setStopping(true);
    let stale = false;
    try {
      const reply = await invoke('stop_watching', { reason: 'button' });
      if (reply === STALE_STOP) {
        stale = true;
        console.warn(consoleLine('[Orvek] stop_watching bayat sayıldı — izleme az önce başladı, sürüyor', '[Orvek] stop_watching counted as stale — watching just started and goes on'));
        const lang = opts.current.lang;
        opts.current.toasts.show({ code: 'stop_ignored_recent_start', title: watchText(lang, 'staleStopTitle'), message: watchText(lang, 'staleStop'), severity: 'info', durationMs: 5000 });
      } else {
        update((m) => ({ ...m, status: 'finished' }));
      }
    } catch (error) {
      console.log('Stop watching error:', error);
      opts.current.toasts.show(commandFailureNotice(opts.current.lang, 'stop', error));
    } finally {
      setStopping(false);
      if (stale) guard.releaseNow();
      else guard.release();
    }
  }, [guard, update]);

  const generateReport = useCallback(async () => {
    const { lang, toasts } = opts.current;
    if (reportInProgressRef.current) {
      toasts.show(reportBusyNotice(lang, 'generating'));
      return;
    }
    if (guard.isInFlight()) {
      toasts.show(reportBusyNotice(lang, 'stopping'));
      return;
    }
    let reply: unknown;
    try {
      reply = await invoke('end_match_now');
    } catch (error) {
      console.log('[Orvek] end_match_now:', error);
      return;
    }
    const reading = readEndMatch(opts.current.lang, reply, mirrorRef.current.report !== null);
    if (reading.marker) reportMarkerOn();
    opts.current.toasts.show(reading.notice);
    if (reading.finish) update((m) => ({ ...m, status: 'finished' }));
    if (reading.reloadList) opts.current.reloadMatches();
  }, [guard, update, reportMarkerOn]);

  const fixDisplayMode = useCallback(async () => {
    let reply: unknown;
    try {
      reply = await invoke('fix_valorant_display_mode');
    } catch (error) {
      const failure = readFixFailure(opts.current.lang, error);
      if (!failure.known) console.log('[Orvek] fix_valorant_display_mode:', error);
      opts.current.toasts.show(failure.notice);
      return;
    }
    const reading = readFixReply(opts.current.lang, reply);
    opts.current.toasts.show(reading.notice);
    if (reading.problems) readDisplayMode();
    else setDisplayExclusive(false);
  }, [readDisplayMode]);

  const findRunningWatch = useCallback(
    (nav: string) => {
      void checkWatch({ nav }, false);
    },
    [checkWatch],
  );

  const resetIdle = useCallback(() => {
    reportMarkerOff();
    update(() => freshMirror('idle'));
  }, [update, reportMarkerOff]);

  const isWatching = useCallback(() => isWatchingPhase(mirrorRef.current.status), []);

  // The listeners of the watch, bound once for the page's life.
  useEffect(() => {
    const ofThisWatch = (p: Json) => belongsToWatch(p.watchGen, sessionGen.current, mirrorRef.current.status);
    const reloadSoon = () => setTimeout(() => opts.current.reloadMatches(), LIST_RELOAD_DELAY_MS);
    const handlers: Record<string, (payload: unknown) => void> = {
      'round-feedback': (payload) => {
        try {
          const next = applyRoundFeedback(mirrorRef.current, payload, Date.now());
          if (next === null) console.log('[Orvek] round-feedback: invalid payload', payload);
          else update(() => next);
        } catch (error) {
          console.log('[Orvek] round-feedback handler error:', error);
        }
      },
      'status-update': (payload) => update((m) => applyStatusUpdate(m, payload, Date.now())),
      'match-info-detected': (payload) => update((m) => applyMatchFacts(m, payload)),
      'match-info': (payload) => update((m) => applyMatchFacts(m, payload)),
      'score-update': (payload) => update((m) => applyMatchFacts(m, isObject(payload) ? { score: payload.score } : payload)),
      'match-persistence-failed': (payload) => opts.current.toasts.show(persistenceNotice(opts.current.lang, payload)),
      'watch-reset': (payload) => {
        const gen = isObject(payload) ? payload.watchGen : undefined;
        console.log('[Orvek] watch-reset', gen);
        sessionGen.current = typeof gen === 'number' && Number.isSafeInteger(gen) && gen > 0 ? gen : null;
        reportMarkerOff();
        update(() => freshMirror('waiting'));
      },
      'match-report': (payload) => {
        const p = isObject(payload) ? payload : {};
        console.log('[match-report] received', { summary: textOf(p.summary).length, mistake: textOf(p.mistake).length });
        const mine = ofThisWatch(p);
        if (mine) {
          update((m) => ({ ...m, report: p, status: 'finished', savedId: textOf(p.savedAnalysisId).trim() || m.savedId }));
          reportMarkerOff();
        } else {
          console.log(consoleLine('[match-report] önceki oturumun raporu — panele yazılmadı', "[match-report] an earlier watch's report — not written to the panel"), { watchGen: p.watchGen, sessionGen: sessionGen.current });
        }
        opts.current.toasts.show(matchReportNotice(opts.current.lang, mine, p.savedAnalysisId));
        reloadSoon();
      },
      'match-report-failed': (payload) => {
        const p = isObject(payload) ? payload : {};
        if (ofThisWatch(p)) update((m) => ({ ...m, reportBand: bandAfterReportFailed(m.reportBand, p.queued) }));
      },
      'match-report-saved': (payload) => {
        const p = isObject(payload) ? payload : {};
        if (ofThisWatch(p)) {
          update((m) => ({ ...m, reportBand: bandAfterReportSaved(m.reportBand), savedId: textOf(p.analysisId).trim() || m.savedId }));
          reportMarkerOff();
        }
        reloadSoon();
      },
      'error-toast': (payload) => {
        const code = isObject(payload) ? payload.code : undefined;
        if (code === 'fse_exclusive') setDisplayExclusive(true);
        update((m) => {
          const analyzing = markerAfterErrorToast(m.analyzing, code, Date.now());
          return analyzing === m.analyzing ? m : { ...m, analyzing };
        });
      },
    };
    let unbound = false;
    const unlisteners: UnlistenFn[] = [];
    Promise.all(Object.entries(handlers).map(([event, handler]) => listen(event, (e) => handler(e.payload))))
      .then((bound) => {
        if (unbound) bound.forEach((u) => u());
        else unlisteners.push(...bound);
      })
      .catch((error) => console.log('[Orvek] watch listeners failed:', error));
    return () => {
      unbound = true;
      unlisteners.forEach((u) => u());
    };
  }, [update, reportMarkerOff]);

  return {
    mirror,
    stopping,
    reportInProgress,
    displayExclusive,
    widget,
    isWatching,
    start,
    stop,
    generateReport,
    fixDisplayMode,
    readDisplayMode,
    readWidgetStatus,
    findRunningWatch,
    resetIdle,
  };
}
