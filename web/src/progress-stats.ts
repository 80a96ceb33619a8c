// What the dashboard and the progress view derive from the match list
// (newest first): rates, trends, the written insight and the problem area.
// Nothing here is stored; every value is recomputed when the list changes.
import { withLocative } from './game-tables';
import type { Lang } from './lang';
import { parseDecisionScore, wonKnown } from './match-history';
import type { MatchRecord } from './match-history';
import { uiText } from './ui-texts';

export type Trend = 'up' | 'down' | 'same';
export type InsightTrend = 'improving' | 'declining' | 'stable';

const known = (matches: readonly MatchRecord[]) => matches.filter(wonKnown);
const winsOf = (matches: readonly MatchRecord[]) => matches.filter((m) => m.won === true).length;
const usable = (name: string) => name !== '' && name !== 'Unknown';

export function winRate(matches: readonly MatchRecord[]): { wins: number; known: number; rate: number } {
  const k = known(matches);
  const wins = winsOf(k);
  return { wins, known: k.length, rate: k.length ? Math.round((wins / k.length) * 100) : 0 };
}

/** Rates of the 5 newest known results and the 5 before them; no sixth result means no change. */
function recentAndPrevious(matches: readonly MatchRecord[], round: boolean): [number, number] {
  const k = known(matches);
  const rate = (part: readonly MatchRecord[]) => {
    if (part.length === 0) return 0;
    const r = (winsOf(part) / part.length) * 100;
    return round ? Math.round(r) : r;
  };
  const recent = rate(k.slice(0, 5));
  const previous = k.length > 5 ? rate(k.slice(5, 10)) : recent;
  return [recent, previous];
}

export function winRateTrend(matches: readonly MatchRecord[]): Trend {
  const [recent, previous] = recentAndPrevious(matches, true);
  if (recent > previous + 5) return 'up';
  if (recent < previous - 5) return 'down';
  return 'same';
}

function topBy<T>(items: readonly T[], key: (item: T) => string): { key: string; count: number } | null {
  const counts = new Map<string, number>();
  for (const item of items) {
    const k = key(item);
    if (usable(k)) counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  let best: { key: string; count: number } | null = null;
  for (const [k, count] of counts) if (!best || count > best.count) best = { key: k, count };
  return best;
}

export interface Insight {
  text: string;
  topPlace: { place: string; count: number } | null;
  worstMap: { map: string; rate: number } | null;
  trend: InsightTrend;
}

export function insight(lang: Lang, matches: readonly MatchRecord[]): Insight {
  if (matches.length < 2) return { text: '', topPlace: null, worstMap: null, trend: 'stable' };
  const deaths = matches.flatMap((m) => m.deaths);
  const top = topBy(deaths, (d) => d.location);
  const [recent, previous] = recentAndPrevious(matches, false);
  const trend: InsightTrend = recent > previous + 10 ? 'improving' : recent < previous - 10 ? 'declining' : 'stable';

  const perMap = new Map<string, { wins: number; total: number }>();
  for (const m of known(matches)) {
    if (!usable(m.map)) continue;
    const s = perMap.get(m.map) ?? { wins: 0, total: 0 };
    s.total += 1;
    if (m.won === true) s.wins += 1;
    perMap.set(m.map, s);
  }
  let worst: { map: string; share: number } | null = null;
  for (const [map, s] of perMap) {
    if (s.total < 2) continue;
    const share = s.wins / s.total;
    if (!worst || share < worst.share) worst = { map, share };
  }

  const tr = lang === 'tr';
  let text = '';
  if (top) {
    const share = Math.round((top.count / deaths.length) * 100);
    const shown = share > 0 ? ` (${tr ? `%${share}` : `${share}%`})` : '';
    text += `${tr ? withLocative(top.key) : `${top.key} area:`} ${top.count} ${tr ? 'kez öldün' : 'deaths'}${shown} — ${tr ? 'bu bölge en zayıf noktanın' : 'this is your weakest spot'}. `;
  }
  if (trend === 'declining') text += `${uiText(lang, 'performanceDown')} `;
  if (trend === 'improving') text += `${uiText(lang, 'performanceUp')} `;
  const worstMap = worst ? { map: worst.map, rate: Math.round(worst.share * 100) } : null;
  if (worstMap) {
    text += tr
      ? `${withLocative(worstMap.map)} winrate %${worstMap.rate} — bu haritada strateji değişikliği öneriyorum.`
      : `${worstMap.map} win rate ${worstMap.rate}% — I recommend a strategy change on this map.`;
  }
  return { text: text || uiText(lang, 'fewMoreMatches'), topPlace: top ? { place: top.key, count: top.count } : null, worstMap, trend };
}

export interface ProblemArea {
  what: string;
  why: string;
  consequence: string;
  severity: 'critical' | 'high';
  location?: string;
  frequency: number;
}

// The problem area's texts, Turkish and English; {place} is the place (with
// its locative suffix in Turkish), {n} a count, {p} a percentage.
const PROBLEM_TEXTS = {
  repeatWhat: { tr: '{place} {n} kez aynı açıdan öldün', en: 'Died {n} times from the same angle at {place}' },
  repeatWhy: {
    tr: 'Tekrarlayan pozisyon — düşman seni okuyor. Her seferinde aynı açı = kolay hedef.',
    en: 'A repeated position — the enemy is reading you. The same angle every time = an easy target.',
  },
  repeatConsequence: {
    tr: 'Bu davranışı değiştirmezsen her maçta aynı pozisyondan cezalandırılacaksın.',
    en: "If you don't change this, you'll be punished from the same position every match.",
  },
  isolatedWhat: { tr: '{n} kez 3+ düşmana karşı izole öldün', en: 'Died isolated against 3+ enemies {n} times' },
  isolatedWhy: { tr: 'Takımından kopuk oynuyorsun. Trade pozisyonu olmadan peek atıyorsun.', en: "You're playing cut off from your team, peeking without a trade position." },
  isolatedConsequence: {
    tr: 'Solo oyun seni sürekli dezavantajlı bırakacak. Takımla beraber hareket et.',
    en: 'Playing solo will keep putting you at a disadvantage. Move with your team.',
  },
  placeWhat: { tr: '{place} {n} kez öldün', en: 'Died {n} times at {place}' },
  placeWhy: { tr: 'Bu pozisyonda öngörülebilir hale geldin. Düşman seni bekliyor.', en: "You've become predictable in this position. The enemy is waiting for you." },
  placeConsequence: { tr: 'Pozisyon değiştirmezsen ölüm oranın artmaya devam edecek.', en: "If you don't change position, your death rate will keep rising." },
  survivalWhat: { tr: 'Hayatta kalma oranın %{p} — çok düşük', en: 'Your survival rate is {p}% — far too low' },
  survivalWhy: { tr: 'Gereksiz ölümler takımını dezavantajlı bırakıyor.', en: 'Needless deaths leave your team at a disadvantage.' },
  survivalConsequence: {
    tr: "Bu ölüm oranıyla rank atman çok zor. Gereksiz peek'lerden kaçın.",
    en: 'Ranking up is very hard with this death rate. Avoid needless peeks.',
  },
} as const satisfies Record<string, Readonly<Record<Lang, string>>>;

export const PROBLEM_AREA_TEXTS: Readonly<Record<string, Readonly<Record<Lang, string>>>> = PROBLEM_TEXTS;

/** The coach's one headline problem, in the UI language. */
export function problemArea(lang: Lang, matches: readonly MatchRecord[]): ProblemArea | null {
  if (matches.length < 2) return null;
  const t = (key: keyof typeof PROBLEM_TEXTS, values: Record<string, string | number> = {}) =>
    PROBLEM_TEXTS[key][lang].replace(/\{(place|n|p)\}/g, (_, name: string) => String(values[name] ?? ''));
  const rounds = matches.flatMap((m) => m.rounds).filter((r) => r.skipped !== true);
  const deaths = rounds.filter((r) => r.survived !== true);
  const top = topBy(
    deaths.filter((r) => r.deathLocation),
    (r) => r.deathLocation ?? '',
  );
  if (!top) return null;
  const { key: place, count } = top;
  const where = lang === 'tr' ? withLocative(place) : place;
  if (count >= 5 && count / deaths.length > 0.3) {
    return {
      what: t('repeatWhat', { place: where, n: count }),
      why: t('repeatWhy'),
      consequence: t('repeatConsequence'),
      severity: 'critical',
      location: place,
      frequency: count,
    };
  }
  if (count >= 3) {
    const isolated = deaths.filter((r) => r.enemyCount !== undefined && r.enemyCount !== '' && Number.parseInt(r.enemyCount, 10) >= 3).length;
    if (isolated >= 3) {
      return {
        what: t('isolatedWhat', { n: isolated }),
        why: t('isolatedWhy'),
        consequence: t('isolatedConsequence'),
        severity: 'high',
        location: place,
        frequency: isolated,
      };
    }
    return {
      what: t('placeWhat', { place: where, n: count }),
      why: t('placeWhy'),
      consequence: t('placeConsequence'),
      severity: 'high',
      location: place,
      frequency: count,
    };
  }
  const survival = rounds.filter((r) => r.survived === true).length / rounds.length;
  if (survival < 0.3) {
    return {
      what: t('survivalWhat', { p: Math.round(survival * 100) }),
      why: t('survivalWhy'),
      consequence: t('survivalConsequence'),
      severity: 'high',
      frequency: Math.round((1 - survival) * rounds.length),
    };
  }
  return null;
}

export interface Breakdown {
  name: string;
  total: number;
  known: number;
  wins: number;
  scoreSum: number;
  scoreCount: number;
}

/** Per map or agent: the 6 most played, ties in the order first seen. */
export function breakdown(matches: readonly MatchRecord[], key: (m: MatchRecord) => string): Breakdown[] {
  const rows = new Map<string, Breakdown>();
  for (const m of matches) {
    const name = key(m);
    if (!usable(name)) continue;
    const row = rows.get(name) ?? { name, total: 0, known: 0, wins: 0, scoreSum: 0, scoreCount: 0 };
    row.total += 1;
    if (m.wonKnown) {
      row.known += 1;
      if (m.won === true) row.wins += 1;
    }
    const score = parseDecisionScore(m.raw_result_json.decisionScore);
    if (score !== null) {
      row.scoreSum += score;
      row.scoreCount += 1;
    }
    rows.set(name, row);
  }
  return [...rows.values()].sort((a, b) => b.total - a.total).slice(0, 6);
}

export interface ScorePoint {
  id: string;
  map: string;
  date: string;
  score: number;
}

/** The newest 10 matches with a decision score, oldest first. */
export function decisionTrend(matches: readonly MatchRecord[]): ScorePoint[] {
  const points: ScorePoint[] = [];
  for (const m of matches) {
    if (points.length === 10) break;
    const score = parseDecisionScore(m.raw_result_json.decisionScore);
    if (score !== null) points.push({ id: m.id, map: m.map, date: m.date, score });
  }
  return points.reverse();
}

export interface GreetingSource {
  profile?: { first_name?: string; username?: string } | null;
  user?: { email?: string | null; user_metadata?: { first_name?: string; display_name?: string } | null } | null;
  /** The profile is still being read: its name may come yet. */
  profileLoading?: boolean;
}

const titleCase = (t: string) => t.charAt(0).toUpperCase() + t.slice(1).toLowerCase();

/** The dashboard's name for the player; empty while the profile that may name them is still being read. */
export function greetingName({ profile, user, profileLoading }: GreetingSource): string {
  const meta = user?.user_metadata ?? {};
  const candidates = [profile?.first_name, meta.first_name, (meta.display_name ?? '').trim().split(/\s+/)[0], (profile?.username ?? '').replace(/\d+$/, '')];
  for (const c of candidates) {
    const t = (c ?? '').trim();
    if (t) return titleCase(t);
  }
  if (profileLoading) return '';
  const local = (user?.email ?? '').split('@')[0];
  return local || 'User';
}
