import { describe, expect, it } from 'vitest';
import { loadDemoMatches } from './demo-matches';
import { mapAnalysisRow } from './match-history';
import type { MatchRecord } from './match-history';
import { breakdown, decisionTrend, greetingName, insight, problemArea, winRate, winRateTrend } from './progress-stats';
import { UI_TEXTS } from './ui-texts';

let seq = 0;
function match(raw: Record<string, unknown>): MatchRecord {
  seq += 1;
  return mapAnalysisRow({ id: `m${seq}`, created_at: `2026-02-${String(28 - (seq % 27)).padStart(2, '0')}T20:00:00Z`, raw_result_json: raw });
}
const results = (letters: string) => letters.split(' ').map((l) => match({ won: l === 'W' ? true : l === 'L' ? false : null, map: 'Bind' }));

describe('the win-rate trend', () => {
  it.each([
    // Newest first: recent 60 %, previous 20 %.
    { name: 'W W L W L W L L L L', list: 'W W L W L W L L L L', arrow: 'up', trend: 'improving' },
    { name: 'reversed', list: 'L L L L W L W L W W', arrow: 'down', trend: 'declining' },
    { name: 'four results: previous equals recent', list: 'W W L W', arrow: 'same', trend: 'stable' },
    // Unknown results are left out before the split into recent and previous.
    { name: 'unknown results skipped', list: 'W ? W L W L ? W L L L L', arrow: 'up', trend: 'improving' },
  ])('$name', ({ list, arrow, trend }) => {
    const matches = results(list);
    expect(winRateTrend(matches)).toBe(arrow);
    expect(insight('en', matches).trend).toBe(trend);
  });

  it('adds the improving text to the insight in both languages', () => {
    const matches = results('W W L W L W L L L L');
    expect(insight('en', matches).text).toContain(UI_TEXTS.en.performanceUp);
    expect(insight('tr', matches).text).toContain(UI_TEXTS.tr.performanceUp);
  });

  it('a match without any result is no result, not a loss', () => {
    const none = match({ rounds: [{ survived: true }] });
    expect(winRate([none, ...results('W')])).toEqual({ wins: 1, known: 1, rate: 100 });
    expect(winRate([])).toEqual({ wins: 0, known: 0, rate: 0 });
  });
});

describe('the insight text', () => {
  const deaths = (places: string[]) => places.map((p) => ({ survived: false, deathLocation: p }));
  const matches = () => [
    match({ won: false, map: 'Split', rounds: deaths(['A Main', 'A Main', 'Mid']) }),
    match({ won: false, map: 'Split', rounds: deaths(['A Main']) }),
    match({ won: true, map: 'Bind', rounds: deaths(['Unknown', '']) }),
  ];

  it.each([
    { lang: 'en' as const, text: 'A Main area: 3 deaths (60%) — this is your weakest spot. Split win rate 0% — I recommend a strategy change on this map.' },
    { lang: 'tr' as const, text: "A Main'de 3 kez öldün (%60) — bu bölge en zayıf noktanın. Split'te winrate %0 — bu haritada strateji değişikliği öneriyorum." },
  ])('$lang', ({ lang, text }) => {
    const got = insight(lang, matches());
    expect(got.text).toBe(text);
    expect(got.topPlace).toEqual({ place: 'A Main', count: 3 });
  });

  it('with fewer than two matches it is empty; without findings the few-more text', () => {
    expect(insight('en', results('W')).text).toBe('');
    expect(insight('en', [match({ won: true, map: 'Bind' }), match({ won: true, map: 'Lotus' })]).text).toBe(UI_TEXTS.en.fewMoreMatches);
  });
});

describe('the problem area', () => {
  it('the sample matches: A Main leads, but 18 of 64 deaths is no majority and the isolated deaths decide', async () => {
    const demo = await loadDemoMatches(Date.parse('2026-03-01T12:00:00Z'));
    expect(problemArea('tr', demo)).toMatchObject({ location: 'A Main', severity: 'high', what: '20 kez 3+ düşmana karşı izole öldün', frequency: 20 });
    expect(problemArea('en', demo)).toMatchObject({ location: 'A Main', severity: 'high', what: 'Died isolated against 3+ enemies 20 times', frequency: 20 });
  });

  it.each([
    { name: 'five of seven deaths at one place', rounds: [...Array(5).fill({ survived: false, deathLocation: 'B Long' }), { survived: false, deathLocation: 'Mid' }, { survived: false }], severity: 'critical', tr: "B Long'da 5 kez aynı açıdan öldün", en: 'Died 5 times from the same angle at B Long' },
    { name: 'isolated deaths', rounds: Array(3).fill({ survived: false, deathLocation: 'Mid', enemyCount: '3v1' }), severity: 'high', tr: '3 kez 3+ düşmana karşı izole öldün', en: 'Died isolated against 3+ enemies 3 times' },
    { name: 'three deaths at one place', rounds: Array(3).fill({ survived: false, deathLocation: 'Mid' }), severity: 'high', tr: "Mid'de 3 kez öldün", en: 'Died 3 times at Mid' },
    { name: 'low survival without a place', rounds: [{ survived: false, deathLocation: 'Mid' }, { survived: false }, { survived: false }, { survived: true }], severity: 'high', tr: 'Hayatta kalma oranın %25 — çok düşük', en: 'Your survival rate is 25% — far too low' },
    { name: 'skipped rounds do not count', rounds: [{ survived: true }, { skipped: true, survived: false, deathLocation: 'Mid' }], severity: null, tr: null, en: null },
  ])('$name', ({ rounds, severity, tr, en }) => {
    for (const [lang, what] of [['tr', tr], ['en', en]] as const) {
      const p = problemArea(lang, [match({ rounds }), match({})]);
      expect(p?.severity ?? null).toBe(severity);
      expect(p?.what ?? null).toBe(what);
      // No English sentence carries a Turkish text and no placeholder is left.
      if (p) expect(`${p.what} ${p.why} ${p.consequence}`).not.toMatch(lang === 'en' ? /[ğüşıöçĞÜŞİÖÇ{}]/ : /[{}]/);
    }
  });
});

describe('decision scores in the trend and the breakdowns', () => {
  it('plots 7 from a text, 8.5 from "8,5", and leaves out values outside 0 to 10', () => {
    const list = [
      match({ decisionScore: '7 ve 10 — iyi', map: 'Bind', won: true }),
      match({ decisionScore: '8,5', map: 'Bind', won: false }),
      match({ decisionScore: 150, map: 'Bind' }),
      match({ decisionScore: 55, map: 'Lotus' }),
    ];
    expect(decisionTrend(list).map((p) => p.score)).toEqual([8.5, 7]);
    const maps = breakdown(list, (m) => m.map);
    expect(maps.map((r) => [r.name, r.total, r.known, r.wins, r.scoreSum, r.scoreCount])).toEqual([
      ['Bind', 3, 2, 1, 15.5, 2],
      ['Lotus', 1, 0, 0, 0, 0],
    ]);
  });
});

describe('the greeting name', () => {
  it.each([
    [{ profile: { first_name: 'dENIZ' } }, 'Deniz'],
    [{ user: { user_metadata: { first_name: 'ada' } } }, 'Ada'],
    [{ user: { user_metadata: { display_name: 'kaan the great' } } }, 'Kaan'],
    [{ profile: { username: 'ace42' } }, 'Ace'],
    [{ profile: { username: '123' }, user: { email: 'Player@example.com' } }, 'Player'],
    [{}, 'User'],
  ])('%j is %s', (source, name) => {
    expect(greetingName(source)).toBe(name);
  });
});
