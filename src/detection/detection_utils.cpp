/*
 * Builds the switch report and holds helpers for the watch loop and the score. At session start,
 * log_detection_switches restarts the first-confirmation measurement, then writes one line per
 * switch. is_watch_idle works from atomics and the clock and changes nothing, so it can be polled.
 * Of the two score helpers, one is a plain check of a pair against the mode's rules, while the
 * other edits the caller's MatchContext and the process-wide demotion marks together.
 */
#include "detection/detection_utils.h"

#include <algorithm>
#include <array>

#include "core/clock.h"
#include "core/log.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/mode_table.h"
#include "ocr/client_menu_sighting.h"

namespace orvek::detection {
namespace {

using services::SwitchId;

// The size is fixed at nine: an extra entry fails to compile, but a missing one would leave a
// zeroed entry whose empty text is still logged. Change the size together with the list.
constexpr std::array<SwitchReportLine, 9> kSwitchReport = {{
    {SwitchId::CarriedDeathGuard,
     "[K05] taşınan-ölüm kapısı (2'): AÇIK (ORVEK_CARRIED_DEATH_GUARD=1) — ölçüm modu",
     "[K05] taşınan-ölüm kapısı (2'): KAPALI (varsayılan, KARAR 1-A; açmak için ORVEK_CARRIED_DEATH_GUARD=1)"},
    {SwitchId::ScoreRecoveryM1,
     "[SCORE-M1] skor kurtarma (imkânsız okuma onayı sıfırlamaz · TUR N↔★ mutabakatı · drift ★ politikaya): AÇIK "
     "(kapatmak için ORVEK_SCORE_RECOVERY_M1=0)",
     "[SCORE-M1] skor kurtarma: KAPALI (ORVEK_SCORE_RECOVERY_M1=0 — v1.0.21 davranışı)"},
    {SwitchId::MatchPointM2,
     "[M2] maç puanı (başlık mandalı · committed skor · sayaç >=): AÇIK (kapatmak için ORVEK_MATCH_POINT_M2=0)",
     "[M2] maç puanı: KAPALI (ORVEK_MATCH_POINT_M2=0 — v1.0.21 kuralı: yalnız banner sayacı ==)"},
    {SwitchId::ChatterUnconfirm,
     "[M8a] '… seçiyor' ile kanıtsız maç onayını geri alma: AÇIK (ORVEK_CHATTER_UNCONFIRM=1)",
     "[M8a] '… seçiyor' ile kanıtsız maç onayını geri alma: KAPALI (varsayılan — yalnız gözlem; açmak için "
     "ORVEK_CHATTER_UNCONFIRM=1)"},
    {SwitchId::GauntletUncoached,
     "[MODE] Galeyan/Gauntlet koçluk-dışı mod kapısı: AÇIK (ORVEK_GAUNTLET_UNCOACHED=1) — başlık okunursa round "
     "kartı/rapor üretilmez",
     "[MODE] Galeyan/Gauntlet koçluk-dışı mod kapısı: KAPALI (varsayılan; açmak için ORVEK_GAUNTLET_UNCOACHED=1) — "
     "başlık okunursa yalnız gözlem satırı"},
    {SwitchId::SpikeTimerEvidence,
     "[O10c] 'plant yok' ikinci kanıtı (ölüm-pozitif karede canlı round sayacı): AÇIK (ORVEK_SPIKE_TIMER_EVIDENCE=1)",
     "[O10c] 'plant yok' ikinci kanıtı (ölüm-pozitif karede canlı round sayacı): KAPALI (varsayılan; açmak için "
     "ORVEK_SPIKE_TIMER_EVIDENCE=1) — [RANK8] satırı gözlemi yazar"},
    {SwitchId::VisionResetRetry,
     "[K09] vision bağlantı sıfırlamasında (network_reset) tek yeniden deneme: AÇIK (ORVEK_VISION_RESET_RETRY=1) — "
     "yalnız Idempotency-Key başlıklı ölüm isteğinde (başlıksız istek yeniden denenmez); bedel: backend geri-okuması "
     "tutmazsa ikinci AI çağrısı",
     "[K09] vision bağlantı sıfırlamasında (network_reset) tek yeniden deneme: KAPALI (varsayılan; açmak için "
     "ORVEK_VISION_RESET_RETRY=1) — yalnız gözlem satırı"},
    {SwitchId::FramePostdeathOrder,
     "[O10d] ölüm-sonrası aday kareleri seçimde sona koyma: AÇIK (ORVEK_FRAME_POSTDEATH_ORDER=1)",
     "[O10d] ölüm-sonrası aday kareleri seçimde sona koyma: KAPALI (varsayılan; açmak için "
     "ORVEK_FRAME_POSTDEATH_ORDER=1) — [FRAME-SCORE] satırı 'açık olsa' seçimini yazar"},
    {SwitchId::CombatFacts,
     "[O10b] çatışma raporu alanları (dealtDamageBeforeDeath/gotKillBeforeDeath/gotAssistBeforeDeath): AÇIK "
     "(ORVEK_COMBAT_FACTS=1) — panel ayrıştırılan ölümlerde gövdeye gider",
     "[O10b] çatışma raporu alanları (dealtDamageBeforeDeath/gotKillBeforeDeath/gotAssistBeforeDeath): KAPALI "
     "(varsayılan; TR VERİLEN/ÖLDÜ/ASİST etiketleri dökümle doğrulanana kadar — açmak için ORVEK_COMBAT_FACTS=1) — "
     "yalnız gözlem satırı"},
}};

// The two idle limits count from equality on, the freshness limit does not: an age of exactly
// 30,000 ms is enough, while a menu sighting exactly 15,000 ms old is already stale.
constexpr std::uint64_t kIdleAfterAgentSelectMs = 120'000;
constexpr std::uint64_t kIdleInMenusAfterMs = 30'000;
constexpr std::uint64_t kMenuSightingFreshMs = 15'000;

std::uint64_t monotonic_now() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

}  // namespace

std::span<const SwitchReportLine> detection_switch_report() { return kSwitchReport; }

void log_detection_switches() {
  auto& confirm = FirstConfirmState::instance();
  // A delay still pending from the previous session is a finished duration, not a start time, so
  // stamping the new start before flushing it does not change the recorded value.
  confirm.watch_started_ms.store(monotonic_now());
  confirm.first_confirm_done.store(false);
  log_first_confirm_age("yeni izleme oturumu");
  for (const auto& entry : kSwitchReport) {
    // The lines carry their own tags, some of them mixed-case ("[M8a]").
    log::info("", "{}", services::switch_on(entry.id) ? entry.line_on : entry.line_off);
  }
}

// Any sign of a match ends the check early with false. After that, the age of the last agent
// select decides: seen 45 s ago, it is under 120 s and not idle by itself; a menu sighting 10 s
// old turns the answer to true, one 20 s old leaves it false.
bool is_watch_idle() {
  const auto& statics = detection_statics();
  if (statics.confirmation_streak.load() != 0) return false;
  if (statics.match_confirmed.load()) return false;
  if (statics.phase() != GameState::QueueOrLobby) return false;
  const std::uint64_t seen = statics.agent_select_seen_ms.load();
  if (seen == 0) return true;
  const std::uint64_t now = monotonic_now();
  const std::uint64_t age = elapsed_between(now, seen);
  if (age >= kIdleAfterAgentSelectMs) return true;
  const std::uint64_t menu_seen = ocr::ClientMenuSighting::instance().seen_ms.load();
  // Zero means no menu sighting yet and has to be ruled out first, or a low clock reading could
  // make it pass for a fresh one.
  const bool in_menus = menu_seen != 0 && elapsed_between(now, menu_seen) < kMenuSightingFreshMs;
  return in_menus && age >= kIdleInMenusAfterMs;
}

bool score_pair_fits_mode(std::uint32_t left, std::uint32_t right, std::string_view mode) {
  const std::uint32_t limit = mode_score_limit(mode);
  if (left > limit || right > limit) return false;
  // Only the modes with overtime can pass 13 on a side, and only close together.
  const ModeRules* rules = find_mode_rules(mode);
  // A mode that is not in the table yields a null pointer and goes on to the stricter overtime
  // check instead of being accepted here.
  if (rules && !rules->has_overtime) return true;
  const std::uint32_t high = std::max(left, right);
  const std::uint32_t low = std::min(left, right);
  // Within the mode's limit, 13-4 passes because neither side has reached 14, 14-12 passes with a
  // gap of 2, and 15-12 fails with a gap of 3. Taking high minus low keeps the unsigned difference
  // from wrapping.
  return high < 14 || high - low < 3;
}

void drop_unconfirmed_provisional_score(MatchContext& context) {
  if (!context.provisional_score) return;
  // Copied before the reset, because the log line still needs the dropped figures.
  const ProvisionalScore dropped = *context.provisional_score;
  context.provisional_score.reset();
  log::info("score-derived",
            "geçici {}-{} (temel {}-{}) BuyPhase→LiveRound geçişinde OCR TEYİDİ OLMADAN düştü — committed skor korunur, "
            "{} ms (K15)",
            dropped.derived_left, dropped.derived_right, dropped.prior_left, dropped.prior_right,
            elapsed_between(monotonic_now(), dropped.derived_at_ms));
  // The demotion marks are cleared only along with a real drop; the early return above leaves them
  // as they were.
  auto& statics = detection_statics();
  statics.score_demote_count.store(0);
  statics.score_demote_frame.store(kNoRound);
}

}  // namespace orvek::detection
