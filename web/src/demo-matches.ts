// The sample matches that replace the list when `orvek_demo` is "force": a
// design preview, never shown as real analyses (every id starts with "demo-").
import type { DemoTexts } from './demo-texts';
import type { DeathEntry, HistoryRound, MatchRecord } from './match-history';

export interface DemoSeed {
  id: string;
  map: string;
  agent: string;
  side: 'attack' | 'defense';
  score: string;
  won: boolean;
  daysAgo: number;
  hour: number;
  team: string[];
  enemies: string[];
  /** "·" a round survived and won, a place name a death in a round lost. */
  rounds: string[];
}

const S = '·';
const seed = (id: number, map: string, agent: string, side: DemoSeed['side'], score: string, won: boolean, daysAgo: number, hour: number, team: string, enemies: string, rounds: string): DemoSeed => ({
  id: `demo-${id}`, map, agent, side, score, won, daysAgo, hour,
  team: team.split(', '), enemies: enemies.split(', '), rounds: rounds.split(', '),
});

export const DEMO_SEEDS: readonly DemoSeed[] = [
  seed(1, 'Ascent', 'Jett', 'attack', '13-9', true, 0, 21, 'Jett, Sova, Omen, Killjoy, Sage', 'Reyna, Cypher, Brimstone, Fade, Chamber', `${S}, A Main, ${S}, ${S}, Mid Courtyard, ${S}, A Main, ${S}, ${S}, ${S}, Market, ${S}, ${S}`),
  seed(2, 'Lotus', 'Neon', 'defense', '11-13', false, 0, 19, 'Neon, Fade, Harbor, Killjoy, Raze', 'Jett, Skye, Omen, Cypher, KAY/O', `${S}, A Main, C Mound, ${S}, A Tree, ${S}, C Mound, ${S}, B Link, ${S}, A Main, C Mound`),
  seed(3, 'Split', 'Reyna', 'attack', '13-7', true, 1, 22, 'Reyna, Breach, Omen, Cypher, Raze', 'Jett, Sova, Viper, Killjoy, Sage', `${S}, ${S}, A Main, ${S}, ${S}, Mid Mail, ${S}, ${S}, B Heaven, ${S}, ${S}, ${S}, ${S}`),
  seed(4, 'Bind', 'Raze', 'defense', '13-11', true, 1, 20, 'Raze, Skye, Brimstone, Cypher, Gekko', 'Reyna, Fade, Astra, Killjoy, Neon', `A Short, ${S}, ${S}, Hookah, ${S}, B Long, ${S}, ${S}, A Short, ${S}, ${S}, Showers, ${S}`),
  seed(5, 'Haven', 'Sova', 'attack', '8-13', false, 2, 21, 'Sova, Jett, Omen, Killjoy, Sage', 'Raze, Breach, Astra, Cypher, Chamber', `C Long, ${S}, Garage, C Long, ${S}, Mid Doors, C Long, ${S}, A Short, Garage, ${S}, C Long`),
  seed(6, 'Ascent', 'Jett', 'defense', '13-10', true, 3, 18, 'Jett, Sova, Omen, Killjoy, KAY/O', 'Neon, Skye, Astra, Cypher, Sage', `${S}, A Main, ${S}, ${S}, Mid Courtyard, ${S}, A Main, ${S}, ${S}, B Main, ${S}, ${S}, ${S}`),
  seed(7, 'Sunset', 'Phoenix', 'attack', '10-13', false, 4, 23, 'Phoenix, Fade, Clove, Cypher, Raze', 'Jett, Sova, Omen, Killjoy, Vyse', `${S}, A Main, Mid Courtyard, ${S}, B Market, ${S}, A Main, A Elbow, ${S}, Mid Courtyard, ${S}, A Main`),
  seed(8, 'Icebox', 'Cypher', 'defense', '13-6', true, 5, 17, 'Cypher, Sova, Viper, Sage, Jett', 'Reyna, Fade, Harbor, Killjoy, Raze', `${S}, ${S}, A Belt, ${S}, ${S}, Mid Boiler, ${S}, ${S}, B Snowman, ${S}, ${S}, ${S}, ${S}`),
  seed(9, 'Pearl', 'Omen', 'attack', '13-11', true, 6, 20, 'Omen, Fade, Neon, Killjoy, Chamber', 'Jett, Sova, Astra, Cypher, Raze', `${S}, A Main, ${S}, Mid Doors, ${S}, ${S}, B Link, ${S}, A Art, ${S}, ${S}, Mid Doors, ${S}`),
  seed(10, 'Split', 'Jett', 'attack', '9-13', false, 7, 22, 'Jett, Breach, Omen, Cypher, Raze', 'Reyna, Skye, Viper, Killjoy, Sage', `A Main, ${S}, Mid Mail, A Main, ${S}, B Heaven, A Ramp, ${S}, A Main, ${S}, Mid Mail, A Main`),
  seed(11, 'Breeze', 'Killjoy', 'defense', '13-8', true, 9, 19, 'Killjoy, Sova, Viper, Jett, Skye', 'Reyna, Fade, Harbor, Cypher, Raze', `${S}, A Main, ${S}, ${S}, Mid Pillar, ${S}, B Tunnel, ${S}, ${S}, A Hall, ${S}, ${S}, ${S}`),
  seed(12, 'Lotus', 'Chamber', 'attack', '11-13', false, 11, 21, 'Chamber, Fade, Omen, Killjoy, Raze', 'Jett, Sova, Harbor, Cypher, Sage', `${S}, A Main, C Mound, ${S}, B Link, ${S}, A Tree, ${S}, A Main, ${S}, C Mound, ${S}`),
];

const DAY_MS = 86_400_000;

function demoDate(s: DemoSeed, now: number): string {
  const d = new Date(now - s.daysAgo * DAY_MS);
  d.setHours(s.hour, (s.hour * 7) % 60, 0, 0);
  return d.toISOString();
}

export function buildDemoMatch(s: DemoSeed, texts: DemoTexts | undefined, now: number): MatchRecord {
  const deathTexts = texts?.rounds ?? [];
  let taken = 0;
  const rounds: HistoryRound[] = [];
  const deaths: DeathEntry[] = [];
  s.rounds.forEach((entry, index) => {
    const i = index + 1;
    const died = entry !== '·';
    const round: HistoryRound = {
      round: i, roundNumber: i, won: !died, survived: !died, skipped: false, result: died ? 'loss' : 'win',
      deathLocation: died ? entry : '', enemyCount: died ? `${1 + ((2 * i) % 3)}v${1 + (i % 2)}` : '', yourNote: '',
      feedback: '', aliveEvidence: false,
    };
    if (died) {
      deaths.push({ round: i, location: entry });
      const t = deathTexts[taken++];
      if (t) {
        round.feedback = [t.deathAnalysis, t.enemyPatterns, t.nextRoundPlan].filter((x) => x).join(' | ');
        round.feedbackData = { deathAnalysis: t.deathAnalysis, enemyPatterns: t.enemyPatterns, nextRoundPlan: t.nextRoundPlan, survived: false };
      }
    }
    rounds.push(round);
  });
  const report = { summary: texts?.summary ?? '', mistake: texts?.mistake ?? '', tendencies: texts?.tendencies ?? '', adjustment: texts?.adjustment ?? '', bestRound: texts?.bestRound ?? '', decisionScore: texts?.decisionScore ?? '' };
  return {
    id: s.id, map: s.map, agent: s.agent, side: s.side, score: s.score, won: s.won, wonKnown: true, rounds,
    date: demoDate(s, now), teamComp: s.team, enemyComp: s.enemies, deaths,
    raw_result_json: {
      map: s.map, agent: s.agent, side: s.side, score: s.score, won: s.won, teamComp: s.team, enemyComp: s.enemies, ...report,
      rounds: rounds.map((r) => ({
        roundNumber: r.roundNumber, result: r.result, survived: r.survived, skipped: false, deathLocation: r.deathLocation,
        ...(r.feedbackData ? { feedback: { deathAnalysis: r.feedbackData.deathAnalysis, enemyPatterns: r.feedbackData.enemyPatterns, nextRoundPlan: r.feedbackData.nextRoundPlan } } : {}),
      })),
    },
    summary: report.summary, weakness: report.mistake, strength: report.tendencies, focus: report.adjustment,
  };
}

/** The twelve sample matches, texts loaded on first use. */
export async function loadDemoMatches(now: number): Promise<MatchRecord[]> {
  const { DEMO_GENERATED } = await import('./demo-texts');
  return DEMO_SEEDS.map((s) => buildDemoMatch(s, DEMO_GENERATED[s.id], now));
}
