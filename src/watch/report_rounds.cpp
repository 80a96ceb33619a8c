/*
 * Keeps the process-wide list of report rows and reads, repairs and overrides the score texts in
 * them. Writers change the list under its lock and then move the revision on, which tells readers
 * to copy again. Dropping the rows also moves the epoch on, so a row tagged for the dropped match
 * is refused when it arrives late. The score functions share one parser and work on the caller's
 * values, without touching the shared list.
 */
#include "watch/report_rounds.h"

#include <charconv>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "detection/match_context.h"

namespace orvek::watch {

namespace {

// from_chars accepts neither blanks nor a plus sign, so both are removed first, and it must then
// consume the whole rest. " +13 " gives 13; "13a", "1 3" and a number past 32 bits give nothing.
std::optional<std::uint32_t> parse_score_side(std::string_view part) {
  part = core::trim_ascii(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto* end = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(part.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> total_of(std::string_view text) { return parse_score_dash_pair(text); }

}  // namespace

ReportRoundList& ReportRoundList::instance() {
  static ReportRoundList list;
  return list;
}

bool ReportRoundList::push_round_record(RoundFeedback row) {
  row.match_generation = detection::MatchContextStore::instance().match_generation.load();
  // Copied out because the row is moved into the list below, while the refusal log still needs the
  // tag.
  const std::uint32_t tag = row.report_epoch;
  const bool taken = rows_.write([&](std::vector<RoundFeedback>& rows) {
    // Tested under the same lock that drop_all holds to change the epoch. Tested outside, a drop
    // could slip in between and the old match's row would land in the new list. Tag 0 means
    // untagged and skips the test.
    if (tag != 0 && tag != epoch_.load()) return false;
    rows.push_back(std::move(row));
    return true;
  });
  // Moves on even after a refusal, so a new revision means only that the rows may have changed.
  revision_.fetch_add(1);
  if (!taken) {
    log::info("match-state", "önceki maçın round satırı reddedildi (epoch {} ≠ {}) — yeni maçın raporuna girmez", tag,
              epoch_.load());
  }
  return taken;
}

std::optional<std::size_t> ReportRoundList::drop_all() {
  if (rows_.is_damaged()) return std::nullopt;
  const std::size_t dropped = rows_.write([&](std::vector<RoundFeedback>& rows) {
    const std::size_t count = rows.size();
    rows.clear();
    std::uint32_t next = epoch_.load() + 1;
    // After 4294967295 the counter wraps to 0, which marks untagged rows, so it is skipped and the
    // epoch restarts at 1.
    if (next == 0) next = 1;
    epoch_.store(next);
    return count;
  });
  revision_.fetch_add(1);
  return dropped;
}

std::size_t ReportRoundList::size() const {
  return rows_.inspect([](const std::vector<RoundFeedback>& rows) { return rows.size(); });
}

RoundFeedback new_report_round(std::uint32_t round, std::string score, std::uint8_t result_kind) {
  RoundFeedback row;
  row.round = round;
  row.score = std::move(score);
  row.result = result_kind == 0 ? "loss" : result_kind == 1 ? "win" : "unknown";
  return row;
}

// "13 - 7" gives 13 and 7. "13" has no dash, "13-7-2" has two and "-7" has an empty left side, so
// all three give nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_score_pair(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  const auto ours = parse_score_side(text.substr(0, dash));
  const auto theirs = parse_score_side(text.substr(dash + 1));
  if (!ours || !theirs) return std::nullopt;
  return std::pair{*ours, *theirs};
}

std::optional<std::uint64_t> parse_score_dash_pair(std::string_view text) {
  const auto pair = parse_score_pair(text);
  if (!pair) return std::nullopt;
  // Widened before adding, so two large 32-bit counts cannot overflow the sum.
  return std::uint64_t{pair->first} + pair->second;
}

// Text between the runs only separates them: "R12: 13-7" gives 12, 13, 7. A run too large for 32
// bits is skipped and the scan goes on behind it.
std::vector<std::uint32_t> parse_number_runs(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec == std::errc()) out.push_back(value);
  }
  return out;
}

std::string format_u32(std::uint32_t value) { return std::to_string(value); }

// An empty result means the newest row was left as it was. Newest "6 - 5" with candidate "7 - 5"
// becomes "7 - 5", since 12 exceeds 11; an unreadable newest after "6 - 4", without a candidate,
// becomes "6 - 4".
FinalScoreRepair fill_final_round_score(std::vector<RoundFeedback>& rows, const std::optional<std::string>& candidate,
                                        bool desync) {
  if (rows.empty()) return {};
  RoundFeedback& newest = rows.back();
  const auto own_total = total_of(newest.score);

  std::optional<std::string> anchor;
  bool anchor_stale = false;
  // Walks from the newest row back and includes the newest itself, so a readable newest score is
  // its own anchor and is not stale.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (!total_of(it->score)) continue;
    anchor = it->score;
    // Only an anchor that stands in for an unreadable newest score can be
    // stale: one recorded before the last full reset belongs to another match.
    anchor_stale = !own_total && it->match_generation != newest.match_generation;
    break;
  }

  const std::optional<std::uint64_t> base = own_total ? own_total : (anchor ? total_of(*anchor) : std::nullopt);
  const auto candidate_total = candidate ? total_of(*candidate) : std::nullopt;
  // With no readable score in the rows, a readable candidate of any total wins. `desync` bars only
  // the candidate; the anchor can still be copied.
  const bool candidate_wins = candidate_total && !desync && (!base || *candidate_total > *base);

  std::string new_text;
  if (candidate_wins) {
    new_text = *candidate;
  } else if (!own_total && anchor) {
    new_text = *anchor;
  } else {
    return {};
  }
  newest.score = new_text;
  // A stale anchor is still written to the row; the flag leaves the decision about it to the
  // caller.
  const bool stale = !own_total && anchor && new_text == *anchor && anchor_stale;
  return {std::move(new_text), stale};
}

// For a win at threshold 13, "12 - 7" becomes "13 - 7", while "13 - 12" keeps its score; a loss
// raises the second number in the same way.
std::optional<VictoryOverride> victory_screen_override(bool is_win, std::string_view row_score,
                                                       std::string_view committed_score, std::uint32_t threshold,
                                                       bool desync) {
  if (desync) return std::nullopt;
  VictoryOverride out{is_win ? "won" : "lost", std::nullopt};
  const auto committed_total = total_of(committed_score);
  const auto row_total = total_of(row_score);
  // The committed score is used only when both texts parse and its total is not behind the row's;
  // otherwise the row's own text is the base.
  const std::string_view base =
      committed_total && row_total && *committed_total >= *row_total ? committed_score : row_score;
  const auto pair = parse_score_pair(base);
  // The end screen's result stands even when no score can be read, so the override goes out
  // without one.
  if (!pair) return out;
  auto [ours, theirs] = *pair;
  if (is_win && ours < threshold) {
    out.score = fmt::format("{} - {}", ours + 1, theirs);
  } else if (!is_win && theirs < threshold) {
    out.score = fmt::format("{} - {}", ours, theirs + 1);
  } else {
    out.score = std::string(base);
  }
  return out;
}

}  // namespace orvek::watch
