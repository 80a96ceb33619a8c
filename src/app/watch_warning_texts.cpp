/*
 * Supplies the words for watch warnings and the diagnostic line on a frame's shape. A warning code
 * is compared with the rows of one constant table, and the Turkish or English half of the matching
 * row is handed back. The notice for a failed recognition engine starts from the same kind of row
 * and may then have its message replaced for a Turkish game client. The table and the replacements
 * are constants made of string literals, so the returned views stay valid for the whole run and
 * concurrent calls need no lock.
 */
#include "app/watch_warning_texts.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/text_util.h"

namespace orvek::app {

namespace {

// One row: the code callers pass, then both language variants. The members are views of literals,
// so copying a row copies no text.
struct WarningTexts {
  std::string_view code;
  WarningText turkish;
  WarningText english;
};

// The recognition engine's notice without a Turkish game client: the same
// instructions as the Turkish variant, pointing at the English (United States)
// language options that the engine is created for first.
constexpr WarningTexts kOcrUnavailable{
    "ocr_unavailable",
    {"Metin okuma (OCR) başlatılamadı",
     "⚠️ Windows metin okuma (OCR) motoru başlatılamadı — ORVEK round ve skoru okuyamaz. Ayarlar → Zaman ve dil → "
     "Dil ve bölge → İngilizce (ABD) → Dil seçenekleri'nden 'Optik karakter tanıma'yı yükle, sonra ORVEK'i yeniden "
     "başlat."},
    {"Text recognition (OCR) unavailable",
     "⚠️ The Windows text recognition (OCR) engine couldn't start — ORVEK can't read rounds or the score. Under "
     "Settings → Time & language → Language & region → English (United States) → Language options, install "
     "'Optical character recognition', then restart ORVEK."},
};

// Full replacements for the message in kOcrUnavailable. They differ from it only in the language
// whose options the player is sent to, so a change to the other wording belongs in both places.
constexpr std::string_view kOcrTurkishClientTr =
    "⚠️ Windows metin okuma (OCR) motoru başlatılamadı — ORVEK round ve skoru okuyamaz. Ayarlar → Zaman ve dil → Dil "
    "ve bölge → Türkçe → Dil seçenekleri'nden 'Optik karakter tanıma'yı yükle, sonra ORVEK'i yeniden başlat.";
constexpr std::string_view kOcrTurkishClientEn =
    "⚠️ The Windows text recognition (OCR) engine couldn't start — ORVEK can't read rounds or the score. Under "
    "Settings → Time & language → Language & region → Turkish → Language options, install 'Optical character "
    "recognition', then restart ORVEK.";

// Codes must be unique, since the search stops at the first match. The row count is written out:
// one row too many fails to compile, but a count set too high leaves blank rows that would match
// an empty code. The last row is the shared kOcrUnavailable, so a lookup by code and
// ocr_engine_failure_text start from the same words.
constexpr std::array<WarningTexts, 10> kWarnings{{
    {"fse_exclusive",
     {"Valorant Tam Ekran modunda",
      "⚠️ Valorant 'Tam Ekran' modunda görünüyor — bu modda koç kartı oyunun üstünde görünmeyebilir. Oyunda Ayarlar "
      "→ VİDEO → Genel → Görüntü Modu → 'Pencereli Tam Ekran' seç ya da oyunu kapatıp ORVEK'teki tek tık düzeltme "
      "düğmesini kullan."},
     {"Valorant is in Fullscreen mode",
      "⚠️ Valorant appears to be in Fullscreen mode — in this mode the coach card may not show over the game. "
      "In-game, set Settings → VIDEO → General → Display Mode → 'Windowed Fullscreen', or close the game and use the "
      "one-click fix in ORVEK."}},
    {"fso_disabled",
     {"Tam ekran iyileştirmeleri kapalı",
      "⚠️ Valorant'ta 'Tam ekran iyileştirmelerini devre dışı bırak' işaretli görünüyor. Bu ayarla bildirim kartı "
      "Tam Ekran'da GÖRÜNMEZ — VALORANT-Win64-Shipping.exe → Özellikler → Uyumluluk'tan işareti kaldırın veya "
      "'Pencereli Tam Ekran' kullanın."},
     {"Fullscreen optimizations disabled",
      "⚠️ 'Disable fullscreen optimizations' appears to be checked for Valorant. With this setting the coach card is "
      "INVISIBLE in Fullscreen — uncheck it under VALORANT-Win64-Shipping.exe → Properties → Compatibility, or use "
      "Windowed Fullscreen."}},
    {"capture_failed",
     {"Ekran yakalanamıyor",
      "⚠️ Ekran yakalanamıyor. Tam ekran (Fullscreen) modunu 'Pencereli Tam Ekran' (Borderless) olarak değiştirmeyi "
      "deneyin."},
     {"Screen capture failed",
      "⚠️ Screen capture failed. Try switching from Fullscreen to Windowed Fullscreen (Borderless)."}},
    {"capture_blocked",
     {"Oyun görüntüsü yakalanamıyor",
      "⚠️ Oyun görüntüsü yakalanamıyor — yeniden bağlanılıyor. Sürerse oyunu 'Pencereli Tam Ekran' yapmayı deneyin."},
     {"Can't capture the game",
      "⚠️ Can't capture the game image — reconnecting. If this continues, try switching the game to Windowed "
      "Fullscreen."}},
    {"black_frame",
     {"Ekran yakalanamıyor",
      "⚠️ Ekran yakalanamıyor. Oyunu yeniden başlatın veya ORVEK'i yönetici olarak çalıştırın."},
     {"Screen capture failed", "⚠️ Screen capture failed. Restart the game or run ORVEK as administrator."}},
    {"wgc_border_notice",
     {"Sarı çerçeve hakkında",
      "ℹ️ Bu Windows sürümü, tam ekran yakalamada Windows'un çizdiği sarı çerçevenin kaldırılmasına izin vermiyor. "
      "Çerçeve analizi etkilemez; çerçevesiz kullanım için Valorant'ı 'Pencereli Tam Ekran' moduna alabilirsin."},
     {"About the yellow border",
      "ℹ️ This Windows version doesn't allow removing the yellow border Windows draws during fullscreen capture. The "
      "border doesn't affect analysis; for no border, switch Valorant to Windowed Fullscreen."}},
    {"dcomp_unavailable",
     {"Oyun içi kart yedek modda",
      "ℹ️ ORVEK'in oyun içi çizim katmanı bu sistemde başlatılamadı; kart yedek modda gösteriliyor. Kart Tam "
      "Ekran'da görünmezse Valorant'ı 'Pencereli Tam Ekran'a al."},
     {"In-game card in fallback mode",
      "ℹ️ ORVEK's in-game drawing layer couldn't start on this system; the card is shown in fallback mode. If the "
      "card doesn't appear in Fullscreen, switch Valorant to Windowed Fullscreen."}},
    {"bridge_unavailable",
     {"Game Bar widget'ı veri alamıyor",
      "⚠️ ORVEK'in yerel veri köprüsü başlatılamadı; 17893 numaralı bağlantı noktası başka bir uygulamada (ör. "
      "kapanmamış ikinci bir ORVEK) olabilir. Game Bar widget'ı bu oturumda kart gösteremez — ORVEK'i tamamen "
      "kapatıp yeniden aç."},
     {"Game Bar widget can't get data",
      "⚠️ ORVEK's local data bridge couldn't start; port 17893 may be held by another app (e.g. a second ORVEK that "
      "didn't close). The Game Bar widget can't show cards this session — fully close ORVEK and reopen it."}},
    {"watch_panic",
     {"İzleme durdu",
      "⚠️ İzleme beklenmedik bir hata yüzünden durdu — izlemeyi yeniden başlatana kadar yeni koç kartı gelmeyecek. "
      "'Durdur'a bas, sonra izlemeyi yeniden başlat."},
     {"Watching stopped",
      "⚠️ Watching stopped because of an unexpected error — no more coach cards will come until you start watching "
      "again. Press 'Stop', then start watching again."}},
    kOcrUnavailable,
}};

// Returns a copy, so a caller can change the message without touching the constant row.
WarningText pick(const WarningTexts& texts, bool english) { return english ? texts.english : texts.turkish; }

// A missing locale counts as not Turkish. " TR_tr " becomes "tr_tr" and counts; "tr-TR" and a bare
// "tr" do not, because the underscore is part of the test.
bool is_turkish_client(std::optional<std::string_view> client_locale) {
  if (!client_locale) return false;
  const std::string locale = ascii_lower(trim(*client_locale));
  return locale.size() > 2 && locale.starts_with("tr_");
}

// Largest distance from a named ratio that still counts as that shape. The targets 1.333, 1.6 and
// 1.778 lie more than 0.17 apart, so their bands cannot overlap and the order of the three tests
// does not matter. 1366x768 gives 1.7786 and still passes as 16:9.
constexpr double kProfileTolerance = 0.03;

// aspect_warning_text compares the label "W16x9" as text, so that label must change in both places
// or in neither.
std::string_view frame_profile(std::uint32_t width, std::uint32_t height) {
  // Without this check a zero height would divide to infinity and be labelled "U21x9".
  if (width == 0 || height == 0) return "Other";
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  const auto near = [ratio](double target) { return std::abs(ratio - target) <= kProfileTolerance; };
  if (near(16.0 / 9.0)) return "W16x9";
  if (near(1.6)) return "W16x10";
  if (near(4.0 / 3.0)) return "S4x3";
  // An open-ended limit and not a band: 3440x1440 (2.39) and 5120x1440 (3.56) both get this label,
  // while 1920x900 (2.13) falls through to "Other".
  if (ratio >= 2.2) return "U21x9";
  return "Other";
}

}  // namespace

// The comparison is exact: a code in another letter case or with stray blanks finds nothing.
std::optional<WarningText> watch_warning_text(std::string_view code, bool english) {
  for (const WarningTexts& texts : kWarnings) {
    if (texts.code == code) return pick(texts, english);
  }
  return std::nullopt;
}

// The UI language and the client's language are independent: an English UI with the locale "tr_TR"
// gets English words that point to the Turkish language options. The title stays the same in
// either case.
WarningText ocr_engine_failure_text(bool english, std::optional<std::string_view> client_locale) {
  WarningText text = pick(kOcrUnavailable, english);
  if (is_turkish_client(client_locale)) text.message = english ? kOcrTurkishClientEn : kOcrTurkishClientTr;
  return text;
}

// Two independent parts make up the note: the shape with the state of the gate, then the scaling
// for tall frames. 1920x1200 is "W16x10", so it gets a gate note, and a scaling note as well
// because 1200 is above 1080.
std::string aspect_warning_text(std::uint32_t width, std::uint32_t height, bool geometry_gate, bool scale_normalize) {
  const std::string_view profile = frame_profile(width, height);
  std::string note;
  if (profile == "W16x9") {
    note = "16:9 — bölge tablosunun ölçüldüğü kolon";
  } else if (geometry_gate) {
    note = "16:9 DIŞI — bölge tablosu yalnız 16:9'da ölçüldü; HP sinyali bu boyutta '100' okunana kadar kapalı "
           "(ORVEK_GEOM_GATE=0 kapatır)";
  } else {
    note = "16:9 DIŞI — bölge tablosu yalnız 16:9'da ölçüldü; HP kapısı KAPALI (ORVEK_GEOM_GATE=0 — kurtarma), HP "
           "okuması doğrulamasız kullanılıyor";
  }
  // Strictly above: 1920x1080 gets no scaling note, 2560x1440 does.
  if (height > 1080) {
    note += scale_normalize ? "; OCR upscale 1080p eşdeğerine normalize (ORVEK_SCALE_NORMALIZE=0 kapatır)"
                            : "; OCR upscale normalizasyonu KAPALI (ORVEK_SCALE_NORMALIZE=0 — kurtarma), eski ölçek";
  }
  return fmt::format("[ASPECT] kare {}x{} profil={} — {}", width, height, profile, note);
}

}  // namespace orvek::app
