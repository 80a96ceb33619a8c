// The ledger against the final score at match end: the reconciliation, the
// diagnosis line of a conflict and the finalisation's observation line.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/round_ledger.h"

namespace orvek::detection {
namespace {

constexpr std::string_view kTag = "round-history";

// `won` and `lost` count known results only, so their sum can be smaller than the number of
// rounds.
struct LedgerView {
  std::vector<std::uint32_t> rounds;  // in ledger order
  std::uint32_t won = 0;
  std::uint32_t lost = 0;
};

/// What the score readers last saw, for the two diagnostic lines.
struct ScreenEvidence {
  std::uint32_t repeated_max = 0;  // T: largest round read twice in a row
  std::uint32_t single_max = 0;    // S: largest round of a single read
  std::optional<PackedPair> last_read;
  std::uint64_t last_read_ms = 0;
  std::uint64_t age_rounds = 0;
  bool age_known = false;

  // Round N on screen means N - 1 rounds are finished, so a read of 14 gives 13. The test for 0
  // keeps a missing read from wrapping.
  [[nodiscard]] std::uint32_t completed() const { return repeated_max == 0 ? 0 : repeated_max - 1; }
  [[nodiscard]] std::uint32_t star_total() const { return last_read ? last_read->left + last_read->right : 0; }
};

ScreenEvidence read_screen_evidence() {
  const auto& marks = ScoreMarks::instance();
  ScreenEvidence e;
  e.repeated_max = marks.round_read_repeated_max.load();
  e.single_max = marks.round_read_single_max.load();
  e.last_read = unpack_score(marks.last_read_packed.load());
  e.last_read_ms = marks.last_read_ms.load();
  const std::uint32_t count_then = marks.last_read_round_count.load();
  // The age is usable only with both a round count and a timestamp. age_rounds may be filled in
  // without the timestamp, so readers must check age_known first.
  e.age_known = count_then != kNoRound && e.last_read_ms != 0;
  if (count_then != kNoRound) e.age_rounds = elapsed_between(detection_statics().round_count.load(), count_then);
  return e;
}

// 0 stands for a round number that was never read, so it prints as a dash.
std::string dash_or(std::uint32_t value) { return value == 0 ? std::string("-") : std::to_string(value); }

std::string pair_text(const std::optional<PackedPair>& pair) {
  return pair ? fmt::format("{}-{}", pair->left, pair->right) : std::string("-");
}

// Weighs the number of tracked rounds `n` against the score total and the game's own numbers. The
// tests are ordered: a ledger score that lags is recognised first, then stale evidence is set
// aside, and only after that may a phantom round be suspected.
std::string diagnosis_verdict(std::size_t n, std::uint32_t total, const ScreenEvidence& e) {
  if (!e.last_read && e.repeated_max == 0) return "belirsiz — oyunun TUR N / ★ okuması yok";
  std::uint64_t game = 0;
  if (!e.last_read) {
    game = e.completed();
  } else if (e.repeated_max == 0) {
    game = e.star_total();
  } else {
    // Both readings can lag but count the same finished rounds, so the larger one is the better
    // estimate.
    game = std::max(e.completed(), e.star_total());
  }
  // With 20 rounds tracked, a total of 18 and 20 seen in the game, the score is what fell behind,
  // and the history is right.
  if (total < n && game >= n) return "SKOR (defter) GERİDE — history oyunun sayılarıyla uyumlu, phantom DEĞİL";
  // Evidence three or more rounds old and at least two rounds short of the history can't accuse
  // it: for n = 20, a game value of 18 qualifies and 19 doesn't. A single read that reaches n then
  // tips the wording towards the history.
  if (e.age_rounds >= 3 && e.age_known && game + 1 < n) {
    if (e.single_max >= n) {
      return fmt::format(
          "belirsiz — ★ bayat ({} round), ≥2-ardışık TUR N geride; tek-okuma TUR N {} history ile uyumlu → phantom "
          "DEĞİL olasılığı yüksek (D1-f)",
          e.age_rounds, e.single_max);
    }
    return fmt::format(
        "belirsiz — ★ bayat ({} round) ve TUR N okuması history'nin gerisinde; iki girdi de bayat, phantom iddiası yok "
        "(D1-f)",
        e.age_rounds);
  }
  // With n = 20 and both total and game at 19, the game sides with the score, so the extra tracked
  // round is the doubtful one.
  if (total < n && game <= total) return "phantom round şüphesi — oyunun sayıları defterle uyumlu";
  return "iki kaynak da oyunun sayılarından farklı";
}

void log_conflict_diagnosis(std::size_t n, std::uint32_t total) {
  const ScreenEvidence e = read_screen_evidence();
  const std::string t_text = dash_or(e.repeated_max);
  // Not passed through dash_or, because 0 finished rounds is a real value when the largest round
  // read is 1.
  const std::string completed_text = e.repeated_max == 0 ? std::string("-") : std::to_string(e.completed());
  const std::string star_total_text = e.last_read ? std::to_string(e.star_total()) : std::string("-");
  const std::string age_text = e.age_known ? std::to_string(e.age_rounds) : std::string("-");
  log::warn(kTag,
            "teşhis (DK3/M3e, yalnız log): history {} · defter (skor toplamı) {} · oyun: en büyük TUR N {} (tamamlanan "
            "{}; tek okuma {}) · son ★ {} (toplam {}; yaşı {} round) → {}",
            n, total, t_text, completed_text, dash_or(e.single_max), pair_text(e.last_read), star_total_text, age_text,
            diagnosis_verdict(n, total, e));
}

// Returns the first contradiction found, or nothing. Wins and losses are checked per side before
// the totals, since 14 confirmed wins against a final 13-7 are wrong even when the number of
// rounds fits.
std::optional<std::string> find_conflict(const LedgerView& view, std::uint32_t ours, std::uint32_t theirs,
                                         std::uint32_t total) {
  const std::size_t n = view.rounds.size();
  if (view.won > ours || view.lost > theirs) {
    return fmt::format("onaylı sonuçlar defteri aşıyor (won={} > {} veya lost={} > {})", view.won, ours, view.lost,
                       theirs);
  }
  if (total < n) return fmt::format("history {} round içeriyor ama defter {} diyor (phantom round şüphesi)", n, total);
  // Reached only when the history isn't longer than the total, so this catches bad numbering:
  // round 0, or round 21 in a 20-round match.
  const bool outside =
      std::any_of(view.rounds.begin(), view.rounds.end(), [&](std::uint32_t r) { return r == 0 || r > total; });
  if (outside) {
    return fmt::format("round numaraları defter toplamının ({}) dışında: [{}]", total,
                       fmt::join(view.rounds, ", "));
  }
  return std::nullopt;
}

}  // namespace

// Compares the ledger with the final score and ends in one of three ways: agreement, a conflict
// that leaves the ledger untouched, or gaps filled with rows of unknown result. A damaged context
// returns ReconcileOk at once, with no comparison and no log.
ReconcileOutcome reconcile_round_history(std::uint32_t ours, std::uint32_t theirs,
                                         std::optional<DriftCandidate> live_drift) {
  if (match_context().is_damaged()) return ReconcileOk{};
  const LedgerView view = match_context().inspect([](const MatchContext& context) {
    LedgerView v;
    for (const auto& record : context.round_ledger) {
      v.rounds.push_back(record.round_index);
      // The conditional in parentheses picks one of the two counters itself, and the increment
      // applies to that one; rounds of unknown result add to neither.
      if (record.result_known) (record.won ? v.won : v.lost) += 1;
    }
    return v;
  });
  const std::size_t n = view.rounds.size();
  const std::uint32_t total = ours + theirs;
  const auto log_ok = [&] { log::info(kTag, "mutabakat OK — {} round izlendi, defter {} - {}", n, ours, theirs); };
  // A 0-0 score returns before the conflict check, where any tracked round would exceed the total
  // and be reported as a contradiction.
  if (total == 0) {
    log_ok();
    return ReconcileOk{};
  }

  // The conflict check must come before the backfill: adding rows to a ledger that already
  // disagrees with the score would mix guesses into it. live_drift changes only the log line.
  if (auto reason = find_conflict(view, ours, theirs, total)) {
    if (live_drift) {
      log::warn(kTag, "mutabakat ÇELİŞKİSİ — {}; mevcut veri aynen gidiyor (backfill YOK); canlı drift-adayı {}-{} (streak {})",
                *reason, live_drift->left, live_drift->right, live_drift->streak);
    } else {
      log::warn(kTag, "mutabakat ÇELİŞKİSİ — {}; mevcut veri aynen gidiyor (backfill YOK)", *reason);
    }
    log_conflict_diagnosis(n, total);
    return ReconcileConflict{std::move(*reason)};
  }

  std::vector<std::uint32_t> missing;
  // With a total of 20 and rounds 1 to 17, 19 and 20 tracked, only 18 is missing.
  for (std::uint32_t round = 1; round <= total; ++round) {
    if (std::find(view.rounds.begin(), view.rounds.end(), round) == view.rounds.end()) missing.push_back(round);
  }
  if (missing.empty()) {
    log_ok();
    return ReconcileOk{};
  }
  log::warn(kTag, "mutabakat — defter {} - {} ({} round) ama {} izlendi; eksik [{}] sonucu BİLİNMEYEN olarak ekleniyor",
            ours, theirs, total, n, fmt::join(missing, ", "));
  for (const std::uint32_t round : missing) {
    // Only the index is set, so the new row claims no winner; the score says the round was played,
    // not who took it.
    RoundRecordInput row;
    row.round_index = round;
    upsert_round_record(std::move(row));
  }
  return ReconcileBackfilled{std::move(missing)};
}

// Builds the line and returns it; nothing is logged or stored here. Each missing value becomes a
// dash, so the line keeps its shape whatever was read.
std::string log_ledger_observation(std::size_t report_rounds, std::optional<ReportScore> report_score) {
  const ScreenEvidence e = read_screen_evidence();
  const auto& marks = ScoreMarks::instance();

  const std::string t_text =
      e.repeated_max == 0
          ? std::string("-")
          : fmt::format("{} (TUR−rapor {:+})", e.repeated_max,
                        static_cast<std::int64_t>(e.repeated_max) - static_cast<std::int64_t>(report_rounds));
  const std::string report_text =
      report_score ? fmt::format("{}-{}", report_score->ours, report_score->theirs) : std::string("-");
  std::string delta_text = "-";
  if (e.last_read && report_score) {
    // Screen minus report for each side: 12-7 against a reported 13-7 prints -1/+0.
    delta_text = fmt::format("{:+}/{:+}", static_cast<std::int64_t>(e.last_read->left) - report_score->ours,
                             static_cast<std::int64_t>(e.last_read->right) - report_score->theirs);
  }
  std::string age_text = "-";
  if (e.age_known) {
    const std::uint64_t seconds =
        elapsed_between(static_cast<std::uint64_t>(core::monotonic_ms()), e.last_read_ms) / 1000;
    age_text = fmt::format("{} round / {} sn", e.age_rounds, seconds);
  }
  const std::uint32_t pending = marks.pending_observation.load();
  // A pending read equal to the committed score holds nothing new, so it prints as a dash, as does
  // a value of 0.
  const std::string pending_text =
      pending != 0 && pending != marks.committed_score_packed.load() ? pair_text(unpack_score(pending)) : std::string("-");

  return fmt::format(
      "[FINALIZE] defter-gözlem (yalnız log, DK1/H6): en büyük TUR N (≥2 ardışık okuma)={} · tek okuma en büyük TUR "
      "N={} · rapor round={} · son ★={} ↔ rapor skoru={} (★−rapor {}) · ★ yaşı={} · politikaya sunulmamış son ★={}",
      t_text, dash_or(e.single_max), report_rounds, pair_text(e.last_read), report_text, delta_text, age_text,
      pending_text);
}

}  // namespace orvek::detection
