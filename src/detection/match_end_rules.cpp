#include "detection/match_end_rules.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/counterless_title.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"

namespace orvek::detection {
namespace {

constexpr std::uint64_t kModeTitleRecentMs = 120'000;
constexpr std::string_view kRegulation = "competitive regulation";
constexpr std::string_view kOvertime = "competitive OT 2-pt lead";

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

bool is_competitive_rules(std::string_view mode) { return mode == "competitive" || mode == "unrated"; }

std::uint32_t gap(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// The tally rule shared by the banner counts and the ledger: absent while
// neither side has reached the threshold, and for overtime ties (both at 12
// or more and at most one round apart), which the next source must settle.
std::optional<bool> tally_decides(std::string_view mode, std::uint32_t threshold, std::uint32_t wins,
                                  std::uint32_t losses) {
  if (wins < threshold && losses < threshold) return std::nullopt;
  const bool overtime = is_competitive_rules(mode) && wins >= 12 && losses >= 12;
  if (overtime && gap(wins, losses) <= 1) return std::nullopt;
  return overtime ? wins > losses : wins >= threshold;
}

struct ModeAndScore {
  std::string mode;
  std::optional<ScorePair> score;
};

// One copy of the mode and the committed score; absent while the lock is damaged.
std::optional<ModeAndScore> read_mode_and_score() {
  auto& record = match_context();
  if (record.is_damaged()) return std::nullopt;
  return record.inspect([](const MatchContext& c) { return ModeAndScore{c.mode, c.committed_score}; });
}

}  // namespace

MatchEndMarks& MatchEndMarks::instance() {
  static MatchEndMarks marks;
  return marks;
}

ScoreVerdict match_end_by_score(std::string_view mode, std::uint32_t ours, std::uint32_t theirs) {
  if (is_competitive_rules(mode)) {
    if (ours >= 13 && theirs <= 11) return {kMatchWon, kRegulation};
    if (theirs >= 13 && ours <= 11) return {kMatchLost, kRegulation};
    if (ours >= 12 && theirs >= 12 && gap(ours, theirs) >= 2) return {ours > theirs ? kMatchWon : kMatchLost, kOvertime};
    return {};
  }
  if (mode == "swiftplay") {
    if (ours >= 5 || theirs >= 5) return {ours >= 5 ? kMatchWon : kMatchLost, "swiftplay 5-X reached"};
    return {};
  }
  if (mode == "spike_rush") {
    if (ours >= 4 || theirs >= 4) return {ours >= 4 ? kMatchWon : kMatchLost, "spike_rush 4-X reached"};
    return {};
  }
  return {};
}

std::uint8_t check_match_end_by_score() {
  auto& record = match_context();
  if (record.is_damaged()) return kMatchNotEnded;
  const std::string mode = get_match_mode();
  const std::uint32_t threshold = mode_rounds_to_win(mode);

  if (threshold != 0) {
    auto& statics = detection_statics();
    const std::uint32_t wins = statics.banner_wins.load();
    const std::uint32_t losses = statics.banner_losses.load();
    if (const auto is_win = tally_decides(mode, threshold, wins, losses)) {
      log::info("MATCH-END-BANNER",
                "★ mode='{}' threshold={} reached via banner count: wins={} losses={} → is_win={}", mode,
                threshold, wins, losses, *is_win);
      return *is_win ? kMatchWon : kMatchLost;
    }

    if (record.is_damaged()) return kMatchNotEnded;
    std::uint32_t ledger_wins = 0;
    std::uint32_t ledger_losses = 0;
    for (const RoundRecord& round : get_round_history()) {
      if (!round.result_known) continue;
      ++(round.won ? ledger_wins : ledger_losses);
    }
    if (const auto is_win = tally_decides(mode, threshold, ledger_wins, ledger_losses)) {
      log::info("MATCH-END-HISTORY",
                "★ mode='{}' threshold={} reached via round_history: wins={} losses={} → is_win={}", mode,
                threshold, ledger_wins, ledger_losses, *is_win);
      return *is_win ? kMatchWon : kMatchLost;
    }
  }

  const auto current = read_mode_and_score();
  if (!current || !current->score) return kMatchNotEnded;
  const ScoreVerdict by_score = match_end_by_score(current->mode, current->score->left, current->score->right);
  if (by_score.verdict == kMatchNotEnded) return kMatchNotEnded;
  log::info("MATCH-END-SCORE", "★ {}: {}-{} → is_win={}", by_score.label, current->score->left,
            current->score->right, by_score.verdict == kMatchWon);
  return by_score.verdict;
}

ScoreFinal end_match_if_score_final() {
  const auto current = read_mode_and_score();
  if (!current || !current->score) return {};
  const ScorePair score = *current->score;
  return {match_end_by_score(current->mode, score.left, score.right).verdict != kMatchNotEnded,
          score.left + score.right};
}

std::uint32_t final_round_count(GameState phase, bool ended_by_score, std::uint32_t score_total, bool buy_text_seen) {
  auto& rounds = detection_statics().round_count;
  const std::uint32_t counted = rounds.load();
  if (phase != GameState::LiveRound) return counted == 0 ? 1 : counted;
  if (ended_by_score && score_total != 0 && counted == score_total) {
    log::info("MATCH-END",
              "son round sayaçta zaten var (ROUND_COUNT={} = bitiş skoru toplamı {}; ADOPT/RETRO/forward-sync) — "
              "ek +1 YOK (Y15)",
              counted, score_total);
    return counted;
  }
  // A live round none of whose ticks showed the HUD was opened by the final
  // screen itself: after the last round's banner the buy text is "gone"
  // because the title has replaced it. No round was played, so none is added
  // (it would go into the report as a round survived and won or lost).
  const auto& statics = detection_statics();
  const std::uint32_t hudless = statics.hudless_ticks.load();
  const std::uint32_t live_ticks = statics.live_round_ticks.load();
  if (hudless > live_ticks) {
    log::info("MATCH-END",
              "canlı round hiç HUD göstermedi ({} canlı tick, {} HUD'suz tick) — maç-sonu ekranı açtı, oynanmadı: ek +1 "
              "YOK (ROUND_COUNT={})",
              live_ticks, hudless, counted);
    return counted == 0 ? 1 : counted;
  }
  // The last round's post-round screen, left up a few seconds before the
  // final screen, keeps the HUD on: the phase walks on to a buy phase and a
  // live round of its own, and the buy text never shows. That round was not
  // played either (it would go into the report as a round won or lost that
  // the score never saw).
  if (!buy_text_seen && counted != 0) {
    log::info("MATCH-END",
              "canlı round'un alım evresinde alım yazısı hiç görülmedi ({} canlı tick) — son round'un kapanış "
              "ekranıydı, oynanmadı: ek +1 YOK (ROUND_COUNT={})",
              live_ticks, counted);
    return counted;
  }
  return rounds.fetch_add(1) + 1;
}

bool mode_title_seen_recently() {
  const std::uint64_t seen = detection_statics().mode_title_ms.load();
  if (seen == 0) return false;
  return elapsed_between(now_ms(), seen) <= kModeTitleRecentMs;
}

bool match_end_probe_is_urgent() {
  if (mode_title_seen_recently()) return true;
  if (now_ms() < match_end_probe_until()) return true;
  const auto current = read_mode_and_score();
  if (!current) return false;
  const std::uint32_t match_point = mode_match_point(current->mode);
  if (match_point == 0) return false;
  if (current->score && std::max(current->score->left, current->score->right) >= match_point) return true;
  const auto& statics = detection_statics();
  return statics.banner_wins.load() >= match_point || statics.banner_losses.load() >= match_point;
}

void label_match_end_cause(GameState phase, bool capture_reset, bool lobby_latch, std::uint8_t screen_result) {
  const std::uint64_t now = now_ms();
  const std::uint64_t previous = MatchEndMarks::instance().last_match_end_probe_ms.exchange(now);
  const bool urgent = match_end_probe_is_urgent();

  std::string_view cause;
  if (capture_reset) {
    cause = "WGC yeniden kurulumu (zorlanmış)";
  } else if (!urgent) {
    return;
  } else if (lobby_latch) {
    cause = "ilerleme/lobi mandalı";
  } else if (now < match_end_probe_until()) {
    cause = "M7 mod başlığı";
  } else if (mode_title_seen_recently()) {
    cause = "drift şüphesi";
  } else {
    cause = "maç puanı";
  }

  std::string_view result;
  switch (screen_result) {
    case kEndScreenDefeat: result = "BOZGUN"; break;
    case kEndScreenVictory: result = "ZAFER"; break;
    case kEndScreenNoResult: result = "bitiş ekranı (sonuçsuz)"; break;
    default: result = "boş"; break;
  }
  const std::string since = previous == 0 ? std::string("-") : fmt::format("{} ms", elapsed_between(now, previous));
  log::info("MATCH-END-KADANS", "prob koştu — önceki koşudan {} · kare {} · durum {} · neden {} → {} (D4g, yalnız log)",
            since, detection_statics().match_frame_count.load(), game_state_name(phase), cause, result);
}

}  // namespace orvek::detection
