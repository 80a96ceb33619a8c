import { describe, expect, it } from 'vitest';
import { buildDemoMatch, DEMO_SEEDS, loadDemoMatches } from './demo-matches';
import {
  enemyItems,
  mapAnalysisRow,
  matchRoundCounts,
  parseDecisionScore,
  reportAskContext,
  reportContext,
  roundAskContext,
  roundCounts,
  roundOutcome,
} from './match-history';
import type { HistoryRound } from './match-history';

const row = (raw: unknown, extra: Record<string, unknown> = {}) => ({ id: 'a1', created_at: '2026-03-01T10:00:00Z', raw_result_json: raw, ...extra });

describe('the result of a match', () => {
  const won = (n: number) => Array.from({ length: n }, () => ({ won: true }));
  const lost = (n: number) => Array.from({ length: n }, () => ({ result: 'loss' }));
  it.each([
    { name: 'stored true', raw: { won: true, rounds: lost(3) }, won: true, known: true },
    { name: 'stored false', raw: { won: false }, won: false, known: true },
    { name: 'stored null', raw: { won: null, rounds: won(5) }, won: null, known: false },
    { name: 'absent, rounds decide a win', raw: { rounds: [...won(7), ...lost(5)] }, won: true, known: true },
    { name: 'absent, rounds decide a loss', raw: { rounds: [...won(2), ...lost(5)] }, won: false, known: true },
    // Without any result the match is "no result", not a loss.
    { name: 'absent without round results', raw: { rounds: [{ survived: true }] }, won: null, known: false },
    { name: 'no stored object at all', raw: 'garbage', won: null, known: false },
  ])('$name', ({ raw, won: expected, known }) => {
    const m = mapAnalysisRow(row(raw));
    expect(m.won).toBe(expected);
    expect(m.wonKnown).toBe(known);
  });

  it('a missing score is rounds won, a dash and rounds lost', () => {
    const rounds = [...won(7), ...lost(5), { survived: true }];
    expect(mapAnalysisRow(row({ rounds })).score).toBe('7-5');
    expect(mapAnalysisRow(row({ rounds, score: '13-11' })).score).toBe('13-11');
    // Neither a stored score nor a round result: the score is unknown, not 0-0.
    expect(mapAnalysisRow(row({ rounds: [{ survived: true }] })).score).toBe('');
    expect(mapAnalysisRow(row({})).score).toBe('');
  });
});

describe('the rounds of a row', () => {
  const m = mapAnalysisRow(
    row({
      rounds: [
        { roundNumber: 4, won: false, survived: false, deathLocation: 'A Main', feedback: { mainMistake: 'peeked alone', enemyHabit: ['  rush B ', '', 'lurk'], microPlan: 'hold' } },
        { died: false, result: 'win', feedback: 'clean round', score: '5-0' },
        { deathLocation: 'Mid', died: true, deathEvidence: 'suspect', aliveEvidence: 'yes' },
        { skipped: true, survived: false, deathLocation: 'B Site' },
        { round: 0, roundNumber: 0, deathAnalysis: 'flat death text' },
      ],
    }),
  );

  it('takes the analysis from a feedback object, else from the round itself', () => {
    expect(m.rounds[0].feedbackData).toEqual({ deathAnalysis: 'peeked alone', enemyPatterns: ['  rush B ', '', 'lurk'], nextRoundPlan: 'hold', survived: false });
    expect(m.rounds[0].feedback).toBe('peeked alone |   rush B  /  / lurk | hold');
    expect(m.rounds[4].feedbackData?.deathAnalysis).toBe('flat death text');
  });

  it('keeps a feedback text as the one-line analysis without parts', () => {
    expect(m.rounds[1].feedback).toBe('clean round');
    expect(m.rounds[1].feedbackData).toBeUndefined();
    expect(m.rounds[1]).toMatchObject({ won: true, survived: true, score: '5-0' });
  });

  it('numbers rounds by position when they carry no number', () => {
    expect(m.rounds.map((r) => r.round)).toEqual([4, 2, 3, 4, 5]);
  });

  it('lists deaths at a known place that were not skipped, each by its own round', () => {
    // The second death carries no number: it is the third stored round, so
    // R3 as the round strip calls it, never R2 for being the second death.
    expect(m.deaths).toEqual([
      { round: 4, location: 'A Main' },
      { round: 3, location: 'Mid' },
    ]);
    const numbered = mapAnalysisRow(row({ rounds: [{ round: 1, survived: true }, { round: 2, survived: false, deathLocation: 'B Link' }, { round: 5, died: true, deathLocation: 'A Main' }] }));
    expect(numbered.deaths).toEqual([
      { round: 2, location: 'B Link' },
      { round: 5, location: 'A Main' },
    ]);
  });

  it('reads evidence only from exact values', () => {
    expect(m.rounds[2].aliveEvidence).toBe(false);
    expect(m.rounds[2].deathEvidence).toBe('suspect');
    expect(roundOutcome(m.rounds[2])).toBe('possible_death');
  });
});

describe('round counters', () => {
  it('counts survived flags, else the deaths list', () => {
    const flagged = mapAnalysisRow(row({ rounds: [{ survived: true }, { survived: false }, { survived: true, skipped: true }] }));
    const unflagged = mapAnalysisRow(row({ rounds: [{ deathLocation: 'A Main' }, { deathLocation: 'Mid' }, {}] }));
    expect(matchRoundCounts(flagged)).toEqual({ survived: 1, deaths: 1, survivalKnown: true });
    expect(matchRoundCounts(unflagged)).toEqual({ survived: 0, deaths: 2, survivalKnown: false });
    expect(roundCounts([flagged, unflagged])).toEqual({ survived: 1, died: 3, known: 4, survivalRate: 25, deathsPerRound: 0.75 });
    expect(roundCounts([])).toEqual({ survived: 0, died: 0, known: 0, survivalRate: 0, deathsPerRound: null });
  });

  it.each([
    [{ survived: true, aliveEvidence: true }, 'survived'],
    [{ survived: true, aliveEvidence: false }, 'no_death_signal'],
    [{ survived: false, aliveEvidence: false, deathEvidence: 'suspect' }, 'possible_death'],
    [{ survived: false, aliveEvidence: false }, 'died_no_analysis'],
    [{ aliveEvidence: true }, 'unknown'],
  ] as [Partial<HistoryRound>, string][])('%j is %s', (r, outcome) => {
    expect(roundOutcome({ round: 1, feedback: '', ...r } as HistoryRound)).toBe(outcome);
  });
});

describe('decision scores', () => {
  it.each([
    [7, 7],
    ['7 ve 10 — iyi kararlar', 7],
    ['8,5', 8.5],
    ['score 9.25/10', 9.25],
    [0, 0],
    [10, 10],
    // Outside the stored scale: left out, never drawn at a cap.
    [150, null],
    [55, null],
    ['55', null],
    [-1, null],
    ['none', null],
    [null, null],
    [true, null],
  ])('%j gives %j', (value, expected) => {
    expect(parseDecisionScore(value)).toBe(expected);
  });
});

describe('the decision score in a coach question', () => {
  const setup = { map: 'Bind', agent: 'Jett', side: 'attack', mode: 'Competitive', score: '13 - 9' };
  // The question context takes the service's 0–100 range; the charts keep the stored 0–10 scale.
  it.each([
    ['62/100', 62],
    [55, 55],
    ['7 ve 10', 7],
    [100, 100],
    [150, undefined],
    ['none', undefined],
  ])('%j gives %j', (value, expected) => {
    expect(reportContext(setup, { summary: 's', decisionScore: value }).decisionScore).toBe(expected);
  });
});

describe('enemy items and ask contexts', () => {
  it('splits texts at line breaks and " | "', () => {
    expect(enemyItems('a | b\n c \n\n')).toEqual(['a', 'b', 'c']);
    expect(enemyItems([' x ', '', 'y'])).toEqual(['x', 'y']);
    expect(enemyItems(undefined)).toEqual([]);
  });

  it('clamps fields and leaves out a round number outside 1 to 99', () => {
    const m = mapAnalysisRow(row({ map: 'ascent', agent: 'jett', score: '13-9', decisionScore: '8,5 ok', mistake: ' m '.repeat(400), rounds: [{ round: 120, deathAnalysis: 'd'.repeat(700) }] }));
    const round = roundAskContext(m, m.rounds[0]);
    expect(round.roundNumber).toBeUndefined();
    expect((round.deathAnalysis as string).length).toBe(600);
    expect(round.score).toBe('13-9');
    const report = reportAskContext(m);
    expect(report).toMatchObject({ kind: 'report', map: 'Ascent', agent: 'Jett', decisionScore: 8.5 });
    expect((report.mistake as string).length).toBe(600);
    expect(report.summary).toBeUndefined();
  });
});

describe('demo matches', () => {
  it('builds twelve matches whose deaths carry their texts in order', async () => {
    const list = await loadDemoMatches(Date.parse('2026-03-10T12:00:00Z'));
    expect(list.map((m) => m.id)).toEqual(DEMO_SEEDS.map((s) => s.id));
    const first = list[0];
    expect(first.deaths).toEqual([
      { round: 2, location: 'A Main' },
      { round: 5, location: 'Mid Courtyard' },
      { round: 7, location: 'A Main' },
      { round: 11, location: 'Market' },
    ]);
    expect(first.rounds[1]).toMatchObject({ won: false, survived: false, result: 'loss', enemyCount: '2v1' });
    expect(first.rounds[1].feedbackData?.deathAnalysis).toContain('A Main');
    // Each stored round mirrors its record, so a row of the same shape maps back the same deaths.
    expect(mapAnalysisRow({ id: first.id, raw_result_json: first.raw_result_json }).deaths).toEqual(first.deaths);
  });

  it('without texts the deaths have no analysis', () => {
    const m = buildDemoMatch(DEMO_SEEDS[1], undefined, 0);
    expect(m.rounds.every((r) => r.feedbackData === undefined)).toBe(true);
    expect(m.wonKnown).toBe(true);
  });
});
