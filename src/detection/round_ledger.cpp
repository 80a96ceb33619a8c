/*
 * Writes and queries the per-round records held in MatchContext. Each writer does its lookup and
 * its change inside one write_match_context callback, so both see the same ledger. Where a writer
 * logs or reports success, the outcome leaves the callback through a local flag that starts false,
 * and the log line is written after the callback from that flag. Apart from the insert and the
 * death move, writers need an existing record for the round and otherwise change nothing. The last
 * three functions touch no shared state and decide from their arguments alone.
 */
#include "detection/round_ledger.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "ocr/log_safe_text.h"

namespace orvek::detection {
namespace {

constexpr std::string_view kTag = "round-history";

// The pointer goes straight into the vector, so it holds only until the ledger grows and must not
// leave the callback that looked it up.
RoundRecord* find_round(std::vector<RoundRecord>& ledger, std::uint32_t round_index) {
  auto it = std::find_if(ledger.begin(), ledger.end(),
                         [&](const RoundRecord& record) { return record.round_index == round_index; });
  return it == ledger.end() ? nullptr : &*it;
}

bool has_round(const std::vector<RoundRecord>& ledger, std::uint32_t round_index) {
  return std::any_of(ledger.begin(), ledger.end(),
                     [&](const RoundRecord& record) { return record.round_index == round_index; });
}

// Three-way code to optional: unknown becomes absent, kRoundWon true, and every other code false.
std::optional<bool> result_of_code(std::uint8_t code) {
  if (code == kRoundUnknown) return std::nullopt;
  return code == kRoundWon;
}

}  // namespace

std::string_view optional_result_text(std::optional<bool> result) noexcept {
  if (!result) return "None";
  return *result ? "Some(true)" : "Some(false)";
}

bool upsert_round_record(RoundRecordInput input) {
  std::size_t total = 0;
  bool appended = false;
  write_match_context([&](MatchContext& context) {
    // Checked before any text is moved out of the input; this keeps a round number unique in the
    // ledger.
    if (has_round(context.round_ledger, input.round_index)) return;
    // death_type, death_source and death_position_age_sec have no input field and stay at their
    // defaults until their own setters run.
    RoundRecord record;
    record.side = std::move(input.side);
    record.death_position = std::move(input.death_position);
    record.killer = std::move(input.killer);
    record.death_direction = std::move(input.death_direction);
    record.economy = std::move(input.economy);
    record.death_timing = std::move(input.death_timing);
    record.round_index = input.round_index;
    record.died = input.died;
    record.won = input.won;
    record.result_known = input.result_known;
    record.ult_ready = input.ult_ready;
    record.allies_alive = input.allies_alive;
    record.enemies_alive = input.enemies_alive;
    context.round_ledger.push_back(std::move(record));
    total = context.round_ledger.size();
    appended = true;
  });
  // Reading input.round_index here is fine after the moves, because only the strings were moved
  // from.
  if (appended) log::info(kTag, "recorded round {} (total tracked: {})", input.round_index, total);
  return appended;
}

void set_round_result(std::uint32_t round_index, std::string_view death_source) {
  write_match_context([&](MatchContext& context) {
    // Unlike the other setters this one overwrites whatever was there, an empty text included.
    if (auto* record = find_round(context.round_ledger, round_index)) record->death_source = std::string(death_source);
  });
}

void set_round_death_type(std::uint32_t round_index, std::string_view death_type) {
  if (death_type.empty()) return;
  bool changed = false;
  write_match_context([&](MatchContext& context) {
    auto* record = find_round(context.round_ledger, round_index);
    // An equal text counts as no change, so repeating the same answer for a round logs only once.
    if (record == nullptr || record->death_type == death_type) return;
    record->death_type = std::string(death_type);
    changed = true;
  });
  // The death type comes from the AI answer, not from the screen.
  if (changed) log::info(kTag, "round {} death_type='{}'", round_index, death_type);
}

bool set_round_position_age(std::uint32_t round_index, std::string_view position, std::uint32_t seconds) {
  if (position.empty()) return false;
  bool set = false;
  write_match_context([&](MatchContext& context) {
    auto* record = find_round(context.round_ledger, round_index);
    // The exact text match ties the age to the position it was measured for: an age for one
    // callout is not attached to a record holding another. The age is optional, so a stored 0
    // seconds also counts as set and blocks a second write.
    if (record == nullptr || !record->died || record->death_position != position || record->death_position_age_sec) {
      return;
    }
    record->death_position_age_sec = seconds;
    set = true;
  });
  return set;
}

void fill_round_killer(std::uint32_t round_index, std::string_view killer) {
  bool filled = false;
  write_match_context([&](MatchContext& context) {
    auto* record = find_round(context.round_ledger, round_index);
    if (record == nullptr || !record->killer.empty()) return;
    record->killer = std::string(killer);
    filled = true;
  });
  // The record keeps the killer text as given; only the log line gets the cleaned form.
  if (filled) log::info(kTag, "round {} killer upgraded → '{}'", round_index, ocr::clean_ocr_text(killer));
}

bool confirm_round_outcome(std::uint32_t round_index, bool won) {
  bool confirmed = false;
  write_match_context([&](MatchContext& context) {
    auto* record = find_round(context.round_ledger, round_index);
    // won and result_known change together, and only while the result is unknown, so the first
    // confirmation stands and a later opposite one returns false.
    if (record == nullptr || record->result_known) return;
    record->won = won;
    record->result_known = true;
    confirmed = true;
  });
  if (confirmed) log::info(kTag, "round {} outcome confirmed → won={} (was unknown)", round_index, won);
  return confirmed;
}

// Splits one record in two. Moving a death from round 7 to 6 with kRoundLost appends a record 6
// carrying the death, killer, side and economy of 7 with a known loss, while 7 keeps just its
// number and its own result.
bool move_protected_death(std::uint32_t from_round, std::uint32_t to_round, std::uint8_t result_code) {
  if (from_round == to_round) return false;
  bool moved = false;
  write_match_context([&](MatchContext& context) {
    auto& ledger = context.round_ledger;
    // Refusing an occupied target keeps round numbers unique, since the new record is appended
    // without another check.
    if (has_round(ledger, to_round)) return;
    auto it = std::find_if(ledger.begin(), ledger.end(),
                           [&](const RoundRecord& record) { return record.round_index == from_round && record.died; });
    if (it == ledger.end()) return;
    // Built aside and appended after R is cleared: appending first could move R.
    RoundRecord target = *it;
    target.round_index = to_round;
    target.won = result_code == kRoundWon;
    target.result_known = result_code != kRoundUnknown;
    // Starting from a default record drops everything that described the death, including died,
    // the alive counts and the position age.
    RoundRecord kept;
    kept.round_index = it->round_index;
    kept.won = it->won;
    kept.result_known = it->result_known;
    *it = std::move(kept);
    // The moved round lands at the end of the ledger, so a lower number can follow a higher one.
    ledger.push_back(std::move(target));
    moved = true;
  });
  if (moved) {
    log::info(kTag, "RETRO'nun koruduğu ölüm round {} → {} taşındı (won={}); round {} RETRO kararıyla ölümsüz (DT5)",
              from_round, to_round, optional_result_text(result_of_code(result_code)), from_round);
  }
  return moved;
}

// Records won, lost, unknown, won give "2 - 1"; the unknown one is on neither side.
std::optional<std::string> count_history_results() {
  struct Tally {
    std::uint32_t won = 0;
    std::uint32_t lost = 0;
  };
  const Tally tally = match_context().inspect([](const MatchContext& context) {
    Tally t;
    for (const auto& record : context.round_ledger) {
      if (!record.result_known) continue;
      (record.won ? t.won : t.lost) += 1;
    }
    return t;
  });
  if (tally.won == 0 && tally.lost == 0) return std::nullopt;
  return fmt::format("{} - {}", tally.won, tally.lost);
}

// With target 5 and unknown rounds 2, 7, 4 and 0 the answer is 4: 7 lies beyond the target and 0
// is no round. The list may be in any order. With closed_only and a round_counter of 4, target 5
// gives nothing.
std::optional<std::uint32_t> latest_unknown_round(std::uint32_t target, std::uint32_t round_counter,
                                                  const std::vector<std::uint32_t>& unknown_rounds, bool closed_only) {
  if (closed_only && target > round_counter) return std::nullopt;
  std::optional<std::uint32_t> best;
  for (const std::uint32_t round : unknown_rounds) {
    if (round >= 1 && round <= target && (!best || round > *best)) best = round;
  }
  return best;
}

// Guards against crediting a new death with the killer line of the previous one. The order
// matters: a killer already held for a died round ends the question before the previous death is
// looked at.
bool killer_attribution_allowed(bool died, bool killer_empty, const PreviousKiller& previous,
                                std::string_view candidate, bool same_round) {
  if (died && !killer_empty) return false;
  if (std::holds_alternative<NoPreviousDeath>(previous)) return true;
  // With the earlier text unread there is nothing to compare the candidate with, so the death or
  // the same round has to vouch for it.
  if (std::holds_alternative<PreviousKillerUnread>(previous)) return died || same_round;
  // A differing text must be new; an identical one is accepted only when same_round is true.
  return std::get<PreviousKillerKnown>(previous).text != candidate ? true : same_round;
}

// The delay is shown in seconds with one decimal, so 2500 ms reads "+2.5 sn". closed_by_counter
// only picks the wording.
std::string late_result_note(bool closed_unknown, std::uint64_t elapsed_ms, bool closed_by_counter) {
  if (!closed_unknown) return {};
  const double seconds = static_cast<double>(elapsed_ms) / 1000.0;
  if (closed_by_counter) {
    return fmt::format(
        " — round sayacı kapanışından +{:.1f} sn sonra (round 'sonuç bilinmiyor' kapanmıştı; rapor satırı yükseltilir "
        "— DT2/D5)",
        seconds);
  }
  return fmt::format(
      " — tören kapanışından +{:.1f} sn sonra (round 'sonuç bilinmiyor' kapanmıştı; rapor satırı yükseltilir — DT2)",
      seconds);
}

}  // namespace orvek::detection
