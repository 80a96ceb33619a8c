/*
 * Collects buy-phase banners as evidence that a match is running before it has been confirmed. A
 * text first has to name a round or show wording found only in the buy phase, and then pass the
 * blocks for agent select, a presentation lock and a recently seen lobby. What passes is kept as a
 * sighting with its detection frame, so repeated reads of one frame do not add up for those who
 * call buy_banner_sightings().
 */
#include "detection/buy_banner_evidence.h"

#include <array>
#include <string>

#include "core/log.h"
#include "detection/game_state.h"
#include "ocr/buy_phase.h"
#include "ocr/lobby_evidence.h"
#include "ocr/log_safe_text.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "services/switches.h"

namespace orvek::detection {

namespace {

constexpr std::size_t kLogChars = 60;
// The agent-select latch holds for this many ticks after the last AgentSelect tick.
constexpr std::int64_t kAgentLatchTicks = 14;

// Words only the buy phase shows, so a banner without a round number still
// counts ("evres" is the Turkish phase word with its first letter lost).
constexpr auto kPhaseFragments =
    std::to_array<std::string_view>({"evres", "buy phase", "b ve al", "bas: b", "press b"});

std::string excerpt(std::string_view text) { return ocr::redact_ocr_text_for_log(ocr::first_chars(text, kLogChars)); }

// The round the text is evidence for; nothing when it is none.
std::optional<std::uint32_t> evidence_round(std::string_view text) {
  // A title with a round number is evidence by itself; the checks below are for the rest.
  if (const auto round = ocr::numbered_banner_round(text)) return round;
  const ocr::BuyTextReading reading = ocr::detect_buy_phase_text(text);
  // Buy words with a round that only this second reader found are not accepted.
  if (!reading.buy_words || reading.round) return std::nullopt;
  const bool numberless_counts = services::sw::k03_numberless();
  const std::string folded = ocr::fold_turkish_letters(ocr::lower_case_full(text));
  // Zero stands for evidence without a round number; the caller stores it like any other round.
  if (numberless_counts && ocr::contains_any_substring(folded, kPhaseFragments)) return 0u;
  log::info("prematch-ocr",
            "numarasız buy metni okundu — 'tur N' yok, K03 kanıtı SAYILMADI ({}) text='{}' (DK1/H6 gözlem)",
            numberless_counts ? "faza özgü parça yok — DT2" : "round no şart", excerpt(text));
  return std::nullopt;
}

// Names the first block that holds; "none" means the round count or a confirmed match refused the
// text.
std::string_view block_reason(bool latch, bool lock, bool lobby) {
  if (latch) return "agent-select-latch";
  if (lock) return "presentation-lock";
  if (lobby) return "lobby-recent";
  return "none";
}

}  // namespace

BuyBannerEvidence& BuyBannerEvidence::instance() {
  static BuyBannerEvidence evidence;
  return evidence;
}

std::vector<BuyBannerSighting> buy_banner_sightings() { return BuyBannerEvidence::instance().sightings.read(); }

void note_buy_banner_evidence(std::string_view text) {
  const std::optional<std::uint32_t> round = evidence_round(text);
  if (!round) return;

  DetectionStatics& statics = DetectionStatics::instance();
  const std::uint32_t tick = statics.tick_count.load();
  // The frame is the tick less one; tick 0 stays 0 instead of wrapping.
  const std::uint32_t frame = tick == 0 ? 0 : tick - 1;
  const std::int64_t latch_tick = statics.last_agent_select_tick.load(std::memory_order_acquire);
  // A negative tick means no latch. After agent select at tick 100 the latch holds through tick
  // 114 (13 < 14) and is gone at 115.
  const bool latch = latch_tick >= 0 && static_cast<std::int64_t>(tick) - latch_tick - 1 < kAgentLatchTicks;
  const bool lock = statics.agent_locked_by_presentation.load();
  const bool lobby = ocr::menu_seen_recently();
  const bool confirmed = statics.match_confirmed.load();
  const bool pre_match = statics.round_count.load() == 0;

  if (!pre_match || confirmed || latch || lock || lobby) {
    log::info("prematch-ocr", "buy-banner 'tur {}' okundu ama SAYILMADI (pre_match={} confirmed={} block={}) text='{}'",
              *round, pre_match, confirmed, block_reason(latch, lock, lobby), excerpt(text));
    return;
  }

  auto& sightings = BuyBannerEvidence::instance().sightings;
  std::size_t count = 0;
  // A damaged list counts as empty and is left alone.
  if (!sightings.is_damaged()) {
    count = sightings.write([&](std::vector<BuyBannerSighting>& list) {
      // Several reads of one frame count once, and the first round read is kept.
      if (list.empty() || list.back().frame != frame) list.push_back({frame, *round});
      if (list.size() > kMaxBuyBannerSightings) list.erase(list.begin());
      return list.size();
    });
  }
  log::info("prematch-ocr", "★ buy-banner kanıtı 'tur {}' (kare {} · farklı kare {}/{}) text='{}'", *round, frame,
            count, kBuyBannerFramesToConfirm, excerpt(text));
}

}  // namespace orvek::detection
