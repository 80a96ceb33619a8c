// The page's mirror of the back end's watch session and the rules that move
// it. Every rule takes the latest mirror and returns the next one (or the same
// object when nothing changed), so events that arrive while a command is
// awaited are never lost, and late events of an older watch can be told apart
// by their generation.
import { normalizeAgent, normalizeMap, normalizeSide } from './game-tables';
import { enemyItems, isObject, textOf } from './match-history';
import type { Json } from './match-history';
import { EMPTY_SCORE, cardHeader } from './overlay-rules';

export type WatchPhase = 'idle' | 'waiting' | 'active' | 'finished';
export type ReportBand = 'pending' | 'saved' | 'failed' | 'failed_queued' | null;

export interface RoundEntry {
  round: number;
  won: boolean | null;
}

export interface CardFeedback {
  deathAnalysis: string;
  enemyPatterns: string | string[];
  nextRoundPlan: string;
}

export interface CardEntry {
  type: 'win' | 'loss';
  text: string;
  round: number;
  won: boolean | null;
  score: string;
  feedbackData: CardFeedback;
  noAnalysis: boolean;
}

export interface WatchNotice {
  code: string;
  message: string;
  severity: string;
}

export interface AnalyzingMarker {
  round: number;
  since: number;
}

export interface WatchMirror {
  status: WatchPhase;
  backendStatus: string | null;
  map: string;
  agent: string;
  side: string;
  mode: string;
  score: string;
  rounds: RoundEntry[];
  feedbacks: CardEntry[];
  report: Json | null;
  /** In arrival order; a replaced entry keeps its place. */
  watchNotices: WatchNotice[] | null;
  matchSeen: boolean;
  analyzing: AnalyzingMarker | null;
  reportBand: ReportBand;
  hydratedRoundCount: number | null;
  /** The id under which the service saved this watch's match: once the list has it, the finished view draws that record. */
  savedId: string | null;
}

export const STOP_GUARD_MS = 1200;
export const ANALYZING_MAX_MS = 120000;
export const REPORT_MARKER_MS = 100000;
export const LIST_RELOAD_DELAY_MS = 1500;

export const WATCH_WARNING_CODES: ReadonlySet<string> = new Set([
  'fso_disabled',
  'capture_blocked',
  'wgc_border_notice',
  'black_frame',
  'capture_failed',
  'capture_stalled',
  'ocr_unavailable',
  'dcomp_unavailable',
  'fse_exclusive',
  'bridge_unavailable',
  'watch_panic',
]);

// Codes of notices that say nothing about the round under analysis.
const MARKER_KEEPING_CODES: ReadonlySet<string> = new Set([...WATCH_WARNING_CODES, 'auth_refresh_unanswered', 'close_minimized']);

export function freshMirror(status: 'idle' | 'waiting'): WatchMirror {
  return {
    status,
    backendStatus: null,
    map: '',
    agent: '',
    side: '',
    mode: '',
    score: '0-0',
    rounds: [],
    feedbacks: [],
    report: null,
    watchNotices: null,
    matchSeen: false,
    analyzing: null,
    reportBand: null,
    hydratedRoundCount: null,
    savedId: null,
  };
}

/** A score as the saved matches write it: the screen reads "1 - 1", History shows "1-1". */
export function compactScore(score: string): string {
  return score.trim().replace(/\s*-\s*/, '-');
}

export const isWatchingPhase = (status: WatchPhase) => status === 'waiting' || status === 'active';

const isGeneration = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value > 0;

/** Whether an event carrying `watchGen` belongs to the watch this page follows. */
export function belongsToWatch(watchGen: unknown, sessionGen: number | null, status: WatchPhase): boolean {
  if (isGeneration(watchGen) && typeof sessionGen === 'number') return watchGen === sessionGen;
  return !isWatchingPhase(status);
}

// ---- the analyzing marker -------------------------------------------------

export function markerCounts(marker: AnalyzingMarker | null, now: number): marker is AnalyzingMarker {
  return marker !== null && now - marker.since < ANALYZING_MAX_MS;
}

function markerAfterRound(marker: AnalyzingMarker | null, round: unknown, now: number): AnalyzingMarker | null {
  if (!markerCounts(marker, now)) return null;
  if (typeof round !== 'number' || round >= marker.round) return null;
  return marker;
}

/** The marker after an "error-toast" of `code`. */
export function markerAfterErrorToast(marker: AnalyzingMarker | null, code: unknown, now: number): AnalyzingMarker | null {
  if (!markerCounts(marker, now)) return null;
  return typeof code === 'string' && MARKER_KEEPING_CODES.has(code) ? marker : null;
}

// ---- texts of the payloads --------------------------------------------------

/** A text field as a list: list items or pieces split at line breaks and " | ", trimmed, none empty. */
export function listForm(value: unknown): string[] {
  if (Array.isArray(value)) return enemyItems(value.filter((item): item is string => typeof item === 'string'));
  if (typeof value === 'string') return enemyItems(value);
  return [];
}

const hasText = (value: unknown) => typeof value === 'string' && value.trim() !== '';

const SCORE_FORM = /^\s*\d{1,2}\s*-\s*\d{1,2}\s*$/;

export function looksLikeScore(value: unknown): value is string {
  return typeof value === 'string' && SCORE_FORM.test(value);
}

function mergeFacts(m: WatchMirror, p: Json): WatchMirror {
  const map = normalizeMap(textOf(p.map));
  const agent = normalizeAgent(textOf(p.agent));
  const side = normalizeSide(textOf(p.side));
  const mode = textOf(p.mode);
  const next = {
    map: map || m.map,
    agent: agent || m.agent,
    side: side || m.side,
    mode: mode || m.mode,
  };
  if (next.map === m.map && next.agent === m.agent && next.side === m.side && next.mode === m.mode) return m;
  return { ...m, ...next };
}

// ---- events ----------------------------------------------------------------

/** "round-feedback": a round entry and, for a death round, a card; null for a payload that is not an object. */
export function applyRoundFeedback(m: WatchMirror, payload: unknown, now: number): WatchMirror | null {
  if (!isObject(payload)) return null;
  const won = payload.result === 'win' ? true : payload.result === 'loss' ? false : null;
  const round = typeof payload.round === 'number' ? payload.round : m.rounds.length + 1;
  const score = textOf(payload.score);
  const rounds = [...m.rounds, { round, won }];
  const analyzing = markerAfterRound(m.analyzing, payload.round, now);
  if (payload.died === false) return { ...m, score: score || m.score, rounds, analyzing };

  const enemyList = listForm(payload.enemyAnalysis);
  const content = payload.aiFailed !== true && (hasText(payload.deathAnalysis) || hasText(payload.nextRoundSuggestion) || enemyList.length > 0);
  // A death the program could not confirm gets no coach card: its round still
  // counts, but a "no analysis" card would claim a death nobody saw.
  if (!content && payload.deathEvidence === 'suspect') return { ...m, score: score || m.score, rounds, analyzing };
  const death = textOf(payload.deathAnalysis);
  const plan = textOf(payload.nextRoundSuggestion);
  const card: CardEntry = {
    type: won === true ? 'win' : 'loss',
    text: content ? death || plan : '',
    round,
    won,
    score,
    feedbackData: content
      ? { deathAnalysis: death, enemyPatterns: typeof payload.enemyAnalysis === 'string' ? payload.enemyAnalysis : enemyList, nextRoundPlan: plan }
      : { deathAnalysis: '', enemyPatterns: '', nextRoundPlan: '' },
    noAnalysis: !content,
  };
  return { ...m, score: score || m.score, rounds, feedbacks: [...m.feedbacks, card], analyzing };
}

function noticesAfter(list: WatchNotice[] | null, p: Json): WatchNotice[] | null {
  const code = textOf(p.code);
  if (p.status === 'warning') {
    const message = textOf(p.message);
    if (!code || !hasText(message)) return list;
    const severity = textOf(p.severity);
    const current = list ?? [];
    const at = current.findIndex((n) => n.code === code);
    if (at >= 0 && current[at].message === message && current[at].severity === severity) return list;
    const entry = { code, message, severity };
    return at >= 0 ? current.map((n, i) => (i === at ? entry : n)) : [...current, entry];
  }
  if (p.status === 'warning_clear') {
    if (!list) return list;
    const rest = list.filter((n) => n.code !== code);
    if (rest.length === list.length) return list;
    return rest.length > 0 ? rest : null;
  }
  return list;
}

/** "status-update": the watch state, warnings, report band, analyzing marker and match facts. */
export function applyStatusUpdate(m: WatchMirror, payload: unknown, now: number): WatchMirror {
  if (!isObject(payload)) return m;
  const status = payload.status;
  let phase = m.status;
  if (status === 'detected' || status === 'watching' || status === 'waiting') phase = 'active';
  else if (status === 'finished') phase = 'finished';
  const backendStatus = typeof status === 'string' && status !== 'warning' && status !== 'warning_clear' ? status : m.backendStatus;
  const analyzingRound = payload.analyzingRound;
  let analyzing: AnalyzingMarker | null;
  if (typeof analyzingRound === 'number' && Number.isFinite(analyzingRound) && analyzingRound > 0) {
    analyzing = markerCounts(m.analyzing, now) && m.analyzing.round === analyzingRound ? m.analyzing : { round: analyzingRound, since: now };
  } else {
    analyzing = markerCounts(m.analyzing, now) ? m.analyzing : null;
  }
  return mergeFacts(
    {
      ...m,
      status: phase,
      backendStatus,
      watchNotices: noticesAfter(m.watchNotices, payload),
      matchSeen: m.matchSeen || status === 'watching',
      reportBand: status === 'finished' && payload.reportPending === true ? 'pending' : m.reportBand,
      analyzing,
    },
    payload,
  );
}

/** "match-info-detected", "match-info" and "score-update": facts and score, when given. */
export function applyMatchFacts(m: WatchMirror, payload: unknown): WatchMirror {
  if (!isObject(payload)) return m;
  const score = textOf(payload.score);
  const merged = mergeFacts(m, payload);
  return score && score !== merged.score ? { ...merged, score } : merged;
}

export function bandAfterReportFailed(band: ReportBand, queued: unknown): ReportBand {
  return band === 'pending' ? (queued === true ? 'failed_queued' : 'failed') : band;
}

export function bandAfterReportSaved(band: ReportBand): ReportBand {
  return band === 'pending' ? 'saved' : band;
}

/** Watch warnings in the order shown: by severity rank, then by arrival. */
export function orderedNotices(list: WatchNotice[] | null): WatchNotice[] {
  const rank = (s: string) => (s === 'error' ? 0 : s === 'info' ? 2 : 1);
  return (list ?? []).map((n, i) => ({ n, i })).sort((a, b) => rank(a.n.severity) - rank(b.n.severity) || a.i - b.i).map((x) => x.n);
}

// ---- finding a running watch ---------------------------------------------------

export interface WatchStatusReading {
  watching: boolean;
  watchGen: number | null;
  matchConfirmed: boolean;
  roundCount: number;
  exitPending: { roundCount: number; score: string } | null;
  lastStatusMsg: string;
  map: string;
  agent: string;
  side: string;
  mode: string;
  score: string;
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0);

/** The reply of `watch_status`, or null when it is not acceptable. */
export function readWatchStatus(reply: unknown): WatchStatusReading | null {
  if (!isObject(reply) || typeof reply.watching !== 'boolean') return null;
  const exit = reply.exitPending;
  return {
    watching: reply.watching,
    watchGen: isGeneration(reply.watchGen) ? reply.watchGen : null,
    matchConfirmed: reply.matchConfirmed === true,
    roundCount: count(reply.roundCount),
    exitPending: isObject(exit) ? { roundCount: count(exit.roundCount), score: textOf(exit.score) } : null,
    lastStatusMsg: textOf(reply.lastStatusMsg),
    map: normalizeMap(textOf(reply.map)),
    agent: normalizeAgent(textOf(reply.agent)),
    side: normalizeSide(textOf(reply.side)),
    mode: textOf(reply.mode),
    score: textOf(reply.score),
  };
}

/** The mirror after a `watch_status` reply; `forced` after an "already_watching" answer. */
export function hydrateFromWatchStatus(m: WatchMirror, s: WatchStatusReading, forced: boolean): WatchMirror {
  if (!s.watching || !(m.status === 'idle' || forced)) return m;
  let score = m.score;
  if (looksLikeScore(s.score)) score = s.score;
  else if (s.exitPending && looksLikeScore(s.exitPending.score)) score = s.exitPending.score;
  return {
    ...m,
    status: 'active',
    backendStatus: m.backendStatus ?? (s.lastStatusMsg ? 'detected' : 'waiting'),
    matchSeen: m.matchSeen || s.matchConfirmed || s.roundCount > 0 || s.exitPending !== null,
    map: m.map || s.map,
    agent: m.agent || s.agent,
    side: m.side || s.side,
    mode: m.mode || s.mode,
    score,
    hydratedRoundCount: s.roundCount,
  };
}

// ---- what the layouts show -------------------------------------------------------

export type EmptyStateKind = 'result' | 'report_pending' | 'report_failed' | 'report_queued' | 'report_saved' | 'no_round' | 'no_match';

export function emptyStateKind(m: WatchMirror): EmptyStateKind {
  if (m.rounds.length > 0 || m.report) return 'result';
  switch (m.reportBand) {
    case 'pending':
      return 'report_pending';
    case 'failed':
      return 'report_failed';
    case 'failed_queued':
      return 'report_queued';
    case 'saved':
      return 'report_saved';
    default:
      return m.map ? 'no_round' : 'no_match';
  }
}

const REPORT_TEXT_KEYS = ['summary', 'mistake', 'tendencies', 'adjustment'] as const;

/** A report worth a card: one of its four texts is not empty. */
export function reportHasContent(report: Json | null): report is Json {
  return report !== null && REPORT_TEXT_KEYS.some((k) => textOf(report[k]) !== '');
}

const EMPTY_SCORE_FORMS = new Set(['?-?', '?', '-', '?-', '-?']);

/** The score a coach card shows: "—" for an unread score, or an unknown result whose score cannot belong to the round. */
export function cardScore(won: boolean | null, round: number, score: string): string {
  const shown = score === '' || EMPTY_SCORE_FORMS.has(score.replace(/\s+/g, '')) ? EMPTY_SCORE : score;
  return cardHeader({ result: won === true ? 'win' : won === false ? 'loss' : undefined, round, score }, shown).score;
}

// ---- the stop guard ----------------------------------------------------------------

/** Keeps Stop from running twice: busy while a stop runs and for 1200 ms after it. */
export class StopBusyGuard {
  private busy = false;
  private inFlight = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  tryEnter(): boolean {
    if (this.busy) return false;
    this.busy = true;
    this.inFlight = true;
    return true;
  }

  release(): void {
    this.inFlight = false;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.busy = false;
      this.timer = undefined;
    }, STOP_GUARD_MS);
  }

  releaseNow(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.busy = false;
    this.inFlight = false;
  }

  isBusy(): boolean {
    return this.busy;
  }

  isInFlight(): boolean {
    return this.inFlight;
  }
}
