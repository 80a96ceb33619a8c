// The one list of the player's matches that the dashboard, the progress view,
// the history and the match detail read: loaded from the hosted `analyses`
// table with the signed-in user's session, newest first.
import { useCallback, useEffect, useRef, useState } from 'react';
import { accountClient } from './account-session';
import { loadDemoMatches } from './demo-matches';
import type { Lang } from './lang';
import { ANALYSES_COLUMNS, ANALYSES_LIMIT, isObject, mapAnalysisRow } from './match-history';
import type { MatchRecord } from './match-history';
import { historyText } from './history-texts';
import { STORAGE_KEYS, readKey } from './storage';
import type { ToastStack } from './toast-stack';

export const HISTORY_TOAST_MS = 8000;

export interface MatchList {
  matches: MatchRecord[];
  /** Until the signed-in user's first load has ended: the list is not known yet, not empty. */
  loading: boolean;
  historyError: string | null;
  loadMatches: () => Promise<void>;
  selected: MatchRecord | null;
  select: (match: MatchRecord | null) => void;
}

function errorMessage(error: unknown): string {
  return isObject(error) && typeof error.message === 'string' && error.message ? error.message : 'load-failed';
}

export function useMatchList(options: { userId: string | null; lang: Lang; toasts: ToastStack }): MatchList {
  const [matches, setMatches] = useState<MatchRecord[]>([]);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const [selected, select] = useState<MatchRecord | null>(null);
  const opts = useRef(options);
  opts.current = options;

  const loadMatches = useCallback(async () => {
    const { userId, lang, toasts } = opts.current;
    const client = accountClient();
    if (!userId || !client) {
      console.log('[Orvek] loadMatches: no signed-in user');
      return;
    }
    try {
      const { data, error } = await client
        .from('analyses')
        .select(ANALYSES_COLUMNS)
        .eq('user_id', userId)
        .order('created_at', { ascending: false })
        .limit(ANALYSES_LIMIT);
      if (error) {
        setHistoryError(errorMessage(error));
        setLoadedFor(userId);
        toasts.show({
          code: 'history_load_failed',
          title: historyText(lang, 'historyLoadFailed'),
          message: historyText(lang, 'historyLoadFailedToast'),
          severity: 'error',
          durationMs: HISTORY_TOAST_MS,
        });
        return;
      }
      setHistoryError(null);
      let next = (Array.isArray(data) ? data : []).filter(isObject).map(mapAnalysisRow);
      if (readKey(STORAGE_KEYS.demo) === 'force') next = await loadDemoMatches(Date.now());
      // A sign-out while the query ran leaves the list empty.
      if (opts.current.userId === userId) setMatches(next);
      setLoadedFor(userId);
    } catch (error) {
      setHistoryError(errorMessage(error));
      setLoadedFor(userId);
    }
  }, []);

  useEffect(() => {
    if (options.userId) void loadMatches();
    else {
      setMatches([]);
      select(null);
      setHistoryError(null);
    }
  }, [options.userId, loadMatches]);

  const loading = options.userId !== null && loadedFor !== options.userId;
  return { matches, loading, historyError, loadMatches, selected, select };
}
