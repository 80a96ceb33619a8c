/*
 * Exercises the shared match record and the functions that read it, write it or judge values taken
 * from it. Tests put values in through assign or edit and read them back through the getters,
 * which answer with empty values once the record's lock is damaged. The death snapshots and the
 * fresher-sample choice turn stored times into ages, so their tests place each stamp relative to
 * one clock reading. Poisoning comes after the writes a test depends on, because a damaged record
 * accepts no more. The context epoch and the combat facts sit beside the record in the same store
 * and do not change when the record is replaced.
 */
#include "detection/match_context.h"

#include <functional>

#include <gtest/gtest.h>

#include "detection/game_state.h"
#include "detection/record_fixture.h"
#include "ocr/log_safe_text.h"

namespace orvek::detection {
namespace {

using MatchContextTest = RecordTest;

// The texts behind the single-value getters all differ from one another, so a getter that copies
// the wrong field fails its comparison.
MatchContext filled_record() {
  MatchContext c;
  c.map = "ascent";
  c.mode = "competitive";
  c.side = "attacking";
  c.agent = "jett";
  c.killer_text = "killed by sova";
  c.death_location = "a main";
  c.death_direction = "left";
  c.weapon_text = "vandal";
  c.spare_text = "spare";
  c.spectated_ally = "omen";
  c.route = {"a main", "a site"};
  c.recent_agent_reads = {"sova", "reyna"};
  c.round_ledger.emplace_back();
  c.round_ledger.back().round_index = 1;
  c.committed_score = ScorePair{3, 2};
  return c;
}

// std::function lets plain getter functions and a lambda share one table, which the test walks
// once healthy and once damaged.
struct GetterCase {
  const char* name;
  std::function<std::string()> get;
  std::string filled;
};

// The stored values are the same in both passes; just the lock differs. The second pass therefore
// shows that getters answer empty because of the damage and not because the fields are.
TEST_F(MatchContextTest, TextGettersCopyTheirFieldAndReadEmptyFromADamagedLock) {
  const GetterCase cases[] = {
      {"map", get_match_map, "ascent"},
      {"mode", get_match_mode, "competitive"},
      {"side", get_match_side, "attacking"},
      {"agent", get_match_agent, "jett"},
      {"killer", get_killer_text, "killed by sova"},
      {"death location", get_death_location, "a main"},
      {"text a is the death direction", get_match_context_text_a, "left"},
      {"text b is the weapon", get_match_context_text_b, "vandal"},
      {"text c is the spare text", get_match_context_text_c, "spare"},
      {"text d is the spectated ally", get_match_context_text_d, "omen"},
      {"committed score", [] { return format_committed_score(); }, "3 - 2"},
  };
  match_context().assign(filled_record());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.get(), c.filled);
  }
  EXPECT_EQ(get_match_context_text_list(), (std::vector<std::string>{"a main", "a site"}));
  EXPECT_EQ(get_recent_agent_reads(), (std::vector<std::string>{"sova", "reyna"}));
  EXPECT_EQ(get_round_history().size(), 1u);

  poison_record();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The score is the one getter with a placeholder of its own; the remaining rows must give an
    // empty string.
    EXPECT_EQ(c.get(), c.name == std::string("committed score") ? "?-?" : "");
  }
  EXPECT_TRUE(get_match_context_text_list().empty());
  EXPECT_TRUE(get_recent_agent_reads().empty());
  EXPECT_TRUE(get_round_history().empty());
  // A snapshot of a damaged record still carries the store's context epoch, so this equality needs
  // that epoch to be at its default here.
  EXPECT_EQ(get_death_snapshot(), DeathSnapshot{});
}

// A refused write reports false and leaves the lock damaged, so writing is no way to repair the
// record.
TEST_F(MatchContextTest, ADamagedLockIsNotWritten) {
  poison_record();
  EXPECT_FALSE(write_match_context([](MatchContext& c) { c.map = "bind"; }));
  EXPECT_TRUE(match_context().is_damaged());
  // This call returns nothing, so the lock state is the visible sign that it did not repair the
  // record either.
  clear_recent_reads();
  EXPECT_TRUE(match_context().is_damaged());
}

// The score is optional, so a missing one and a real 0 - 0 stay apart; treating zeros as missing
// would hide the start of a match.
TEST_F(MatchContextTest, CommittedScoreTextTellsNoScoreFromZeroZero) {
  struct Case {
    const char* name;
    std::optional<ScorePair> score;
    const char* text;
  } cases[] = {
      {"none committed", std::nullopt, "?-?"},
      {"zero zero", ScorePair{0, 0}, "0 - 0"},
      {"seven five", ScorePair{7, 5}, "7 - 5"},
      {"overtime", ScorePair{14, 13}, "14 - 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edit([&](MatchContext& m) { m.committed_score = c.score; });
    EXPECT_EQ(format_committed_score(), c.text);
  }
}

// A text is dropped when it equals the last entry, not when it occurs anywhere, so a, b, a is kept
// as a route that returns. At the cap the oldest entry makes room.
TEST_F(MatchContextTest, RouteKeepsTwelveDistinctNeighbours) {
  std::vector<std::string> route;
  push_recent_text(route, "a");
  push_recent_text(route, "a");
  EXPECT_EQ(route, (std::vector<std::string>{"a"}));
  push_recent_text(route, "b");
  push_recent_text(route, "a");
  EXPECT_EQ(route, (std::vector<std::string>{"a", "b", "a"}));

  route.clear();
  // Thirteen different texts are one more than fit: c1 falls out, leaving c2 to c13.
  for (int i = 1; i <= 13; ++i) push_recent_text(route, "c" + std::to_string(i));
  ASSERT_EQ(route.size(), kRecentTextCap);
  EXPECT_EQ(route.front(), "c2");
  EXPECT_EQ(route.back(), "c13");
}

// The age is counted back from the death tick after a death and from the live ticks otherwise. Ten
// ticks still count, eleven do not: 30 - 20 = 10 is fresh, 30 - 19 = 11 is stale. A read later
// than the death is fresh too, which a plain unsigned subtraction of 35 from 30 would miss.
TEST_F(MatchContextTest, DeathDirectionIsFreshForTenTicksBeforeTheReference) {
  struct Case {
    const char* name;
    bool died;
    std::uint32_t death_tick;
    std::uint32_t live_ticks;
    std::uint32_t read_tick;
    const char* expected;
  } cases[] = {
      {"ten ticks before the death", true, 30, 90, 20, "left"},
      {"eleven ticks before the death", true, 30, 90, 19, ""},
      {"read after the death", true, 30, 90, 35, "left"},
      {"no death: live ticks are the reference", false, 30, 90, 80, "left"},
      {"no death: eleven behind the live ticks", false, 30, 90, 79, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tick counters are set in each row so that using the wrong one shows: measured from 90,
    // the read at tick 20 would be stale, and measured from 30, the read at 79 would be fresh.
    detection_statics().died_this_round.store(c.died);
    detection_statics().death_tick.store(c.death_tick);
    detection_statics().live_round_ticks.store(c.live_ticks);
    edit([&](MatchContext& m) {
      m.damage_direction = "left";
      m.damage_direction_tick = c.read_tick;
    });
    EXPECT_EQ(get_death_context_text(), c.expected);
  }
}

// The location text is passed on however it was found, but it counts as known only with a
// trustworthy time: the death frame itself, at age 0, or an alive sample with its stamp. A ring
// walk stays unknown even when a time is stored, and its age is then reported as 0.
TEST_F(MatchContextTest, DeathSnapshotByHowTheLocationWasFound) {
  struct Case {
    const char* name;
    // Receives the current wall time so that a row can store a stamp a fixed age back; the ages
    // are compared exactly afterwards.
    std::function<void(MatchContext&, std::uint64_t now)> set;
    bool known;
    std::uint64_t age;
    const char* location;
  } cases[] = {
      {"read on the death frame",
       [](MatchContext& m, std::uint64_t) {
         m.death_location = "b site";
         m.death_location_source = DeathLocationSource::DeathFrame;
       },
       true, 0, "b site"},
      {"alive sample with its time",
       [](MatchContext& m, std::uint64_t now) {
         m.death_location = "b site";
         m.death_location_source = DeathLocationSource::AliveSample;
         m.death_location_ms = now - 4000;
       },
       true, 4000, "b site"},
      {"alive sample without a time",
       [](MatchContext& m, std::uint64_t) {
         m.death_location = "b site";
         m.death_location_source = DeathLocationSource::AliveSample;
       },
       false, 0, "b site"},
      {"ring walk",
       [](MatchContext& m, std::uint64_t now) {
         m.death_location = "b site";
         m.death_location_source = DeathLocationSource::RingWalk;
         m.death_location_ms = now - 4000;
       },
       false, 0, "b site"},
      {"death-moment callout found by the ring walk",
       [](MatchContext& m, std::uint64_t) {
         m.death_moment_callout = "mid";
         m.death_callout_certain = false;
       },
       false, 0, "mid"},
      {"death-moment callout read on the death frame",
       [](MatchContext& m, std::uint64_t) {
         m.death_moment_callout = "mid";
         m.death_callout_certain = true;
       },
       true, 0, "mid"},
      {"only an alive sample",
       [](MatchContext& m, std::uint64_t now) {
         // With no death text at all the last alive sample stands in for it, known and with its
         // own age of 2'500 ms.
         m.alive_location = "a long";
         m.alive_location_ms = now - 2500;
       },
       true, 2500, "a long"},
      {"nothing", [](MatchContext&, std::uint64_t) {}, false, 0, ""},
  };
  // Set once ahead of the loop: the epoch belongs to the store, so replacing the record in each
  // row leaves it at 7.
  MatchContextStore::instance().context_epoch.store(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each setter touches just the fields it needs, so without a fresh record the location of one
    // row would survive into the next.
    match_context().assign(MatchContext{});
    edit([&](MatchContext& m) { c.set(m, wall_now()); });
    const DeathSnapshot snapshot = get_death_snapshot();
    EXPECT_EQ(snapshot.location_known, c.known);
    EXPECT_EQ(snapshot.location_age_ms, c.age);
    EXPECT_EQ(snapshot.location, c.location);
    EXPECT_EQ(snapshot.context_epoch, 7u);
  }
}

// The last-seen sample has its own fields in the snapshot and also serves as the location when
// nothing better exists. After damage the epoch is the one value that still comes through.
TEST_F(MatchContextTest, DeathSnapshotCarriesTheLastSeenSampleAndTheEpochWhenDamaged) {
  edit([&](MatchContext& m) {
    m.last_seen_location = "heaven";
    m.last_seen_ms = wall_now() - 1200;
  });
  DeathSnapshot snapshot = get_death_snapshot();
  EXPECT_TRUE(snapshot.last_seen_known);
  EXPECT_EQ(snapshot.last_seen_age_ms, 1200u);
  EXPECT_EQ(snapshot.last_seen_location, "heaven");
  EXPECT_EQ(snapshot.location, "heaven");  // the only sample there is

  MatchContextStore::instance().context_epoch.store(3);
  poison_record();
  snapshot = get_death_snapshot();
  DeathSnapshot empty;
  empty.context_epoch = 3;
  EXPECT_EQ(snapshot, empty);
}

// The callout wins although it has no time and the alive sample is just a second old, so this
// choice does not go by age.
TEST_F(MatchContextTest, DeathLocationSnapshotPrefersTheDeathMomentCallout) {
  edit([&](MatchContext& m) {
    m.alive_location = "a long";
    m.alive_location_ms = wall_now() - 1000;
  });
  EXPECT_EQ(get_death_location_snapshot(), "a long");
  edit([](MatchContext& m) { m.death_moment_callout = "mid"; });
  EXPECT_EQ(get_death_location_snapshot(), "mid");
  poison_record();
  EXPECT_EQ(get_death_location_snapshot(), "");
}

// The confirmed text is the default. A differing seen text replaces it if it is at most 30 s old
// and the confirmed one is clearly staler: 20'001 - 5'000 = 15'001 ms is enough by itself, while
// 8'000 - 5'000 = 3'000 ms is enough only with the rule on. At 7'999 the gap is 2'999 ms and the
// confirmed text stays.
TEST_F(MatchContextTest, FresherSampleRule) {
  // Larger than the greatest age in the table, 100'001, so the unsigned subtractions below cannot
  // wrap.
  constexpr std::uint64_t now = 1'000'000;
  struct Case {
    const char* name;
    const char* confirmed;
    std::uint64_t confirmed_age;
    const char* seen;
    std::uint64_t seen_age;
    bool fresh_seen_rule;
    const char* chosen;
    const char* label_start;
  } cases[] = {
      {"no reading", "", 0, "", 0, true, "", "okuma yok"},
      {"seen only", "", 0, "mid", 500, true, "mid", "seen-only — yas canonical=0 ms / seen=500 ms"},
      {"confirmed only", "a main", 700, "", 0, true, "a main", "canonical — yas canonical=700 ms / seen=0 ms"},
      {"equal texts", "a main", 9000, "a main", 100, true, "a main", "canonical —"},
      {"seen older than 30 s", "a main", 40'000, "mid", 30'001, true, "a main", "canonical (grace) —"},
      {"confirmed 15 s staler", "a main", 20'001, "mid", 5'000, false, "mid", "seen-taze (canonical esasli bayat)"},
      {"confirmed 3 s staler", "a main", 8'000, "mid", 5'000, true, "mid", "seen-taze (D6: canonical en az 3 sn"},
      {"confirmed 3 s staler, rule off", "a main", 8'000, "mid", 5'000, false, "a main",
       "canonical (grace) [D6 KAPALI — açık olsaydı '"},
      {"under 3 s apart", "a main", 7'999, "mid", 5'000, true, "a main", "canonical (grace) —"},
      {"too old", "a main", 100'001, "", 0, true, "", "canonical ama 100001 ms bayat → Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FresherSample sample =
        pick_fresher_sample(c.confirmed, now - c.confirmed_age, c.seen, now - c.seen_age, now, c.fresh_seen_rule);
    EXPECT_EQ(sample.text, c.chosen);
    // rfind with position 0 matches at the start of the label alone, so rows need not spell out
    // the ages that follow.
    EXPECT_EQ(sample.label.rfind(c.label_start, 0), 0u) << sample.label;
    // The seen callout quoted in a label is in its log-safe form.
    if (std::string(c.name) == "confirmed 3 s staler, rule off") {
      EXPECT_NE(sample.label.find("'" + ocr::clean_ocr_text("mid") + "']"), std::string::npos);
    }
    const std::string chosen = c.chosen;
    // The time must belong to the chosen text, and no text means time 0. When both texts are equal
    // the confirmed stamp is used: 9'000 ms old, although the seen one is 100 ms old.
    const std::uint64_t expected_time =
        chosen.empty() ? 0 : (chosen == c.seen && chosen != c.confirmed ? now - c.seen_age : now - c.confirmed_age);
    EXPECT_EQ(sample.time_ms, expected_time);
  }
}

// The facts are handed out when their first value equals the one asked for, so those of an earlier
// death cannot be taken for the current one.
TEST_F(MatchContextTest, CombatFactsAnswerOnlyForTheirOwnDeath) {
  auto& slot = MatchContextStore::instance().combat_facts;
  slot.assign(CombatFacts{0, 120, true, false});
  // Zero stands for no death, so it gets no answer even though the slot holds a matching zero.
  EXPECT_EQ(get_pending_vision_pair(0), std::nullopt);

  slot.assign(CombatFacts{4, 120, true, false});
  EXPECT_EQ(get_pending_vision_pair(4), (CombatFacts{4, 120, true, false}));
  EXPECT_EQ(get_pending_vision_pair(5), std::nullopt);

  slot.poison_for_test();
  EXPECT_EQ(get_pending_vision_pair(4), std::nullopt);
}

// The winner is the side whose number grew between the two scores. If either score is missing
// there is no change to judge, so a first commit of 1 - 0 stays unknown instead of counting as a
// win.
TEST_F(MatchContextTest, RoundWinnerFromTheScoreChange) {
  struct Case {
    const char* name;
    std::optional<ScorePair> previous;
    std::optional<ScorePair> committed;
    std::uint8_t winner;
  } cases[] = {
      {"ours advanced", ScorePair{3, 2}, ScorePair{4, 2}, kRoundWon},
      {"theirs advanced", ScorePair{3, 2}, ScorePair{3, 3}, kRoundLost},
      {"nothing moved", ScorePair{3, 2}, ScorePair{3, 2}, kRoundUnknown},
      {"no previous score", std::nullopt, ScorePair{1, 0}, kRoundUnknown},
      {"no committed score", ScorePair{1, 0}, std::nullopt, kRoundUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MatchContext m;
    m.previous_score = c.previous;
    m.committed_score = c.committed;
    EXPECT_EQ(round_winner_from_scores(m), c.winner);
  }
}

// These helpers take the record as an argument and do not go through the store, so a caller
// already holding it can use them; a local one is enough here.
TEST_F(MatchContextTest, HelpersOverAHeldRecord) {
  MatchContext m;
  m.mode = "swiftplay";
  m.round_close_source = "last_round_death_latch";
  EXPECT_EQ(clone_context_text(m), "swiftplay");
  EXPECT_TRUE(is_last_round_death_latch(m));
  // One trailing space is enough to fail, so the source is compared as a whole, without trimming
  // or prefix matching.
  m.round_close_source = "last_round_death_latch ";
  EXPECT_FALSE(is_last_round_death_latch(m));
}

// Text b reads the weapon and text c the spare text, both emptied here. The map belongs to the
// whole match and has to survive the clearing.
TEST_F(MatchContextTest, ClearRecentReadsEmptiesOnlyThePerRoundTexts) {
  edit([](MatchContext& m) {
    m.weapon_text = "vandal";
    m.spare_text = "x";
    m.map = "bind";
  });
  clear_recent_reads();
  EXPECT_EQ(get_match_context_text_b(), "");
  EXPECT_EQ(get_match_context_text_c(), "");
  EXPECT_EQ(get_match_map(), "bind");
}

}  // namespace
}  // namespace orvek::detection
