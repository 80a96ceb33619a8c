/*
 * Implements access to the shared match record: copying getters, the death snapshot, and small
 * rules over a record the caller already holds. Getters go through read_field, which copies under
 * the read lock, so callers keep no reference into the record. Where a death location is wanted,
 * the stored death texts come first and pick_fresher_sample then weighs the confirmed alive
 * callout against the last seen one. Scores that must be read without that lock live in ScoreMarks
 * as separate atomics, so several of them read in a row need not belong to the same moment.
 */
#include "detection/match_context.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "detection/game_state.h"
#include "ocr/log_safe_text.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Inclusive: a direction read exactly 10 ticks before the reference still counts.
constexpr std::uint64_t kFreshDirectionTicks = 10;
// A last seen callout older than this cannot displace a different confirmed one, though it may
// still be used when there is no confirmed callout.
constexpr std::uint64_t kSeenGraceMs = 30'000;
// When the confirmed callout is older than the seen one by more than this, the seen one wins
// whatever the switch says.
constexpr std::uint64_t kConfirmedStaleMs = 15'000;
// The smaller lead, from exactly 3 s upwards, which counts only with prefer_fresh_seen on.
constexpr std::uint64_t kFreshSeenLeadMs = 3'000;
// Applied last, to whichever sample was chosen; beyond it no location is reported at all.
constexpr std::uint64_t kSampleTooOldMs = 100'000;

std::uint64_t wall_now() { return static_cast<std::uint64_t>(core::wall_clock_ms()); }

// The plain auto return type drops references, so the result is a copy that stays valid after the
// lock is released.
template <typename Fn>
auto read_field(Fn&& fn) {
  return match_context().inspect([&](const MatchContext& context) { return fn(context); });
}

}  // namespace

// A function-local static is built on first use, safely across threads, so references to the
// record stay valid while the program runs.
MatchContextStore& MatchContextStore::instance() {
  static MatchContextStore store;
  return store;
}

// The members are reset one after another, not as one step, so another thread could see a mixture.
void MatchContextStore::reset_for_test() {
  record.reset_for_test();
  match_generation.store(0);
  context_epoch.store(0);
  combat_facts.reset_for_test();
}

ScoreMarks& ScoreMarks::instance() {
  static ScoreMarks marks;
  return marks;
}

void ScoreMarks::reset_for_test() {
  committed_score_packed.store(0);
  committed_high_score.store(0);
  last_read_packed.store(0);
  last_read_ms.store(0);
  // The unset value here is kNoRound, not 0 as for the other marks, which keeps a round count of 0
  // distinct from "not recorded".
  last_read_round_count.store(kNoRound);
  pending_observation.store(0);
  round_read_repeated_max.store(0);
  round_read_single_max.store(0);
}

std::string get_match_map() {
  return read_field([](const MatchContext& c) { return c.map; });
}
std::string get_match_mode() {
  return read_field([](const MatchContext& c) { return c.mode; });
}
std::string get_match_side() {
  return read_field([](const MatchContext& c) { return c.side; });
}
std::string get_match_agent() {
  return read_field([](const MatchContext& c) { return c.agent; });
}
std::string get_killer_text() {
  return read_field([](const MatchContext& c) { return c.killer_text; });
}
std::string get_death_location() {
  return read_field([](const MatchContext& c) { return c.death_location; });
}
std::string get_match_context_text_a() {
  return read_field([](const MatchContext& c) { return c.death_direction; });
}
std::string get_match_context_text_b() {
  return read_field([](const MatchContext& c) { return c.weapon_text; });
}
std::string get_match_context_text_c() {
  return read_field([](const MatchContext& c) { return c.spare_text; });
}
std::string get_match_context_text_d() {
  return read_field([](const MatchContext& c) { return c.spectated_ally; });
}
std::vector<std::string> get_match_context_text_list() {
  return read_field([](const MatchContext& c) { return c.route; });
}
std::vector<RoundRecord> get_round_history() {
  return read_field([](const MatchContext& c) { return c.round_ledger; });
}
std::vector<std::string> get_recent_agent_reads() {
  return read_field([](const MatchContext& c) { return c.recent_agent_reads; });
}

std::string get_death_context_text() {
  struct Direction {
    std::string text;
    std::uint32_t tick = 0;
  };
  // Text and tick are taken under one lock, so the age computed below belongs to this very text.
  auto direction = read_field([](const MatchContext& c) { return Direction{c.damage_direction, c.damage_direction_tick}; });
  const auto& statics = detection_statics();
  // After a death the age is measured to the death tick, so the answer does not expire while time
  // passes. Read at tick 50 with death at 58 gives 8 and is returned; death at 61 gives 11 and
  // yields an empty text.
  const std::uint32_t reference =
      statics.died_this_round.load() ? statics.death_tick.load() : statics.live_round_ticks.load();
  if (elapsed_between(reference, direction.tick) > kFreshDirectionTicks) return {};
  // A member of a local is not moved implicitly on return, so the move has to be written out.
  return std::move(direction.text);
}

std::string get_death_location_snapshot() {
  // Read before the lock is taken, to keep work under the read lock small.
  const bool prefer_fresh_seen = services::sw::loc_fresh_seen();
  return read_field([&](const MatchContext& c) {
    if (!c.death_moment_callout.empty()) return c.death_moment_callout;
    return pick_fresher_sample(c.alive_location, c.alive_location_ms, c.last_seen_location, c.last_seen_ms, wall_now(),
                               prefer_fresh_seen)
        .text;
  });
}

DeathSnapshot get_death_snapshot() {
  DeathSnapshot snapshot;
  // Loaded before the record on purpose. A full reset raises the epoch only after clearing the
  // record, so data from the old match can never carry the new epoch. The reverse order would
  // allow that.
  snapshot.context_epoch = MatchContextStore::instance().context_epoch.load();
  const bool prefer_fresh_seen = services::sw::loc_fresh_seen();
  match_context().inspect([&](const MatchContext& c) {
    const std::uint64_t now = wall_now();
    if (!c.death_location.empty()) {
      snapshot.location = c.death_location;
      // A death-frame read is known with age 0. A ring-walk location, or one without a source, is
      // still handed out as text, but location_known stays false.
      if (c.death_location_source == DeathLocationSource::DeathFrame) {
        snapshot.location_known = true;
      } else if (c.death_location_source == DeathLocationSource::AliveSample && c.death_location_ms != 0) {
        snapshot.location_known = true;
        snapshot.location_age_ms = elapsed_between(now, c.death_location_ms);
      }
    } else if (!c.death_moment_callout.empty()) {
      snapshot.location = c.death_moment_callout;
      snapshot.location_known = c.death_callout_certain;
    } else {
      // Reached only when no text was stored for the death itself. A sample rejected as too old
      // comes back with empty text and time 0, so it ends up as not known.
      auto sample = pick_fresher_sample(c.alive_location, c.alive_location_ms, c.last_seen_location, c.last_seen_ms,
                                        now, prefer_fresh_seen);
      snapshot.location_known = !sample.text.empty() && sample.time_ms != 0;
      // A sample without a time has no age worth reporting.
      if (sample.time_ms != 0) snapshot.location_age_ms = elapsed_between(now, sample.time_ms);
      snapshot.location = std::move(sample.text);
    }
    // Reported beside the chosen location whichever branch ran, and without the 100 s limit, so
    // the caller must judge its age.
    snapshot.last_seen_location = c.last_seen_location;
    snapshot.last_seen_known = !c.last_seen_location.empty() && c.last_seen_ms != 0;
    if (snapshot.last_seen_known) snapshot.last_seen_age_ms = elapsed_between(now, c.last_seen_ms);
  });
  return snapshot;
}

std::optional<CombatFacts> get_pending_vision_pair(std::uint32_t death_seq) {
  // 0 stands for no death, and a default CombatFacts carries it too, so it must not be allowed to
  // match.
  if (death_seq == 0) return std::nullopt;
  auto stored = MatchContextStore::instance().combat_facts.read();
  // The slot holds only the latest parsed death; facts of another death must not be credited to
  // this one.
  if (!stored || stored->death_seq != death_seq) return std::nullopt;
  return stored;
}

std::string format_committed_score(const MatchContext& context) {
  if (!context.committed_score) return "?-?";
  return fmt::format("{} - {}", context.committed_score->left, context.committed_score->right);
}

std::string format_committed_score() {
  // Hands the locked record to the overload above, which takes no lock of its own.
  return read_field([](const MatchContext& c) { return format_committed_score(c); });
}

void clear_recent_reads() {
  write_match_context([](MatchContext& c) {
    // Swapped out rather than cleared, so their storage goes too.
    std::string().swap(c.weapon_text);
    std::string().swap(c.spare_text);
  });
}

std::string clone_context_text(const MatchContext& context) { return context.mode; }

// Our side is compared first, so if both scores rose the round counts as won. From 4-3 to 4-4
// gives kRoundLost; unchanged or lower scores give kRoundUnknown.
std::uint8_t round_winner_from_scores(const MatchContext& context) {
  if (!context.committed_score || !context.previous_score) return kRoundUnknown;
  if (context.committed_score->left > context.previous_score->left) return kRoundWon;
  if (context.committed_score->right > context.previous_score->right) return kRoundLost;
  return kRoundUnknown;
}

bool is_last_round_death_latch(const MatchContext& context) {
  return context.round_close_source == "last_round_death_latch";
}

// Compares ages, not times. With the confirmed callout 20,000 ms old and a different seen one
// 2,000 ms old, 20,000 exceeds 2,000 + 15,000 and the seen one is taken. At 8,000 ms it only
// reaches the 3 s lead, so prefer_fresh_seen decides.
FresherSample pick_fresher_sample(std::string_view confirmed, std::uint64_t confirmed_ms, std::string_view seen,
                                  std::uint64_t seen_ms, std::uint64_t now_ms, bool prefer_fresh_seen) {
  const std::uint64_t confirmed_age = confirmed.empty() ? 0 : elapsed_between(now_ms, confirmed_ms);
  const std::uint64_t seen_age = seen.empty() ? 0 : elapsed_between(now_ms, seen_ms);
  std::string label;
  bool take_seen = false;
  if (confirmed.empty()) {
    if (seen.empty()) return FresherSample{{}, "okuma yok", 0};
    label = "seen-only";
    take_seen = true;
  } else if (seen.empty() || confirmed == seen) {
    label = "canonical";
  } else if (seen_age > kSeenGraceMs) {
    label = "canonical (grace)";
  } else if (confirmed_age > seen_age + kConfirmedStaleMs) {
    label = "seen-taze (canonical esasli bayat)";
    take_seen = true;
  } else if (confirmed_age >= seen_age + kFreshSeenLeadMs && prefer_fresh_seen) {
    label = "seen-taze (D6: canonical en az 3 sn daha bayat)";
    // With the switch off the confirmed callout stays, and the label records what the rule would
    // have chosen.
    take_seen = true;
  } else if (confirmed_age >= seen_age + kFreshSeenLeadMs) {
    // The label reaches the death log line, so the callout goes in log-safe form.
    label = fmt::format("canonical (grace) [D6 KAPALI — açık olsaydı '{}']", ocr::clean_ocr_text(seen));
  } else {
    label = "canonical (grace)";
  }
  const std::uint64_t age = take_seen ? seen_age : confirmed_age;
  // Better no location than a wrong one: a chosen sample aged 120,000 ms returns empty text and
  // time 0, with the reason kept in the label.
  if (age > kSampleTooOldMs) {
    return FresherSample{{}, fmt::format("{} ama {} ms bayat → Unknown (yanlis siteden iyidir)", label, age), 0};
  }
  return FresherSample{std::string(take_seen ? seen : confirmed),
                       fmt::format("{} — yas canonical={} ms / seen={} ms", label, confirmed_age, seen_age),
                       take_seen ? seen_ms : confirmed_ms};
}

}  // namespace orvek::detection
