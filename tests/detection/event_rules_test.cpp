// The rules the event readers call: combat facts, the enemy roster, the
// banner notes and the banner side hint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/banner_notes.h"
#include "detection/combat_facts.h"
#include "detection/record_fixture.h"
#include "detection/side_rules.h"

namespace orvek::detection {
namespace {

using ::testing::ElementsAre;

// BannerNotes and SideMarks are shared singletons, so they are reset on both sides of each test; a
// hint count or title round left behind would change the next result. Tests with tables also call
// reset() between rows.
class EventRulesTest : public RecordTest {
 protected:
  EventRulesTest() { reset(); }
  ~EventRulesTest() override { reset(); }
  static void reset() {
    BannerNotes::instance().reset_for_test();
    SideMarks::instance().reset_for_test();
  }
  static void set_phase(GameState phase) { detection_statics().set_phase(phase); }
  static void set_rounds(std::uint32_t rounds) { detection_statics().round_count.store(rounds); }
};

// Facts are keyed by death_seq: with the sequence at 0 nothing is stored, and a second report
// under the same number is ignored. Raising the number is what lets a new report replace the old
// one.
TEST_F(EventRulesTest, TheFirstParseOfEachDeathWins) {
  const auto stored = [] { return MatchContextStore::instance().combat_facts.read(); };

  parse_combat_report({150, true, false});
  EXPECT_EQ(stored(), std::nullopt) << "no death yet";

  detection_statics().death_seq.store(1);
  parse_combat_report({150, true, false});
  // This differs from the stored report in each value, so an overwrite would show below, and the
  // single log line proves the second parse stopped early.
  parse_combat_report({90, false, true});
  EXPECT_EQ(stored(), (CombatFacts{1, 150, true, false}));
  EXPECT_EQ(logs_.count("(O10b)"), 1u);
  EXPECT_TRUE(
      logs_.contains("[OCR-DEATH] (O10b) çatışma raporu ayrıştırıldı: verilen hasar=150 öldü=true asist=false "
                     "(ölüm seq=1;"));

  detection_statics().death_seq.store(2);
  parse_combat_report({90, false, true});
  EXPECT_EQ(stored(), (CombatFacts{2, 90, false, true}));

  MatchContextStore::instance().combat_facts.poison_for_test();
  detection_statics().death_seq.store(3);
  parse_combat_report({10, false, false});
  EXPECT_TRUE(MatchContextStore::instance().combat_facts.is_damaged()) << "a damaged slot is not written";
}

// The player's own agent, blanks and repeats are skipped. From the seven names that leaves sova,
// omen, sage, raze and breach, and neon is turned away because five are already held.
TEST_F(EventRulesTest, TheRosterKeepsFiveEnemiesAndGrowsByOneOnceFull) {
  // The own agent must be set before the first push, or jett would take one of the five places.
  edit([](MatchContext& c) { c.agent = "jett"; });
  const std::vector<std::string> seven{"jett", "sova", "omen", "", "sova", "sage", "raze", "breach", "neon"};
  push_recent_agent_reads(seven);
  EXPECT_THAT(record().recent_agent_reads, ElementsAre("sova", "omen", "sage", "raze", "breach"));
  EXPECT_TRUE(logs_.contains(R"([ENEMY-ROSTER] Updated: ["sova", "omen", "sage", "raze", "breach"])"));

  logs_.clear();
  push_recent_agent_reads(std::vector<std::string>{"omen", "sova", "jett"});
  EXPECT_EQ(logs_.count("[ENEMY-ROSTER]"), 0u) << "nothing new, nothing logged";

  // A later call on a full roster takes one new name: fade becomes the sixth entry and gekko is
  // left out.
  push_recent_agent_reads(std::vector<std::string>{"fade", "gekko"});
  EXPECT_THAT(record().recent_agent_reads, ElementsAre("sova", "omen", "sage", "raze", "breach", "fade"));

  poison_record();
  push_recent_agent_reads(std::vector<std::string>{"viper"});
  EXPECT_TRUE(record().recent_agent_reads.empty()) << "a damaged record reads as empty and is not written";
}

TEST_F(EventRulesTest, TitleRoundsAreStampedForTheComingRoundAndLoggedOnChange) {
  struct Case {
    const char* name;
    // Both banners follow the same steps, so each row carries its function and the slot that
    // function writes.
    void (*note)();
    std::atomic<std::uint32_t>* slot;
    const char* line;
  };
  auto& notes = BannerNotes::instance();
  const Case cases[] = {
      {"match point", note_match_point_banner, &notes.match_point_title_round,
       "[BANNER] maç-puanı başlığı görüldü — round 5 için tek-kare onay hakkı (DK3/M2)"},
      {"half time", note_half_time_banner, &notes.half_end_title_round,
       "[BANNER] yarı-sonu başlığı ('taraf değiştirmeden önceki son tur') görüldü — round 5 (O10e;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    // The stamp is round_count plus one: 4 gives 5, and raising the count to 5 gives 6 along with
    // a second log line.
    set_rounds(4);
    c.note();
    c.note();
    EXPECT_EQ(c.slot->load(), 5u);
    EXPECT_TRUE(logs_.contains(c.line));
    EXPECT_EQ(logs_.count("[BANNER]"), 1u) << "the same round is logged once";
    set_rounds(5);
    c.note();
    EXPECT_EQ(c.slot->load(), 6u);
    EXPECT_EQ(logs_.count("[BANNER]"), 2u);
  }
}

TEST_F(EventRulesTest, BuyTitlesCountOnlyInALiveRoundAndKeepTheNewest32) {
  auto& notes = BannerNotes::instance();
  set_phase(GameState::BuyPhase);
  // In the buy phase even a found title is dropped, and neither the round list nor the boundary
  // stamp may change.
  note_banner_in_buy_phase(true, 7);
  EXPECT_TRUE(notes.buy_banner_rounds.read().empty());
  EXPECT_EQ(notes.round_boundary_hint_ms.load(), 0u);

  set_phase(GameState::LiveRound);
  note_banner_in_buy_phase(false, 7);
  EXPECT_TRUE(notes.buy_banner_rounds.read().empty()) << "no title found";

  // Forty rounds go into a list capped at 32, so the oldest eight fall out and 9 to 40 remain.
  for (std::uint32_t round = 1; round <= 40; ++round) note_banner_in_buy_phase(true, round);
  const std::vector<std::uint32_t> kept = notes.buy_banner_rounds.read();
  // The size is asserted before front() and back(), which are undefined on an empty vector.
  ASSERT_EQ(kept.size(), kBuyBannerRoundCap);
  EXPECT_EQ(kept.front(), 9u);
  EXPECT_EQ(kept.back(), 40u);
  EXPECT_EQ(notes.round_boundary_hint_ms.load(), mono_now());

  clear_buy_banner_hints();
  EXPECT_TRUE(notes.buy_banner_rounds.read().empty());
  EXPECT_EQ(notes.round_boundary_hint_ms.load(), 0u);
}

TEST_F(EventRulesTest, BannerProbesKeepTheLongestGap) {
  auto& notes = BannerNotes::instance();
  // The four probes are 500, 1500 and 200 ms apart. The maximum stays at 1500 although the last
  // gap is shorter, while the last-probe stamp keeps moving.
  mark_banner_window();
  advance_ms(500);
  mark_banner_window();
  advance_ms(1500);
  mark_banner_window();
  advance_ms(200);
  mark_banner_window();
  EXPECT_EQ(notes.banner_probe_count.load(), 4u);
  EXPECT_EQ(notes.banner_probe_max_gap_ms.load(), 1500u);
  EXPECT_EQ(notes.banner_probe_last_ms.load(), mono_now());

  // Clearing must drop the maximum as well as the count, or the 1500 ms gap would carry into the
  // next round's figures.
  clear_banner_window_marks();
  mark_banner_window();
  EXPECT_EQ(notes.banner_probe_count.load(), 1u);
  EXPECT_EQ(notes.banner_probe_max_gap_ms.load(), 0u) << "the first probe of a round has no gap";
}

TEST_F(EventRulesTest, TheSpikePlantLatchesOncePerRound) {
  auto& notes = BannerNotes::instance();
  // The tick is copied when the latch closes, so the second call at tick 25 leaves 17 in place.
  // After the clear, the same tick 25 is accepted.
  detection_statics().live_round_ticks.store(17);
  latch_spike_planted();
  detection_statics().live_round_ticks.store(25);
  latch_spike_planted();
  EXPECT_TRUE(notes.spike_planted.load());
  EXPECT_EQ(notes.spike_plant_tick.load(), 17u);
  EXPECT_EQ(logs_.count("[SPIKE] ★ Spike planted detected"), 1u);

  clear_spike_latch();
  latch_spike_planted();
  EXPECT_EQ(notes.spike_plant_tick.load(), 25u);
}

TEST_F(EventRulesTest, ABannerHintLocksTheSideOnItsSecondReading) {
  set_phase(GameState::LiveRound);
  set_rounds(3);
  side_from_banner("attacking", true);
  EXPECT_EQ(record().side, "") << "one reading locks nothing";
  side_from_banner("attacking", true);
  EXPECT_EQ(record().side, "attacking");
  EXPECT_TRUE(logs_.contains("[OCR-SIDE] banner-ipucu (2 okuma, LiveRound) round 3: locked 'attacking' (was empty)"));
  // The lock stores the current round, and the confirmation mark stores that round plus one, here
  // 3 and 4.
  EXPECT_EQ(SideMarks::instance().ocr_side_lock_round.load(), 3u);
  EXPECT_EQ(SideMarks::instance().ocr_side_confirm_next.load(), 4u);

  // Readings three and four agree with the locked side: they still raise the counter, but they
  // neither lock again nor ask for a recheck.
  logs_.clear();
  side_from_banner("attacking", true);
  side_from_banner("attacking", true);
  EXPECT_EQ(SideMarks::instance().banner_hint_count.load(), 4u);
  EXPECT_EQ(logs_.count("locked"), 0u);
  EXPECT_FALSE(SideMarks::instance().side_recheck_requested.load());
}

// With the flag true, buy-phase readings are discarded before they are counted, so they cannot add
// up to a lock later. With it false, two readings lock the side even in this phase.
TEST_F(EventRulesTest, ASuppressedHintCountsOnlyInALiveRound) {
  set_phase(GameState::BuyPhase);
  side_from_banner("defending", true);
  side_from_banner("defending", true);
  EXPECT_EQ(record().side, "");
  EXPECT_EQ(SideMarks::instance().banner_hint_count.load(), 0u);

  side_from_banner("defending", false);
  side_from_banner("defending", false);
  EXPECT_EQ(record().side, "defending") << "a spike-carrier notice counts in the buy phase";
}

TEST_F(EventRulesTest, AMismatchedHintRequestsARecheckAndLogsOncePerMatch) {
  // The side is already known here, so opposing hints take the recheck path instead of overwriting
  // it.
  edit([](MatchContext& c) { c.side = "defending"; });
  set_phase(GameState::PostRound);
  side_from_banner("attacking", true);
  side_from_banner("attacking", true);
  EXPECT_TRUE(SideMarks::instance().side_recheck_requested.load());
  EXPECT_EQ(logs_.count("[OCR-SIDE] banner ipucu 'attacking' ≠ detected_side 'defending'"), 1u);
  EXPECT_EQ(record().side, "defending") << "PostRound hints lock nothing";
}

// The confirmation mark holds a round plus one. With 10 rounds played, a mark of 10 is an earlier
// confirmation and earns the credit for round 12; a mark of 11 was made this round, and 0 means
// there was none.
TEST_F(EventRulesTest, ALockShortlyBeforeTheSwapCreditsIt) {
  struct Case {
    const char* name;
    std::uint32_t rounds;
    std::uint32_t confirm_next;
    std::uint32_t credited;
  };
  const Case cases[] = {
      {"two rounds before the swap after an earlier confirmation", 10, 10, 12},
      {"three rounds before is too early", 9, 9, 0},
      {"no earlier confirmation", 10, 0, 0},
      {"the earlier confirmation was this round", 10, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    // The side has to be put back for each row, because the call below turns it to defending
    // whether or not credit is given.
    edit([](MatchContext& m) {
      m.mode = "competitive";
      m.side = "attacking";
    });
    set_rounds(c.rounds);
    SideMarks::instance().ocr_side_confirm_next.store(c.confirm_next);
    // The returned value is the coming round, rounds plus one, and does not depend on the credit.
    EXPECT_EQ(apply_half_turn_credit("defending", "frame 7"), c.rounds + 1);
    EXPECT_EQ(record().side, "defending");
    EXPECT_EQ(SideMarks::instance().credited_swap_round.load(), c.credited);
    EXPECT_EQ(logs_.count("[SIDE-FLIP] yari-donus gecikme kredisi: OCR tarafi R12"), c.credited != 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvek::detection
