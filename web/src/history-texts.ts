// Texts of the match history, the match detail and the progress views, as
// Turkish and English pairs (shared keys stay in ui-texts.ts).
import type { Lang } from './lang';

type Pair = Readonly<Record<Lang, string>>;

export const HISTORY_TEXTS = {
  historyLoadFailed: { tr: 'Geçmiş yüklenemedi', en: "Couldn't load history" },
  historyLoadFailedToast: { tr: 'Maçların silinmedi — bağlantı sorunu olabilir. Tekrar dene.', en: 'Your matches are safe — likely a connection issue. Please retry.' },
  historySafe: { tr: 'Maçların silinmedi — bağlantı ya da sunucu kaynaklı geçici bir sorun.', en: 'Your matches are safe — a temporary connection or server issue.' },
  retry: { tr: 'Tekrar Dene', en: 'Retry' },
  historyEyebrow: { tr: 'Maç Geçmişi', en: 'Match History' },
  historyLine: { tr: 'Oynadığın her maçın analizi burada birikir.', en: 'Every match you play collects its analysis here.' },
  firstMatch: { tr: "İlk maçını ORVEK'ya izlet — analizler burada birikecek.", en: 'Track your first match — analyses will collect here.' },
  trackMatch: { tr: 'Maçı İzlet', en: 'Track a Match' },
  attack: { tr: 'Saldırı', en: 'Attack' },
  defense: { tr: 'Savunma', en: 'Defense' },
  deathsWord: { tr: 'ölüm', en: 'deaths' },
  draw: { tr: 'Berabere', en: 'Draw' },
  noResult: { tr: 'Sonuç yok', en: 'No result' },
  winRate: { tr: 'Kazanma Oranı', en: 'Win Rate' },
  winsWord: { tr: 'galibiyet', en: 'wins' },
  lossesWord: { tr: 'yenilgi', en: 'losses' },
  last5: { tr: 'Son 5 Maç', en: 'Last 5 Matches' },
  oldest: { tr: 'En eski', en: 'Oldest' },
  newest: { tr: 'En yeni', en: 'Newest' },
  winTip: { tr: 'Galibiyet', en: 'Win' },
  lossTip: { tr: 'Yenilgi', en: 'Loss' },
  mostPlayed: { tr: 'En Çok Oynanan', en: 'Most Played' },
  gamesWord: { tr: 'maç', en: 'games' },
  bestAgent: { tr: 'En İyi Ajan', en: 'Best Agent' },
  aiReport: { tr: 'AI RAPOR', en: 'AI REPORT' },
  unknownMap: { tr: 'Bilinmeyen Harita', en: 'Unknown Map' },
  roundWin: { tr: 'GALİBİYET', en: 'WIN' },
  roundLoss: { tr: 'YENİLGİ', en: 'LOSS' },
  roundUnknown: { tr: 'BİLİNMİYOR', en: 'UNKNOWN' },
  deathCause: { tr: 'ÖLÜM NEDENİ', en: 'DEATH CAUSE' },
  enemyRead: { tr: 'DÜŞMAN ANALİZİ', en: 'ENEMY READ' },
  nextRound: { tr: 'SONRAKİ ROUND', en: 'NEXT ROUND' },
  survivedClean: { tr: 'Hayatta kaldın — temiz round, düzeltilecek hata yok.', en: 'Survived — clean round, nothing to fix.' },
  sampleBar: { tr: 'ÖRNEK VERİ — tasarım önizlemesi (gerçek maç/AI analizi değil)', en: 'SAMPLE DATA — design preview (not real matches / AI analysis)' },
  commandCenter: { tr: 'Komuta Merkezi', en: 'Command Center' },
  heroLine: { tr: "Sen oyna — ORVEK her round'u ve maçı otomatik izleyip koçluk yapsın.", en: 'You play — ORVEK watches every round and match and coaches you automatically.' },
  agentAlt: { tr: 'Ajan', en: 'Agent' },
  totalMatches: { tr: 'Toplam Maç', en: 'Total Matches' },
  analyzed: { tr: 'Analiz edildi', en: 'Analyzed' },
  deathsPerRound: { tr: 'Ölüm / Round', en: 'Deaths / Round' },
  roundsWithDeath: { tr: "round'da öldün", en: 'rounds with a death' },
  survival: { tr: 'Hayatta Kalma', en: 'Survival' },
  roundsWord: { tr: 'round', en: 'rounds' },
  matchesWord: { tr: 'Maç', en: 'Matches' },
  aiInsight: { tr: 'AI İçgörü', en: 'AI Insight' },
  highConf: { tr: 'Yüksek Güven', en: 'High Conf' },
  medConf: { tr: 'Orta Güven', en: 'Med Conf' },
  lowConf: { tr: 'Düşük Güven', en: 'Low Conf' },
  diedTimes: { tr: 'kez öldün', en: 'deaths' },
  detailedAnalysis: { tr: 'Detaylı Analiz', en: 'Detailed Analysis' },
  progressEyebrow: { tr: 'Koçun Gözünden', en: "Through Your Coach's Eyes" },
  progressLine: { tr: 'Koçun sende gördüğü gelişim — maç raporlarından, olduğu gibi.', en: 'What your coach sees improving — straight from your match reports.' },
  fewTitle: { tr: 'Gelişim grafiğin için birkaç maç yeter', en: 'A few matches is all your progress graph needs' },
  fewBody: {
    tr: 'Koç, gelişimini maç raporlarından okur. En az 2 analizli maç birikince karar puanı trendin, harita ve ajan kırılımın burada belirir.',
    en: 'Your coach reads progress from match reports. Once you have at least 2 analyzed matches, your decision-score trend and map/agent breakdowns appear here.',
  },
  scoreTrend: { tr: 'Karar Puanı Trendi', en: 'Decision Score Trend' },
  noScores: { tr: 'Raporlarında henüz karar puanı yok — yeni maç raporları karar puanıyla gelir.', en: 'No decision scores in your reports yet — new match reports include one.' },
  mapBreakdown: { tr: 'Harita Kırılımı', en: 'Map Breakdown' },
  agentBreakdown: { tr: 'Ajan Kırılımı', en: 'Agent Breakdown' },
  noMapInfo: { tr: 'Harita bilgisi olan maç yok.', en: 'No matches with map info yet.' },
  noAgentInfo: { tr: 'Ajan bilgisi olan maç yok.', en: 'No matches with agent info yet.' },
  findings: { tr: 'Koçun Son Tespitleri', en: "Coach's Latest Findings" },
  noFindings: { tr: 'Raporlu maç birikince koçun ana hata tespitleri burada listelenir.', en: "Once reported matches accumulate, your coach's main-mistake findings are listed here." },
} satisfies Record<string, Pair>;

export type HistoryTextKey = keyof typeof HISTORY_TEXTS;

export function historyText(lang: Lang, key: HistoryTextKey): string {
  return HISTORY_TEXTS[key][lang];
}
