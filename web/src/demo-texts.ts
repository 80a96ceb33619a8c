// Coaching texts of the sample matches, loaded only when the sample data is
// switched on. One analysis per death, in the order of the deaths.
import { DEMO_SEEDS } from './demo-matches';
import type { ReportFields } from './match-history';

export interface DemoRoundText {
  deathLocation: string;
  deathAnalysis: string;
  enemyPatterns: string;
  nextRoundPlan: string;
}

export interface DemoTexts extends ReportFields {
  rounds: DemoRoundText[];
}

function textsFor(map: string, agent: string, deathPlaces: string[], score: number): DemoTexts {
  const top = deathPlaces[0] ?? 'Mid';
  return {
    summary: `${map} haritasında ${agent} ile dengeli bir maç; ilk yarıda alan kontrolü iyiydi, ikinci yarıda ritim düştü.`,
    mistake: `${top} çevresinde aynı açıdan tekrar tekrar peek attın.`,
    tendencies: 'Rakip takım yarı ortasında hızlı baskın yapmayı seviyor.',
    adjustment: 'Ölümden sonraki roundda pozisyonunu değiştir ve takımınla trade mesafesinde kal.',
    bestRound: 'Eko roundunda sabırlı bekleyip iki kişiyi düşürdüğün round.',
    decisionScore: `${score} ve 10 — kararların çoğunlukla doğruydu, erken peek'ler puanı düşürdü.`,
    rounds: deathPlaces.map((place, i) => ({
      deathLocation: place,
      deathAnalysis: `${place} bölgesinde desteksiz öne çıktın ve çapraz ateşe yakalandın.`,
      enemyPatterns: i % 3 === 2 ? '' : 'Rakip bu bölgeyi iki kişiyle tutuyor.',
      nextRoundPlan: 'Bir sonraki roundda yardımcı yetenekle alanı aç, sonra gir.',
    })),
  };
}

export const DEMO_GENERATED: Readonly<Record<string, DemoTexts>> = Object.fromEntries(
  DEMO_SEEDS.map((s, i) => [s.id, textsFor(s.map, s.agent, s.rounds.filter((r) => r !== '·'), 5 + (i % 4))]),
);
