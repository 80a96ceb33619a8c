/*
 * Works out round results from score and banner evidence that comes after, or instead of, a normal
 * close. The functions are separate entry points: one weighs a banner against a strip score, one
 * ties a changed score to a closed round, one spreads a recovered jump over open rounds, and one
 * flags a possible death. Those that need the ledger copy what they want out of the match context
 * first, decide on the copy, and only then write. Switches gate several of the rules, and some
 * disabled ones still log what they would have written.
 */
#include "detection/late_results.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "detection/round_ledger.h"
#include "detection/round_sync.h"
#include "detection/score_links.h"
#include "detection/score_policy.h"
#include "ocr/score_strip_reader.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Largest distance between banner and strip for the two to count as one event; exactly 30 seconds
// still passes.
constexpr std::uint64_t kWeakPairWindowMs = 30'000;
// A strip read this much before the banner was taken before the round could end.
constexpr std::uint64_t kWeakPairOrderMs = 5'000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::string_view outcome_word(bool won) { return won ? "WON" : "LOST"; }

double seconds(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// Subtracts the smaller from the larger, since either reading may come first and an unsigned
// difference would wrap.
std::uint64_t gap_ms(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::string debug_pair(const std::optional<ScorePair>& pair) {
  return pair ? fmt::format("Some(({}, {}))", pair->left, pair->right) : std::string("None");
}

// Returns the rounds in ledger order with duplicates kept; fill_unknown_rounds sorts and trims its
// own copy.
std::vector<std::uint32_t> unknown_rounds(const MatchContext& context) {
  std::vector<std::uint32_t> rounds;
  for (const auto& record : context.round_ledger) {
    if (!record.result_known) rounds.push_back(record.round_index);
  }
  return rounds;
}

/// won, lost or neither for a step from `from` to `to` of exactly one round on one side.
std::optional<bool> one_round_step(ScorePair from, ScorePair to) {
  // From 5-4, a score of 6-4 gives true and 5-5 gives false. 7-4, 6-5 or an unchanged score gives
  // no answer, as no single round explains it.
  if (to.left == from.left + 1 && to.right == from.right) return true;
  if (to.right == from.right + 1 && to.left == from.left) return false;
  return std::nullopt;
}

}  // namespace

// Neither cue is enough alone, so they must agree on side, round and time. The checks run from
// missing data to timing to direction, and each failure returns kRoundUnknown before anything is
// written.
std::uint8_t adopt_late_score() {
  const auto& statics = detection_statics();
  const std::uint8_t banner = statics.banner_candidate.load();
  const std::uint64_t banner_ms = statics.banner_candidate_ms.load();
  const auto strip = ocr::last_strip_score();
  if ((banner != kRoundWon && banner != kRoundLost) || !strip) return kRoundUnknown;
  const auto [previous, committed] = match_context().inspect(
      [](const MatchContext& c) { return std::make_pair(c.previous_score, c.committed_score); });
  // The base must be known and the committed score must still equal it. Once the committed score
  // has moved, one point above the base no longer stands for this round.
  if (!previous || committed != previous) return kRoundUnknown;

  const std::uint64_t now = now_ms();
  // Turns the strip's age into a capture time comparable with banner_ms, with 0 as the floor if
  // the age exceeds the clock.
  const std::uint64_t strip_ms = now > strip->age_ms ? now - strip->age_ms : 0;
  const std::uint64_t live_start = statics.live_round_start_ms.load();
  // Either cue from before the live round began belongs to an earlier round and can't decide this
  // one.
  if (banner_ms < live_start || strip_ms < live_start) return kRoundUnknown;
  if (gap_ms(banner_ms, strip_ms) > kWeakPairWindowMs) return kRoundUnknown;

  const bool won = banner == kRoundWon;
  const ScorePair base = *previous;
  const bool agrees = won ? (strip->left == base.left + 1 && strip->right == base.right)
                          : (strip->left == base.left && strip->right == base.right + 1);
  // With the banner at 100000, a strip from 94999 is refused and one from 95000 is kept. The sum
  // is written on the strip's side so that nothing is subtracted from a small banner time.
  if (agrees && services::sw::weak_pair_order() && strip_ms + kWeakPairOrderMs < banner_ms) {
    log::info("score-late",
              "D2-d sıra kapısı: ham şerit {}-{} onaysız banner adayından {:.1f} sn ÖNCE (round bitmeden alınmış okuma "
              "round'un puanını içeremez) → {} YAZILMADI, sonuç bilinmiyor (ORVEK_WEAK_PAIR_ORDER=0 eski kural)",
              strip->left, strip->right, seconds(banner_ms - strip_ms), outcome_word(won));
    return kRoundUnknown;
  }
  if (!agrees) return kRoundUnknown;

  const double apart = seconds(gap_ms(banner_ms, strip_ms));
  // Tested after all the evidence checks, so the log of a disabled rule shows just the cases it
  // would have decided.
  if (!services::sw::weak_pair()) {
    log::info("score-late",
              "D2-d iki zayıf kanıt (onaysız banner {} + {:.1f} sn arayla ham şerit {}-{}, taban {}-{}) round sonucunu "
              "{} YAZARDI — KAPALI (ORVEK_WEAK_PAIR=0)",
              outcome_word(won), apart, strip->left, strip->right, base.left, base.right, outcome_word(won));
    return kRoundUnknown;
  }
  // A damaged record skips the derived score; the result still stands.
  if (write_match_context([&](MatchContext& context) { derive_score_from_round(context, won, true); })) {
    log::warn("score-late",
              "D2-d iki zayıf kanıt: onaysız tek-kare banner {} + {:.1f} sn arayla AYNI yönde ham şerit okuması {}-{} "
              "(LiveRound tabanı {}-{}, committed hareketsiz) → BUY PHASE OCR kapanışı sonucu {} + puan GEÇİCİ "
              "türetildi (gecikmiş sonuç; kapatmak için ORVEK_WEAK_PAIR=0)",
              outcome_word(won), apart, strip->left, strip->right, base.left, base.right, outcome_word(won));
  }
  return won ? kRoundWon : kRoundLost;
}

// A committed score of 7-5 sums to 12, so it reports the result of round 12. If that round is
// already closed and its result is still unknown, the change is old news and must not end the live
// round. A damaged context or a missing committed score gives kNotALateResult.
std::uint8_t late_score_result(std::uint32_t closed_round) {
  struct Seen {
    ScorePair committed;
    bool sum_known = false;
    std::vector<std::uint32_t> unknown;
    std::optional<ScorePair> previous;
  };
  auto& guarded = match_context();
  if (guarded.is_damaged()) return kNotALateResult;
  const auto seen = guarded.inspect([](const MatchContext& c) -> std::optional<Seen> {
    if (!c.committed_score) return std::nullopt;
    const std::uint32_t sum = c.committed_score->left + c.committed_score->right;
    const auto record = std::find_if(c.round_ledger.begin(), c.round_ledger.end(),
                                     [sum](const RoundRecord& r) { return r.round_index == sum; });
    // Everything needed is copied in one read, so the score, the ledger and the previous score
    // belong to the same moment, and the later ledger calls run outside this callback.
    return Seen{*c.committed_score, record != c.round_ledger.end() && record->result_known, unknown_rounds(c),
                c.previous_score};
  });
  if (!seen) return kNotALateResult;

  const ScorePair now_score = seen->committed;
  const std::uint32_t sum = now_score.left + now_score.right;
  const std::uint32_t counter = detection_statics().round_count.load();
  std::uint32_t target = sum;
  if (services::sw::late_result_target()) {
    // The target may move from the round named by the sum to a round whose result is still open;
    // without such a round it stays at the sum.
    if (const auto latest = latest_unknown_round(sum, counter, seen->unknown, false)) target = *latest;
  }
  const std::uint32_t entry = detection_statics().live_round_entry_count.load();
  const std::uint32_t limit = std::min(closed_round, entry);
  // The target may not pass either count. With both at 12, target 12 goes on and 13 is left to the
  // caller as a possible new round end. A known result for round `sum` also means there is nothing
  // late to deliver.
  if (target > limit || seen->sum_known) return kNotALateResult;

  std::string retro = "tek-tarafli +1 degil → sonuc yazilmadi";
  if (seen->previous) {
    // Only a step of one point names a winner. Any other change writes no result, yet the verdict
    // below still holds back a round end.
    if (const auto won = one_round_step(*seen->previous, now_score)) {
      std::string note;
      // confirm_round_outcome comes first because it must run for any target. The queued result
      // needs it to succeed and also needs entry and target to equal the sum, so a redirected
      // target updates the ledger only.
      if (confirm_round_outcome(target, *won) && entry == sum && target == sum) {
        if (const auto close = take_unresolved_close(sum)) {
          queue_score_confirmed_result(sum, *won, fmt::format("{} - {}", now_score.left, now_score.right));
          note = late_result_note(true, close->elapsed_ms, close->by_round_timer);
        }
      }
      const std::string stale_target =
          target != sum ? fmt::format(" (D1-d hedef: bayat defterin en son bilinmeyen round'u; toplam {})", sum) : "";
      retro = fmt::format("round {} won={}{}{}", target, *won, stale_target, note);
    }
  }
  log::warn("score-late",
            "{} → {}-{}: toplam {} ≤ kapanmis round ({} / giris {}) — ONCEKI round'un gecikmis sonucu, round-sonu "
            "URETILMEDI; SCORE-RETRO: {} (LOGLAR-04)",
            debug_pair(seen->previous), now_score.left, now_score.right, sum, closed_round,
            entry == kNoRound ? std::string("-") : fmt::to_string(entry), retro);
  snapshot_prev_score();
  return kLateResultOfPreviousRound;
}

// A one-sided jump proves who won the added rounds: 8-6 to 10-6 means two wins. If both sides
// grew, the order of the points can't be known, so that case is only logged.
void fill_unknown_rounds(std::uint32_t old_left, std::uint32_t old_right, std::uint32_t new_left,
                         std::uint32_t new_right, std::string_view source, bool fill) {
  auto& guarded = match_context();
  if (guarded.is_damaged()) return;
  std::vector<std::uint32_t> unknown = guarded.inspect([](const MatchContext& c) { return unknown_rounds(c); });

  std::optional<bool> won;
  std::uint32_t k = 0;
  // The other side may stay level or drop, as a recovery can also correct a score that was too
  // high; only growth on both sides is ambiguous.
  if (new_left > old_left && new_right <= old_right) {
    won = true;
    k = new_left - old_left;
  } else if (new_right > old_right && new_left <= old_left) {
    won = false;
    k = new_right - old_right;
  }
  if (!won) {
    if (new_left > old_left && new_right > old_right) {
      log::info("score-retro",
                "yakalama {}-{} → {}-{} ({}): karışık yön (+{} sol / +{} sağ) — bilinmeyen round'lara yön YAZILMADI "
                "(hangi round hangi puan bilinemez; D1-d)",
                old_left, old_right, new_left, new_right, source, new_left - old_left, new_right - old_right);
    }
    return;
  }

  const std::uint32_t total = new_left + new_right;
  std::erase_if(unknown, [total](std::uint32_t r) { return r < 1 || r > total; });
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  // Keeps the newest k rounds, as the jump can't account for more. With unknown rounds 3, 9, 15
  // and 16 and k = 2, rounds 15 and 16 remain. The sort above is what puts the oldest at the
  // front, and it also lets std::unique remove duplicates.
  if (unknown.size() > k) unknown.erase(unknown.begin(), unknown.end() - k);
  if (unknown.empty()) return;

  if (!fill) {
    std::vector<std::string> pairs;
    for (const std::uint32_t round : unknown) pairs.push_back(fmt::format("({}, {})", round, *won));
    log::info("score-retro",
              "yakalama {}-{} → {}-{} ({}): tek yönlü puan korunumu [{}] YAZARDI — KAPALI (gözlem; açmak için "
              "ORVEK_CATCHUP_FILL=1; D1-d)",
              old_left, old_right, new_left, new_right, source, fmt::join(pairs, ", "));
    return;
  }
  for (const std::uint32_t round : unknown) {
    // A round whose outcome isn't accepted is skipped without a log line, and the rest are still
    // tried.
    if (!confirm_round_outcome(round, *won)) continue;
    log::info("score-retro",
              "yakalama {}-{} → {}-{} ({}): round {} sonucu tek yönlü puan korunumundan → won={} (D1-d, "
              "ORVEK_CATCHUP_FILL=1)",
              old_left, old_right, new_left, new_right, source, round, *won);
  }
}

// Returns nothing, so it can't stop or permit the close; its one lasting effect is the suspect
// flag. `reason` and `result` only shape the log text.
void allow_round_end_by_score(bool died, std::string_view reason, std::uint8_t result) {
  if (died || !services::sw::suspect_close()) return;
  const SuspectEvidence evidence = suspect_evidence();
  // The signature holding now is enough. A peak latched earlier in the round counts only with its
  // switch on.
  if (!evidence.signature_now && !(services::sw::suspect_peak() && evidence.peak_latched)) return;
  const std::string_view outcome = result == kRoundWon ? "WON" : result == kRoundLost ? "LOST" : "unknown";
  log::warn("death",
            "{} kapanışı: ölüm bayrağı yok ama ŞÜPHE bayrağı var (canlı HP örneğinden sonra ardışık HP-None anlık {} / "
            "round-yerel tepe {}, COMBAT-RPT≥25 seri başında; izleyici şeridi okunamadı; won={}) → OLASI ÖLÜM: rapora "
            "died=true (kanıt=suspect), kart/dispatch YOK (D2-a/b; kapatmak için ORVEK_SUSPECT_CLOSE=0 / "
            "ORVEK_SUSPECT_PEAK=0)",
            reason, evidence.hp_none_run, evidence.peak, outcome);
  raise_suspect_death_flag();
}

}  // namespace orvek::detection
