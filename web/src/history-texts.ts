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
} satisfies Record<string, Pair>;

export type HistoryTextKey = keyof typeof HISTORY_TEXTS;

export function historyText(lang: Lang, key: HistoryTextKey): string {
  return HISTORY_TEXTS[key][lang];
}
