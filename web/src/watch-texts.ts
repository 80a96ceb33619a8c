// Texts of the watch view's notices, layouts and the coach-card guide, as
// Turkish and English pairs (the shared key table is ui-texts.ts).
import type { Lang } from './lang';

type Pair = Readonly<Record<Lang, string>>;

export const WATCH_TEXTS = {
  startBlockedTitle: { tr: 'Önceki İzleme Kapanıyor', en: 'Previous Watch Is Closing' },
  startBlocked: {
    tr: "Maç raporu hazırlanıp izleme kapanıyor. Birkaç saniye sonra tekrar Maçı İzle'ye bas.",
    en: 'The match report is being prepared and watching is closing. Press Watch Match again in a few seconds.',
  },
  authRequiredTitle: { tr: 'Oturum gerekli', en: 'Sign-in required' },
  authRequired: {
    tr: "Oturumun süresi dolmuş — çıkış yapıp tekrar giriş yap, sonra Maçı İzle'ye bas.",
    en: 'Your session has expired — log out and back in, then press Watch Match.',
  },
  startFailedTitle: { tr: 'İzleme başlatılamadı', en: "Couldn't start watching" },
  stopFailedTitle: { tr: 'İzleme durdurulamadı', en: "Couldn't stop watching" },
  commandFailed: { tr: "Tekrar dene; sürerse ORVEK'i yeniden başlat.", en: 'Try again; if it persists, restart ORVEK.' },
  details: { tr: 'Ayrıntı', en: 'Details' },
  staleStopTitle: { tr: 'İzleme Sürüyor', en: 'Still Watching' },
  staleStop: {
    tr: 'İzleme az önce başladı. Durdurmak istiyorsan bir saniye sonra tekrar bas.',
    en: 'Watching just started. To stop it, press Stop again in a second.',
  },

  generatingTitle: { tr: 'Rapor Oluşturuluyor', en: 'Generating Report' },
  generatingInProgress: { tr: 'Maç raporu hazırlanıyor — bu 1-2 dakika sürebilir.', en: 'The match report is being prepared — this can take 1-2 minutes.' },
  stoppingTitle: { tr: 'İzleme Durduruluyor', en: 'Stopping' },
  stopping: {
    tr: 'Durdur işleniyor — bu maçın raporu varsa hazır olunca burada görünecek.',
    en: 'Stop is in progress — if this match has a report, it will appear here when ready.',
  },
  forcedReport: {
    tr: 'Maç sonlandırıldı — rapor hazırlanıyor, hazır olunca burada görünecek.',
    en: 'Match ended — the report is being prepared and will appear here when ready.',
  },
  noReportDataTitle: { tr: 'Rapor verisi yok', en: 'No report data' },
  noReportData: { tr: 'Maç sonlandırıldı ama analiz edilecek round verisi toplanmadı.', en: 'Match ended, but no round data was collected to analyze.' },
  reportPendingTitle: { tr: 'Rapor Zaten Yolda', en: 'Report Already In Progress' },
  reportPending: {
    tr: 'Maç raporu zaten oluşturuluyor — hazır olunca burada görünecek.',
    en: 'The match report is already being generated — it will appear here when ready.',
  },
  reportReadyTitle: { tr: 'Rapor Hazır', en: 'Report Ready' },
  reportReady: { tr: 'Maç raporu zaten oluşturuldu — aşağıda gösteriliyor.', en: 'The match report is already generated — shown below.' },
  reportSavedTitle: { tr: 'Rapor Kaydedildi', en: 'Report Saved' },
  reportSaved: {
    tr: 'Bu maçın raporu zaten kaydedildi — Geçmiş sekmesinde bulabilirsin.',
    en: "This match's report was already saved — you can find it in the History tab.",
  },
  reportFailedTitle: { tr: 'Rapor Gönderilemedi', en: 'Report Failed' },
  reportFailed: {
    tr: 'Bu maçın rapor gönderimi başarısız olmuştu — ayrıntı için hata bildirimine bak.',
    en: "Sending this match's report had failed — see the error notification for details.",
  },
  reportSkippedTitle: { tr: 'Bu Modda Rapor Yok', en: 'No Report For This Mode' },
  reportSkipped: { tr: 'Bu oyun modunda round bazlı maç raporu oluşturulmuyor.', en: "Round-based match reports aren't generated for this game mode." },
  watchStoppedTitle: { tr: 'İzleme Durdu', en: 'Watching Stopped' },
  noMatchRoundsTitle: { tr: 'Rapor Oluşturulamadı', en: 'Report Not Available' },
  watchFirstTitle: { tr: 'Önce Bir Maç İzlemelisin', en: 'Watch a Match First' },
  watchFirst: {
    tr: "Rapor, izlenen maçın round'larından oluşur — önce bir maç izle.",
    en: "The report is built from a watched match's rounds — watch a match first.",
  },

  matchReportReadyTitle: { tr: 'Maç Raporu Hazır', en: 'Match Report Ready' },
  matchReportShown: { tr: 'Tüm round özeti aşağıda gösteriliyor.', en: 'Full match summary shown below.' },
  matchReportElsewhere: { tr: "Önceki maçının raporu hazır — Geçmiş'te görebilirsin.", en: "Your previous match's report is ready — you can find it in History." },
  matchReportUnsaved: {
    tr: 'Önceki maçının raporu geldi ama kaydedilmedi; yeni izleme sürdüğü için burada gösterilmiyor.',
    en: "Your previous match's report arrived but wasn't saved; it isn't shown here because a new watch is running.",
  },
  persistFailedTitle: { tr: 'Maç kaydedilemedi', en: "Match couldn't be saved" },
  matchId: { tr: ' Maç ID: ', en: ' Match ID: ' },
  persistFailed: { tr: 'Sunucu kaydı başarısız ({code}). Maç ID: {id}', en: 'Server save failed ({code}). Match ID: {id}' },

  coachReady: { tr: 'AI Koç Hazır', en: 'AI Coach Ready' },
  startHeading: { tr: '3 Adımda Başla', en: 'Start in 3 Steps' },
  step1Title: { tr: "ORVEK'i Başlat", en: 'Launch ORVEK' },
  step1Body: { tr: 'AI arka planda hazırlanır.', en: 'AI initializes in the background.' },
  step2Title: { tr: "Valorant'ı Aç", en: 'Launch Valorant' },
  step2Body: { tr: 'Hangi mod olursa, sadece maça gir.', en: 'Any mode — just queue up.' },
  step3Title: { tr: 'AI Analiz Eder', en: 'AI Analyzes' },
  step3Body: { tr: "Öldüğün round'un sonunda koç kartı, maç sonunda rapor.", en: 'Coach card after each round you die in, report per match.' },
  autoDetected: { tr: 'AI Otomatik Algılar', en: 'Auto-detected by AI' },
  howToSee: { tr: 'Koç Kartını Nasıl Görürsün', en: 'How to See the Coach Card' },
  exclusiveFix: {
    tr: "🖥️ Valorant 'exclusive' modunda — TEK TIKLA 'Pencereli Tam Ekran'a geçir (oyun kapalıyken)",
    en: '🖥️ Valorant is in exclusive Fullscreen — ONE-CLICK switch to Windowed Fullscreen (game closed)',
  },
  watchStoppedMessage: {
    tr: "İzleme durdu — {n} round'un raporunu almak için 'Durdur'a bas.",
    en: "Watching stopped — press 'Stop' to get the report for the {n} {rounds}.",
  },
  noMatchRounds: {
    tr: '{n} round toplandı ama bu maç için rapor oluşturulamıyor: izlenen maç artık görünmüyor ya da rapor için en az 3 round gerekiyor.',
    en: '{n} {roundsWere} collected, but no report can be built for this match: the watched match is no longer visible, or a report needs at least 3 rounds.',
  },

  borderlessTitle: { tr: 'Pencereli Tam Ekran', en: 'Windowed Fullscreen' },
  borderlessSub: { tr: 'Kart otomatik çıkar — sıfır ayar', en: 'Card shows automatically — zero setup' },
  recommended: { tr: 'Önerilen', en: 'Recommended' },
  borderlessIntro: {
    tr: 'Öldüğün her round bittiğinde koç kartı sağ üstte kendiliğinden çıkar.',
    en: 'The coach card appears by itself at the top right after each round you die in.',
  },
  borderlessStep1: { tr: 'Oyunda Ayarlar ⚙️ → VİDEO → Genel', en: 'In the game: Settings ⚙️ → VIDEO → General' },
  borderlessStep2: { tr: 'Görüntü Modu → "Pencereli Tam Ekran"', en: 'Display Mode → "Windowed Fullscreen"' },
  borderlessDone: { tr: 'Hepsi bu.', en: "That's all." },
  fullscreenTitle: { tr: 'Tam Ekran', en: 'Fullscreen' },
  fullscreenSub: { tr: "Xbox Game Bar widget'ı ile", en: 'via the Xbox Game Bar widget' },
  fullscreenIntro: {
    tr: "Gerçek Tam Ekran'da Windows hiçbir programın oyunun üstüne çizmesine izin vermez; tek yol Game Bar widget'ıdır.",
    en: 'In true Fullscreen, Windows lets no program draw over the game; the only route is the Game Bar widget.',
  },
  fullscreenStep1: { tr: 'Oyun açıkken Win + G tuşlarına bas.', en: 'Press Win + G with the game open.' },
  fullscreenStep2: { tr: "Widget menüsünü aç ve ORVEK'i seç.", en: 'Open the widget menu and choose ORVEK.' },
  fullscreenStep3: { tr: 'Paneli sabitle (pin) ve bir köşeye sürükle.', en: 'Pin the panel and drag it to a corner.' },
  fullscreenStep4Label: { tr: 'En önemli adım:', en: 'Most important step:' },
  fullscreenStep4: {
    tr: "Ana Çubuk'ta fare simgesiyle tıklama geçirmeyi (click-through) aç — yoksa imleç widget alanında görünür ve tıklamalar görünmez panele gider.",
    en: 'In the Home Bar, turn click-through on with the mouse icon — otherwise the cursor shows over the widget area and clicks go to the invisible panel.',
  },
  fullscreenStep5: { tr: "Game Bar'ı Win + G ile kapat; kart görünür kalır.", en: 'Close Game Bar with Win + G; the card stays visible.' },
  previewTitle: { tr: 'Overlay Önizleme', en: 'Overlay Preview' },
  previewSub: { tr: 'Round-sonu oyun içi koçluk kartını gör', en: 'See the in-game coaching card after a round' },
  previewShow: { tr: 'Göster', en: 'Show' },
  windowedAdvice: {
    tr: "Oyunu Pencereli Tam Ekran'a geçirmek hiçbir kurulum olmadan hemen işe yarar.",
    en: 'Switching the game to Windowed Fullscreen works at once, without any install.',
  },
  oneClickFix: {
    tr: "🖥️ Tek tıkla Pencereli Tam Ekran'a geçir (oyun kapalıyken)",
    en: '🖥️ One-click switch to Windowed Fullscreen (game closed)',
  },
  previewWord1: { tr: 'OVERLAY ', en: 'OVERLAY ' },
  previewWord2: { tr: 'ÖNİZLEME', en: 'PREVIEW' },
  widgetReinstallFailed: {
    tr: 'Widget kurulumu başlatılamadı. Biraz sonra yeniden dene; sürerse ORVEK’i yeniden başlat.',
    en: "The widget installation couldn't be started. Try again in a moment; if it keeps failing, restart ORVEK.",
  },
  close: { tr: 'Kapat', en: 'Close' },

  cardWin: { tr: 'GALİBİYET', en: 'WIN' },
  cardLoss: { tr: 'YENİLGİ', en: 'LOSS' },
  cardDeath: { tr: 'ÖLÜM NEDENİ', en: 'DEATH CAUSE' },
  cardEnemy: { tr: 'DÜŞMAN ÖRÜNTÜSÜ', en: 'ENEMY PATTERN' },
  cardPlan: { tr: 'SONRAKİ ROUND', en: 'NEXT ROUND' },
  sampleDeath: {
    tr: "A Main'de 3. kez aynı açıdan öldün — pozisyonun okundu. Jett orada Operatör'le seni bekliyordu.",
    en: 'Died on A Main from the same angle for the 3rd time — you got read. Jett was waiting there with the Operator.',
  },
  sampleBullet1: { tr: "A Main'i 2 round üst üste tuttular", en: 'Held A Main 2 rounds straight' },
  sampleBullet2: { tr: "Jett A'da Operatör — sabit açı", en: 'Jett on A with the Operator — static angle' },
  sampleBullet3: { tr: 'Omen ortayı sisleyip B fake atıyor', en: 'Omen smokes mid, fakes B' },
  sampleBullet4: { tr: 'Cypher A kurulumunu değiştirmedi', en: 'Cypher kept the same A setup' },
  samplePlan: {
    tr: "Bu round A Main'de farklı bir off-angle al. Drone'la Operatör açısını bul, flash + trade kurup birlikte gir.",
    en: 'Take a different off-angle on A Main this round. Drone the Operator angle, set up flash + trade, and enter together.',
  },
} as const satisfies Record<string, Pair>;

export type WatchTextKey = keyof typeof WATCH_TEXTS;

export function watchText(lang: Lang, key: WatchTextKey): string {
  return WATCH_TEXTS[key][lang];
}
