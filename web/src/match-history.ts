// The player's finished matches as the hosted `analyses` rows hold them,
// turned into one record each. Stored rows come from several generations of
// the report format, so every key is read defensively and falls back rather
// than stopping the mapping.
import { normalizeAgent, normalizeMap, normalizeSide } from './game-tables';
import type { Side } from './game-tables';

export type Json = Record<string, unknown>;

export interface FeedbackData {
  deathAnalysis: string;
  enemyPatterns: string | string[];
  nextRoundPlan: string;
  survived?: boolean;
}

export interface HistoryRound {
  round: number;
  won?: boolean;
  score?: string;
  feedback: string;
  feedbackData?: FeedbackData;
  survived?: boolean;
  aliveEvidence: boolean;
  deathEvidence?: 'suspect';
  // Set on sample rounds always, on stored ones when the row holds them.
  roundNumber?: number;
  skipped?: boolean;
  result?: 'win' | 'loss';
  deathLocation?: string;
  enemyCount?: string;
  yourNote?: string;
}

export interface DeathEntry {
  round: number;
  location: string;
}

export interface MatchRecord {
  id: string;
  map: string;
  agent: string;
  side: Side;
  score: string;
  won: boolean | null;
  wonKnown: boolean;
  rounds: HistoryRound[];
  date: string;
  teamComp: string[];
  enemyComp: string[];
  deaths: DeathEntry[];
  raw_result_json: Json;
  summary: string;
  weakness: string;
  strength: string;
  focus: string;
}

/** What the views read of a row; the newest rows are enough for every view. */
export const ANALYSES_COLUMNS = 'id, created_at, raw_result_json, summary, weakness, strength, focus';
export const ANALYSES_LIMIT = 500;

export const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
export const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const present = (value: unknown) => value !== undefined && value !== null;

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function firstText(source: Json, keys: readonly string[]): string {
  for (const key of keys) {
    const value = textOf(source[key]);
    if (value) return value;
  }
  return '';
}

function firstPresent(source: Json, keys: readonly string[]): string | string[] {
  for (const key of keys) {
    const value = source[key];
    if (!present(value)) continue;
    if (Array.isArray(value)) return textList(value);
    return textOf(value);
  }
  return '';
}

function positive(value: unknown): number | undefined {
  return typeof value === 'number' && value !== 0 && Number.isFinite(value) ? value : undefined;
}

function mapRound(stored: Json, position: number): HistoryRound {
  const source = isObject(stored.feedback) ? stored.feedback : stored;
  const death = firstText(source, ['deathAnalysis', 'mainMistake']);
  const enemy = firstPresent(source, ['enemyPatterns', 'enemyAnalysis', 'enemyHabit']);
  const plan = textOf(firstPresent(source, ['nextRoundPlan', 'nextRoundSuggestion', 'microPlan']));
  let survived: boolean | undefined;
  if (typeof stored.survived === 'boolean') survived = stored.survived;
  else if (typeof stored.died === 'boolean') survived = !stored.died;
  const hasEnemy = Array.isArray(enemy) ? enemy.length > 0 : enemy !== '';
  const round: HistoryRound = {
    round: positive(stored.round) ?? positive(stored.roundNumber) ?? position,
    feedback:
      typeof stored.feedback === 'string'
        ? stored.feedback
        : [death, Array.isArray(enemy) ? enemy.join(' / ') : enemy, plan].filter((t) => t !== '').join(' | '),
    aliveEvidence: stored.aliveEvidence === true,
  };
  if (death || hasEnemy || plan) round.feedbackData = { deathAnalysis: death, enemyPatterns: enemy, nextRoundPlan: plan, survived };
  if (survived !== undefined) round.survived = survived;
  if (present(stored.won)) round.won = Boolean(stored.won);
  else if (stored.result === 'win') round.won = true;
  else if (stored.result === 'loss') round.won = false;
  if (typeof stored.score === 'string') round.score = stored.score;
  if (stored.deathEvidence === 'suspect') round.deathEvidence = 'suspect';
  // Kept so skipped rounds stay out of the counters and the problem-area
  // rule reads hosted matches as it reads the sample ones.
  if (stored.skipped === true) round.skipped = true;
  if (stored.result === 'win' || stored.result === 'loss') round.result = stored.result;
  const place = textOf(stored.deathLocation);
  if (place) round.deathLocation = place;
  if (typeof stored.enemyCount === 'string' || typeof stored.enemyCount === 'number') round.enemyCount = String(stored.enemyCount);
  return round;
}

// Each death is named by its own round, as the round strip and the round
// cards name it: a count of deaths would call a round-5 death "R2".
function mapDeaths(stored: Json[], rounds: HistoryRound[]): DeathEntry[] {
  const deaths: DeathEntry[] = [];
  stored.forEach((r, i) => {
    const location = textOf(r.deathLocation);
    const survived = typeof r.survived === 'boolean' ? r.survived : typeof r.died === 'boolean' ? !r.died : false;
    if (r.skipped === true || survived || !location) return;
    deaths.push({ round: rounds[i].round, location });
  });
  return deaths;
}

/** One `analyses` row as a match record; nothing in the row can make it fail. */
export function mapAnalysisRow(row: Json): MatchRecord {
  const raw = isObject(row.raw_result_json) ? row.raw_result_json : {};
  const setup = isObject(raw.setup) ? raw.setup : {};
  const storedRounds = (Array.isArray(raw.rounds) ? raw.rounds : []).filter(isObject);
  const rounds = storedRounds.map((r, i) => mapRound(r, i + 1));
  const roundsWon = rounds.filter((r) => r.won === true).length;
  const roundsLost = rounds.filter((r) => r.won === false).length;
  const pick = (key: string) => textOf(raw[key]) || textOf(setup[key]);
  const list = (key: string) => (Array.isArray(raw[key]) ? textList(raw[key]) : textList(setup[key]));

  let won: boolean | null;
  let wonKnown: boolean;
  if (raw.won === null) {
    won = null;
    wonKnown = false;
  } else if (raw.won === undefined) {
    // Without a stored result the round results decide; with none of those
    // either the result is unknown, not a loss.
    wonKnown = roundsWon + roundsLost > 0;
    won = wonKnown ? roundsWon > roundsLost : null;
  } else {
    won = Boolean(raw.won);
    wonKnown = true;
  }

  return {
    id: textOf(row.id),
    map: normalizeMap(pick('map')),
    agent: normalizeAgent(pick('agent')),
    side: normalizeSide(pick('side')),
    // Without a stored score or any round result the score is unknown, not 0-0.
    score: textOf(raw.score) || (roundsWon + roundsLost > 0 ? `${roundsWon}-${roundsLost}` : ''),
    won,
    wonKnown,
    rounds,
    date: textOf(row.created_at),
    teamComp: list('teamComp'),
    enemyComp: list('enemyComp'),
    deaths: mapDeaths(storedRounds, rounds),
    raw_result_json: raw,
    summary: textOf(raw.summary) || textOf(row.summary),
    weakness: textOf(raw.mistake) || textOf(row.weakness),
    strength: textOf(raw.tendencies) || textOf(row.strength),
    focus: textOf(raw.adjustment) || textOf(row.focus),
  };
}

export const isDemoMatch = (m: MatchRecord) => m.id.startsWith('demo-');

/** Matches whose result is known. */
export const wonKnown = (m: MatchRecord) => m.won !== null;

export interface RoundCounts {
  survived: number;
  died: number;
  known: number;
  survivalRate: number;
  deathsPerRound: number | null;
}

/**
 * Survived and died rounds of one match (skipped rounds never count).
 * `survivalKnown`: some round says whether the player survived it, so both
 * numbers are the record's; without, only a listed death is a known number.
 */
export function matchRoundCounts(m: MatchRecord): { survived: number; deaths: number; survivalKnown: boolean } {
  const counted = m.rounds.filter((r) => r && !r.skipped);
  const survived = counted.filter((r) => r.survived === true).length;
  const flagged = counted.some((r) => r.survived !== undefined);
  return { survived, deaths: flagged ? counted.filter((r) => r.survived === false).length : m.deaths.length, survivalKnown: flagged };
}

export function roundCounts(matches: readonly MatchRecord[]): RoundCounts {
  let survived = 0;
  let died = 0;
  for (const m of matches) {
    const c = matchRoundCounts(m);
    survived += c.survived;
    died += c.deaths;
  }
  const known = survived + died;
  return {
    survived,
    died,
    known,
    survivalRate: known ? Math.round((survived / known) * 100) : 0,
    deathsPerRound: known ? died / known : null,
  };
}

/**
 * A decision score on the 0–10 scale reports store it in; anything outside is none, not a capped bar.
 * The coach's question context takes the service's wider 0–100 range, so it passes its own limit.
 */
export function parseDecisionScore(value: unknown, max: number = DECISION_SCORE_MAX): number | null {
  let n: number | null = null;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string') {
    const m = /\d+(?:[.,]\d+)?/.exec(value);
    if (m) n = Number(m[0].replace(',', '.'));
  }
  return n !== null && Number.isFinite(n) && n >= 0 && n <= max ? n : null;
}

export const DECISION_SCORE_MAX = 10;
export const ASK_DECISION_SCORE_MAX = 100;

export type RoundOutcome = 'survived' | 'no_death_signal' | 'possible_death' | 'died_no_analysis' | 'unknown';

export function roundOutcome(r: HistoryRound): RoundOutcome {
  if (r.survived === true) return r.aliveEvidence ? 'survived' : 'no_death_signal';
  if (r.survived === false) return r.deathEvidence === 'suspect' ? 'possible_death' : 'died_no_analysis';
  return 'unknown';
}

/** The most frequent map (not empty, not "Unknown"); ties go to the one seen first. */
export function mostPlayedMap(matches: readonly MatchRecord[]): { map: string; count: number } | null {
  const counts = new Map<string, number>();
  for (const m of matches) if (m.map && m.map !== 'Unknown') counts.set(m.map, (counts.get(m.map) ?? 0) + 1);
  let best: { map: string; count: number } | null = null;
  for (const [map, count] of counts) if (!best || count > best.count) best = { map, count };
  return best;
}

/** The agent with the highest win share among matches with a known result. */
export function bestAgent(matches: readonly MatchRecord[]): { agent: string; share: number } | null {
  const stats = new Map<string, { wins: number; total: number }>();
  for (const m of matches) {
    if (!wonKnown(m) || !m.agent || m.agent === 'Unknown') continue;
    const s = stats.get(m.agent) ?? { wins: 0, total: 0 };
    s.total += 1;
    if (m.won === true) s.wins += 1;
    stats.set(m.agent, s);
  }
  let best: { agent: string; wins: number; total: number } | null = null;
  for (const [agent, s] of stats) {
    if (!best) best = { agent, ...s };
    else {
      const a = s.wins / s.total;
      const b = best.wins / best.total;
      if (a > b || (a === b && s.total > best.total)) best = { agent, ...s };
    }
  }
  return best ? { agent: best.agent, share: Math.round((best.wins / best.total) * 100) } : null;
}

const SHORT_FIELD = 40;
const LONG_FIELD = 600;

function clamp(value: unknown, max: number): string | undefined {
  if (typeof value !== 'string') return undefined;
  const t = value.trim();
  return t ? t.slice(0, max) : undefined;
}
export const shortField = (value: unknown) => clamp(value, SHORT_FIELD);
export const longField = (value: unknown) => clamp(value, LONG_FIELD);

/** Enemy notes as items: a list keeps its non-blank texts, a text splits at line breaks and " | ". */
export function enemyItems(value: string | string[] | undefined): string[] {
  const parts = Array.isArray(value) ? value : (value ?? '').split(/\r?\n| \| /);
  return parts.map((p) => p.trim()).filter((p) => p !== '');
}

/** The six texts of a match report. */
export interface ReportFields {
  summary: string;
  mistake: string;
  tendencies: string;
  adjustment: string;
  bestRound: string;
  decisionScore: string;
}

export interface ReportTexts extends ReportFields {
  hasReport: boolean;
}

export function reportTexts(m: MatchRecord): ReportTexts {
  const raw = m.raw_result_json;
  const stored = raw.decisionScore;
  const texts = {
    summary: textOf(raw.summary) || m.summary,
    mistake: textOf(raw.mistake) || m.weakness,
    tendencies: textOf(raw.tendencies) || m.strength,
    adjustment: textOf(raw.adjustment) || m.focus,
    bestRound: textOf(raw.bestRound),
    decisionScore: typeof stored === 'number' ? String(stored) : textOf(stored),
  };
  return { ...texts, hasReport: Boolean(texts.summary || texts.mistake || texts.tendencies || texts.adjustment) };
}

/** The match a report context speaks of. */
export interface ReportSetup {
  map: string;
  agent: string;
  side: string;
  mode: string;
  score: string;
}

/** The context the coach is asked about a match report, a live one or a saved one; blank fields are left out. */
export function reportContext(setup: ReportSetup, report: Json): Json {
  return {
    kind: 'report',
    map: shortField(setup.map),
    agent: shortField(setup.agent),
    side: shortField(setup.side),
    mode: shortField(setup.mode),
    score: shortField(setup.score),
    summary: longField(report.summary),
    mistake: longField(report.mistake),
    tendencies: longField(report.tendencies),
    adjustment: longField(report.adjustment),
    decisionScore: parseDecisionScore(report.decisionScore, ASK_DECISION_SCORE_MAX) ?? undefined,
  };
}

/** The context the coach is asked about a saved match's report. */
export function reportAskContext(m: MatchRecord): Json {
  const setup = isObject(m.raw_result_json.setup) ? m.raw_result_json.setup : {};
  const mode = textOf(m.raw_result_json.mode) || textOf(setup.mode);
  return reportContext({ ...m, mode }, { ...reportTexts(m), decisionScore: m.raw_result_json.decisionScore });
}

/** The context the coach is asked about one round. */
export function roundAskContext(m: MatchRecord, r: HistoryRound): Json {
  const death = r.feedbackData ? r.feedbackData.deathAnalysis : r.feedback;
  return {
    kind: 'round',
    map: shortField(m.map),
    agent: shortField(m.agent),
    side: shortField(m.side),
    score: shortField(r.score || m.score),
    roundNumber: Number.isInteger(r.round) && r.round >= 1 && r.round <= 99 ? r.round : undefined,
    deathAnalysis: longField(death),
    nextRoundSuggestion: longField(r.feedbackData?.nextRoundPlan),
  };
}
