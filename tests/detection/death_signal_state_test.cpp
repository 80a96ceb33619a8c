// The K06-B signature, the death-screen title signal and the clears of the
// death-signal state.
#include <gtest/gtest.h>

#include <cstdint>

#include "detection/death_rules_fixture.h"
#include "detection/death_signal_state.h"
#include "detection/match_reset.h"

namespace orvek::detection {
namespace {

// Drives the death signals by hand on the test clock and checks when they latch, fire and clear. A
// run of failed health reads is fed one by one to the signature counter, which latches once the
// run is long enough and the combat report and alive sample agree; the title rule then builds on
// that latch or on the live run. All of this lives in process-wide singletons, so each table row
// resets the record and the signals before it stages its own evidence. The evidence must be stored
// before the first read is counted.
class DeathSignalStateTest : public DeathRulesTest {
 protected:
  /// `failed_reads` failed health reads in a row starting now, with the
  /// strong combat report stamped `panel_offset_ms` from the first of them.
  void run_signature(std::uint32_t failed_reads, std::int64_t panel_offset_ms, bool alive_sample = true) {
    // With false the sample keeps what the reset left, which is how a row stages a round in which
    // the player was never seen alive.
    if (alive_sample) statics().alive_hp_sample.store(80);
    const std::uint64_t start = mono_now();
    // The sum is signed so that a negative offset moves the stamp back: a start of 10000 with
    // -3000 gives 7000.
    statics().combat_report_25_ms.store(static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + panel_offset_ms));
    for (std::uint32_t i = 0; i < failed_reads; ++i) {
      count_k06b_signature();
      // The clock moves after each count, so the first read falls exactly on the start and the
      // fifth 400 ms later. A panel offset of 250 therefore lands between the third and fourth
      // reads.
      advance_ms(100);
    }
  }
};

TEST_F(DeathSignalStateTest, TheSignatureNeedsFiveFailedReadsAndThePanelAtMostThreeSecondsBefore) {
  struct Case {
    const char* name;
    std::uint32_t failed_reads;
    std::int64_t panel_offset_ms;
    bool alive_sample;
    bool latched;
  };
  const Case cases[] = {
      {"four failed reads", 4, 0, true, false},
      {"five, panel 3000 ms before", 5, -3000, true, true},
      {"five, panel 3001 ms before", 5, -3001, true, false},
      {"five, panel after the run began", 5, 250, true, true},
      {"no alive sample this round", 5, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    signals().reset_for_test();
    logs_.clear();
    const std::uint64_t series_start = mono_now();
    run_signature(c.failed_reads, c.panel_offset_ms, c.alive_sample);
    // The run and its start are kept even when nothing latches; the alive sample and the panel
    // gate only the latch.
    EXPECT_EQ(signals().hp_none_run.load(), c.failed_reads);
    EXPECT_EQ(signals().hp_none_series_ms.load(), series_start);
    EXPECT_EQ(signals().k06b_latched_ms.load() != 0, c.latched);
    EXPECT_EQ(signals().k06b_series_ms.load(), c.latched ? series_start : 0u);
    // The peak stays 0 until the latch: four failed reads leave a run of 4 but no peak.
    EXPECT_EQ(signals().k06b_peak.load(), c.latched ? 5u : 0u);
    EXPECT_EQ(logs_.count("K06-B imzası tamamlandı (5 ardışık HP-None"), c.latched ? 1u : 0u);
  }
}

TEST_F(DeathSignalStateTest, TheLatchOutlivesALaterHealthReadAndThePeakKeepsRising) {
  run_signature(7, 0);
  const std::uint64_t latched = signals().k06b_latched_ms.load();
  ASSERT_NE(latched, 0u);
  EXPECT_EQ(signals().k06b_peak.load(), 7u);

  signals().hp_none_run.store(0);  // a successful read, as the step resets it
  EXPECT_FALSE(k06b_signature_holds());
  // Completing again with the run at 0 must change nothing: a new stamp would move the latch, and
  // the peak would lose its 7.
  complete_k06b_signature();
  EXPECT_EQ(signals().k06b_latched_ms.load(), latched);
  EXPECT_EQ(signals().k06b_peak.load(), 7u);
  EXPECT_EQ(logs_.count("K06-B imzası tamamlandı"), 1u);
}

TEST_F(DeathSignalStateTest, TheDeathScreenTitleNeedsItsSwitchAndTheSignature) {
  struct Case {
    const char* name;
    const char* killed_by_death;  // nullptr: unset
    const char* suspect_peak;
    bool live_signature;  // still holding now, or only latched earlier
    std::int64_t title_offset_ms;  // from the run start; 0 = no title
    bool fires;
  };
  const Case cases[] = {
      {"switch unset", nullptr, nullptr, true, 100, false},
      {"switch on, live signature", "1", nullptr, true, 100, true},
      {"title 3000 ms before the run", "1", nullptr, true, -3000, true},
      {"title 3001 ms before the run", "1", nullptr, true, -3001, false},
      {"no title", "1", nullptr, true, 0, false},
      {"latched only, peak rule on", "1", nullptr, false, 100, true},
      {"latched only, peak rule off", "1", "0", false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    signals().reset_for_test();
    env_->unset("ORVEK_KILLED_BY_DEATH");
    env_->unset("ORVEK_SUSPECT_PEAK");
    if (c.killed_by_death) env_->set("ORVEK_KILLED_BY_DEATH", c.killed_by_death);
    if (c.suspect_peak) env_->set("ORVEK_SUSPECT_PEAK", c.suspect_peak);
    env_.reset_cells();
    const std::uint64_t start = mono_now();
    run_signature(5, 0);
    // Ending the run after the latch leaves only the peak of 5 to vouch for the signature, so the
    // peak switch alone decides the last two rows.
    if (!c.live_signature) signals().hp_none_run.store(0);
    if (c.title_offset_ms != 0) {
      statics().death_title_ms.store(static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + c.title_offset_ms));
    }
    EXPECT_EQ(flag_death_screen_title(), c.fires);
  }
}

// The values have different lifetimes, so each is seeded away from its cleared state first;
// otherwise a clear that never ran would pass unnoticed.
TEST_F(DeathSignalStateTest, ARoundStartAndTheFullResetClearTheirShareOnly) {
  latch_death(40, 9000);
  statics().alive_hp_sample.store(80);
  statics().combat_report_25_ms.store(7);
  run_signature(5, 0);
  signals().weak_spectator_seen.store(true);
  signals().spec_gone_frames.store(12);
  signals().hp_crop_verified.store(true);
  signals().suspect_death_flag.store(true);
  signals().suspect_death_round.store(4);
  signals().retro_last_round.store(4);
  signals().ally_agent_names.assign({"sova"});

  begin_live_round_death_signals();
  EXPECT_FALSE(statics().died_this_round.load());
  // A cleared sample is -1, not 0.
  EXPECT_EQ(statics().alive_hp_sample.load(), -1);
  EXPECT_EQ(statics().combat_report_25_ms.load(), 0u);
  EXPECT_EQ(signals().hp_none_run.load(), 0u);
  EXPECT_EQ(signals().k06b_latched_ms.load(), 0u);
  EXPECT_FALSE(signals().weak_spectator_seen.load());
  EXPECT_EQ(signals().spec_gone_frames.load(), 0u);
  // Per-match and per-window values survive a round start.
  EXPECT_TRUE(signals().suspect_death_flag.load());
  EXPECT_EQ(signals().ally_agent_names.read().size(), 1u);
  EXPECT_TRUE(signals().hp_crop_verified.load());

  reset_match_state();
  EXPECT_FALSE(signals().suspect_death_flag.load());
  EXPECT_EQ(signals().suspect_death_round.load(), kNoRound);
  EXPECT_EQ(signals().retro_last_round.load(), 0u);
  EXPECT_TRUE(signals().ally_agent_names.read().empty());
  EXPECT_TRUE(signals().hp_crop_verified.load());  // only a new frame size clears it
}

}  // namespace
}  // namespace orvek::detection
