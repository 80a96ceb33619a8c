// The overlay page's rules that depend on nothing but their arguments: the
// score shown on the card, which coach blocks show, the card header, the
// side tag, the language choice and which bridge members changed. The page
// script (overlay.ts) applies them to the document.

import OVT_TABLE from './overlay-texts.json';

export type OverlayLang = 'tr' | 'en';
export type OvtKey = keyof typeof OVT_TABLE;

/** The page's only translated texts. The back end's text filter must know each of them. */
export const OVT: Readonly<Record<OvtKey, Readonly<Record<OverlayLang, string>>>> = OVT_TABLE;

export const CARD_AUTO_HIDE_MS = 25_000;
export const WARN_STRIP_MS = 12_000;
export const EMPTY_SCORE = '\u2014';
export const ENEMY_BULLET = '\u203a ';

export function ovtText(key: OvtKey, lang: OverlayLang): string {
  return OVT[key][lang];
}

/**
 * The language at this moment: a status or "ui-lang" override first, then the
 * stored main-window choice ("en" only; anything else, or no storage, is Turkish).
 */
export function overlayLang(override: OverlayLang | null, stored: string | null): OverlayLang {
  if (override) return override;
  return stored === 'en' ? 'en' : 'tr';
}

/** A pushed language value: "en" is English, every other value Turkish. */
export function langOverrideFrom(value: unknown): OverlayLang {
  return value === 'en' ? 'en' : 'tr';
}

const UNREAD_SCORES = new Set(['?-?', '?', '-', '0-0']);

export function formatScoreForDisplay(raw: unknown): string {
  if (raw === undefined || raw === null || raw === '') return EMPTY_SCORE;
  const text = String(raw);
  return UNREAD_SCORES.has(text.replace(/\s+/g, '')) ? EMPTY_SCORE : text;
}

export interface CoachBlock {
  visible: boolean;
  /** null shows the waiting text. */
  body: string | string[] | null;
}

export interface CoachBlocks {
  death: CoachBlock;
  enemy: CoachBlock;
  plan: CoachBlock;
}

const HIDDEN: CoachBlock = { visible: false, body: null };
const WAITING: CoachBlock = { visible: true, body: null };

function textBlock(value: unknown): CoachBlock {
  if (typeof value !== 'string') return WAITING;
  const trimmed = value.trim();
  return trimmed ? { visible: true, body: trimmed } : HIDDEN;
}

function enemyBlock(value: unknown): CoachBlock {
  if (Array.isArray(value)) {
    const items = value.filter((item): item is string => typeof item === 'string').map((item) => item.trim());
    const kept = items.filter((item) => item !== '');
    return kept.length > 0 ? { visible: true, body: kept } : HIDDEN;
  }
  return textBlock(value);
}

type Feedback = Record<string, unknown>;

export function coachBlocks(data: Feedback): CoachBlocks {
  if (data.aiFailed === true) return { death: HIDDEN, enemy: HIDDEN, plan: HIDDEN };
  const death = data.deathAnalysis;
  return {
    death: typeof death === 'string' ? (death.trim() ? { visible: true, body: death } : HIDDEN) : WAITING,
    enemy: enemyBlock(data.enemyAnalysis),
    plan: textBlock(data.nextRoundSuggestion),
  };
}

export type ResultKind = 'win' | 'loss' | 'unknown';

export interface CardHeader {
  kind: ResultKind;
  score: string;
  bar: 'win' | 'loss' | 'neutral';
  color: string;
}

const RESULT_COLORS: Record<ResultKind, string> = { win: '#10b981', loss: '#ef4444', unknown: '#94a3b8' };
const SCORE_PAIR = /^\s*(\d{1,2})\s*-\s*(\d{1,2})\s*$/;

// A result the service could not tell comes with a score that may belong to
// another round; one whose rounds played cannot lead to this round is hidden.
function scoreFitsRound(round: unknown, score: unknown): boolean {
  if (typeof round !== 'number' || !Number.isInteger(round) || round <= 0) return true;
  if (typeof score !== 'string') return true;
  const pair = SCORE_PAIR.exec(score);
  if (!pair) return true;
  const played = Number(pair[1]) + Number(pair[2]);
  return played === round - 1 || played === round;
}

export function cardHeader(data: Feedback, shown: string): CardHeader {
  const kind: ResultKind = data.result === 'win' ? 'win' : data.result === 'loss' ? 'loss' : 'unknown';
  const score = kind === 'unknown' && !scoreFitsRound(data.round, data.score) ? EMPTY_SCORE : shown;
  return { kind, score, bar: kind === 'unknown' ? 'neutral' : kind, color: RESULT_COLORS[kind] };
}

export type SideStyle = 'attack' | 'defense' | 'plain';

/** The pill's side tag: the translated word for the two known sides, else the side in capitals. */
export function sideTag(side: string, lang: OverlayLang): { text: string; style: SideStyle } {
  const lower = side.toLocaleLowerCase('tr');
  if (lower === 'attacking' || lower === 'attack' || lower === 'saldırı') {
    return { text: ovtText('attack', lang), style: 'attack' };
  }
  if (lower === 'defending' || lower === 'defense' || lower === 'savunma') {
    return { text: ovtText('defense', lang), style: 'defense' };
  }
  return { text: side.toUpperCase(), style: 'plain' };
}

export function stateWord(state: unknown): OvtKey {
  if (state === 'ready') return 'ready';
  if (state === 'dead') return 'dead';
  return 'live';
}

export function roundLabel(round: unknown, unknownUnlessPositive: boolean): string {
  if (unknownUnlessPositive) return typeof round === 'number' && round > 0 ? `R${round}` : 'R?';
  return round === undefined || round === null ? 'R?' : `R${String(round)}`;
}

export const BRIDGE_MEMBERS = ['status', 'feedback', 'matchInfo', 'toast'] as const;
export type BridgeMember = (typeof BRIDGE_MEMBERS)[number];

/** What the last dispatched poll delivered. */
export interface BridgeMemory {
  lastSeq: unknown;
  seen: Partial<Record<BridgeMember, string>>;
}

export function freshBridgeMemory(): BridgeMemory {
  return { lastSeq: -1, seen: {} };
}

/**
 * The members of a state answer to act on: none when `seq` is the one last
 * dispatched, else each member whose JSON text differs from the last one seen
 * (an absent member reads as null). Updates `memory`.
 */
export function changedBridgeMembers(memory: BridgeMemory, state: Record<string, unknown>): BridgeMember[] {
  if (state.seq === memory.lastSeq) return [];
  memory.lastSeq = state.seq;
  const changed: BridgeMember[] = [];
  for (const member of BRIDGE_MEMBERS) {
    const text = JSON.stringify(state[member] ?? null);
    if (memory.seen[member] === text) continue;
    memory.seen[member] = text;
    changed.push(member);
  }
  return changed;
}

/** True when a state answer carries any of the four members with a value. */
export function carriesData(state: Record<string, unknown>): boolean {
  return BRIDGE_MEMBERS.some((member) => state[member] !== undefined && state[member] !== null);
}

/** The warning strip's text. */
export function warningText(toast: Record<string, unknown>): string {
  const pick = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
  return `\u26a0\ufe0f ${pick(toast.message) ?? pick(toast.title) ?? 'Uyarı'}`;
}
