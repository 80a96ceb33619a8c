// The death record: location and direction choice, the map from a callout,
// the ring walk over recent frames and the retro killer attribution.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/death_record.h"
#include "detection/death_rules_fixture.h"
#include "detection/handover_queues.h"
#include "detection/killer_retro.h"
#include "support/flat_frame.h"

namespace orvek::detection {
namespace {

class DeathRecordTest : public DeathRulesTest {
 protected:
  // Builds a ledger row from the fields these tests care about; the rest keep their defaults. The
  // killer is the whole report text, such as "killed by jett", not the bare agent name.
  static RoundRecord ledger_row(std::uint32_t round, bool died, std::string killer = {}) {
    RoundRecord record;
    record.round_index = round;
    record.died = died;
    record.killer = std::move(killer);
    return record;
  }
};

TEST_F(DeathRecordTest, TheDirectionIsKeptOnlyWhenReadFewerThanElevenTicksBeforeTheDeath) {
  struct Case {
    const char* name;
    // The age of the direction is this tick minus direction_tick: 100 - 90 = 10 is kept, 100 - 89
    // = 11 is dropped. A value of 0 means no death tick, and the live tick takes its place: 95 -
    // 90 = 5.
    std::uint32_t death_tick;
    std::uint32_t live_ticks;
    // A direction read at 104 for a death at 100 counts as age 0. The ticks are unsigned, so a
    // plain subtraction would wrap to a huge age and drop it.
    std::uint32_t direction_tick;
    const char* expected;
    const char* line;
  };
  const Case cases[] = {
      {"10 ticks before", 100, 130, 90, "front", "Angle (confirm, alive-sampled 10f before death): 'front'"},
      {"11 ticks before", 100, 130, 89, "", "Angle stale (11f old) — dropped, no direction reported (confirm)"},
      {"no death tick: the live tick counts", 0, 95, 90, "front", "alive-sampled 5f before death"},
      {"read after the death tick", 100, 130, 104, "front", "alive-sampled 0f before death"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    logs_.clear();
    statics().death_tick.store(c.death_tick);
    // In rows with a death tick, 130 is a decoy: an age measured from it would be 40 instead of
    // 10, and a good direction would be lost.
    statics().live_round_ticks.store(c.live_ticks);
    edit([&](MatchContext& m) {
      m.damage_direction = "front";
      m.damage_direction_tick = c.direction_tick;
    });
    build_death_record("confirm");
    EXPECT_EQ(record().death_direction, c.expected);
    EXPECT_TRUE(logs_.contains(c.line));
  }
}

TEST_F(DeathRecordTest, TheLocationComesFromTheDeathMomentOrTheFresherAliveSample) {
  struct Case {
    const char* name;
    const char* moment;
    // Chooses between two sources for the same callout: true means it was read on the death frame,
    // false that the ring walk found it.
    bool certain;
    const char* alive;
    // Used only when there is no death-moment callout; the first row has both, and "mid" loses. A
    // sample 2000 ms old is taken, one of 100001 ms is refused, and the location then stays empty
    // rather than wrong.
    std::uint64_t alive_age_ms;
    const char* expected;
    DeathLocationSource source;
    bool timed;  // death_location_ms carries the sample's time
  };
  const Case cases[] = {
      {"read on the death frame", "a site", true, "mid", 1000, "a site", DeathLocationSource::DeathFrame, true},
      {"found by the ring walk", "a site", false, "", 0, "a site", DeathLocationSource::RingWalk, true},
      {"a fresh alive sample", "", false, "mid", 2000, "mid", DeathLocationSource::AliveSample, true},
      {"a sample 100001 ms old", "", false, "mid", 100'001, "", DeathLocationSource::None, false},
      {"nothing read this round", "", false, "", 0, "", DeathLocationSource::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    logs_.clear();
    // Taken once, so that the times stored below and the times expected later can be compared
    // exactly.
    const std::uint64_t now = wall_now();
    edit([&](MatchContext& m) {
      m.death_moment_callout = c.moment;
      m.death_callout_certain = c.certain;
      m.alive_location = c.alive;
      m.alive_location_ms = now - c.alive_age_ms;
      // Differs from every alive age in the table, so the time in the record shows which of the
      // two stamps was copied.
      m.last_seen_ms = now - 500;
    });
    build_death_record("confirm");
    const MatchContext after = record();
    EXPECT_EQ(after.death_location, c.expected);
    EXPECT_EQ(after.death_location_source, c.source);
    if (!c.timed) {
      EXPECT_EQ(after.death_location_ms, 0u);
      EXPECT_TRUE(logs_.contains("[DEATH] Location UNKNOWN (confirm) — no provably-alive read this round"));
    } else if (std::string(c.moment).empty()) {
      EXPECT_EQ(after.death_location_ms, now - c.alive_age_ms);
    } else {
      EXPECT_EQ(after.death_location_ms, now - 500);  // the last seen time goes with a death-frame read
    }
  }
}

TEST_F(DeathRecordTest, ASetLocationIsNeverReplacedAndADamagedRecordIsLeftAlone) {
  // Sets up a rival callout that would win on an empty record, so keeping "b site" can only come
  // from the location already being set.
  edit([](MatchContext& m) {
    m.death_location = "b site";
    m.death_location_source = DeathLocationSource::DeathFrame;
    m.death_moment_callout = "a site";
    m.death_callout_certain = true;
  });
  build_death_record("late-rescue");
  EXPECT_EQ(record().death_location, "b site");

  poison_record();
  build_death_record("confirm");
  EXPECT_TRUE(match_context().is_damaged());
  // Without this a damaged record could still have run through the choice and merely failed to
  // store the result.
  EXPECT_FALSE(logs_.contains("Location seçimi (confirm)"));
}

// The map inference confirms a map on the second different callout of it.
TEST_F(DeathRecordTest, TheDeathLocationNamesTheMapWhenNoneIsKnown) {
  // Supplies the first of the two callouts. It must not name a map alone, or the death location
  // below would not be what settles it.
  ASSERT_EQ(screens::infer_map_from_callouts("hookah"), std::nullopt);
  edit([&](MatchContext& m) {
    m.alive_location = "Showers";
    m.alive_location_ms = wall_now() - 1000;
  });
  build_death_record("confirm");
  EXPECT_EQ(record().map, "bind");
  EXPECT_TRUE(logs_.contains("[MAP-INFER] detected_map '' → 'bind' (death: '"));

  MatchContext known;
  known.map = "ascent";
  // A map that is already known wins over the inference, and a missing callout changes nothing
  // either, so callers need not check before the call.
  fill_map_from_callout(known, std::string("lamps"), "alive-confirm");
  EXPECT_EQ(known.map, "ascent");
  fill_map_from_callout(known, std::nullopt, "alive-confirm");
  EXPECT_EQ(known.map, "ascent");
}

TEST_F(DeathRecordTest, TheAliveCountNoteMarksTheCountsUnmeasured) {
  log_death_detail(3, 2, "spectating");
  // The counts passed in are unmeasured raw values, and the flag keeps that fact for later
  // readers.
  EXPECT_TRUE(signals().alive_counts_unmeasured.load());
  EXPECT_TRUE(logs_.contains("[DEATH] Alive counts ham (spectating): allies=3 enemies=2 — sayim OLCULMEMIS"));
}

// ---- ring walk ----

struct RingRig {
  capture::CaptureFrame plain = test::flat_frame(64, 36, {128, 128, 128});
  capture::CaptureFrame panel = test::flat_frame(64, 36, {0, 0, 0});  // the dark death screen
  ScriptedStrip strip;
  std::vector<std::optional<std::string>> callouts;  // answered in read order; then nothing
  // Addresses of the frames read, in read order. Its size also serves as the index of the next
  // answer.
  std::vector<const capture::CaptureFrame*> location_reads;
  bool engine_ready = true;

  // The lambdas hold a pointer to this rig, so it must stay in place and outlive the readers.
  RingWalkReaders readers() {
    return RingWalkReaders{
        strip.reader(),
        [this](const capture::CaptureFrame& frame) -> std::optional<std::string> {
          // Taken before the push, so the first read gets callouts[0]. Reads past the end get
          // nullopt, the same as a frame without a readable location.
          const std::size_t at = location_reads.size();
          location_reads.push_back(&frame);
          return at < callouts.size() ? callouts[at] : std::nullopt;
        },
        [this] { return engine_ready; },
    };
  }
  RingFrame entry(const capture::CaptureFrame& frame, std::uint32_t tick,
                  FrameDeathState state = FrameDeathState::Alive, bool strip_clear = true) const {
    // The entry points at the frame without owning it, so the rig must outlive the ring. The last
    // value is an age in milliseconds, here tick * 100: tick 11 shows up in the log as 1100 ms. It
    // serves to tell frames apart and does not shrink for newer ones.
    return RingFrame{&frame, tick, state, strip_clear, std::uint64_t{tick} * 100};
  }
};

TEST_F(DeathRecordTest, TheRingWalkSkipsSpectatorAndDeathScreenFramesNewestFirst) {
  RingRig rig;
  // The strip answers with a spectator for whichever frame asks, so frame 11 gets through only
  // because its recorded clear flag spares it the question.
  rig.strip.text = "observing jett";
  rig.callouts = {std::string("a main")};
  const std::vector<RingFrame> ring = {
      rig.entry(rig.plain, 10),                                       // oldest: never reached
      rig.entry(rig.plain, 11, FrameDeathState::Unknown, true),       // read: strip was clear on its tick
      rig.entry(rig.plain, 12, FrameDeathState::Unknown, false),      // the strip shows a spectator now
      rig.entry(rig.panel, 13, FrameDeathState::DeathScreen),         // the combat report
      rig.entry(rig.plain, 14, FrameDeathState::Spectating),          // newest
  };
  EXPECT_EQ(locate_death_by_ring_walk(ring, rig.readers()), std::optional<std::string>("a main"));
  // Frame 10 stays unread because the walk stops at the first callout found.
  ASSERT_EQ(rig.location_reads.size(), 1u);
  // Only frame 12 needs the strip. Frame 14 is skipped by its state and 13 by the death screen,
  // while 11 was already marked clear on its own tick.
  EXPECT_EQ(rig.strip.calls, 1);
  const MatchContext after = record();
  EXPECT_EQ(after.death_location, "a main");
  EXPECT_EQ(after.death_location_source, DeathLocationSource::RingWalk);
  EXPECT_EQ(after.death_moment_callout, "a main");
  // A callout found by the walk is not certain. That is what makes a later build_death_record name
  // the ring walk as the source, not the death frame.
  EXPECT_FALSE(after.death_callout_certain);
  EXPECT_TRUE(logs_.contains("ring lr=14 atlandı: izleyici şeridi (K17; tür etiketi"));
  EXPECT_TRUE(logs_.contains("ring lr=13 atlandı: COMBAT-RPT score="));
  EXPECT_TRUE(logs_.contains("ring lr=12 atlandı: izleyici şeridi (K17)"));
  EXPECT_TRUE(logs_.contains("(lr=11 karesi, 1 okuma, kare yaşı 1100 ms)"));
  // Frame 11 is older than the death-screen frames, so it is no post-death candidate.
  EXPECT_FALSE(logs_.contains("ölüm-sonrası ADAY"));
}

TEST_F(DeathRecordTest, TheRingWalkReadsEachFrameOnceAndAtMostThree) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> ticks;  // oldest first
    // Bit t + 1 marks ring tick t as read: bits 6 and 8 cover ticks 5 and 7, so only tick 6 is
    // left. Ticks 70 and 71 have no bit among the 64, so even a mask of all ones does not hold
    // them back.
    std::uint64_t mask;
    std::size_t reads;
  };
  const Case cases[] = {
      {"three reads at most", {20, 21, 22, 23, 24}, 0, 3},
      {"the same tick twice is one frame", {30, 30, 30}, 0, 1},
      {"ticks the alive tracker already read", {5, 6, 7}, (1ull << 6) | (1ull << 8), 1},
      {"ticks beyond the mask are always read", {70, 71}, ~0ull, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    logs_.clear();
    statics().location_read_mask.store(c.mask);
    // With no callouts scripted, every read comes back empty. The walk has to go on until the
    // ring, the mask or the limit of three reads ends it.
    RingRig rig;
    std::vector<RingFrame> ring;
    for (const std::uint32_t tick : c.ticks) ring.push_back(rig.entry(rig.plain, tick));
    EXPECT_EQ(locate_death_by_ring_walk(ring, rig.readers()), std::nullopt);
    EXPECT_EQ(rig.location_reads.size(), c.reads);
    EXPECT_EQ(rig.strip.calls, 0);  // alive-state frames need no strip read
    EXPECT_TRUE(logs_.contains(fmt::format("ring-walk konum bulamadı ({} kare, {} okuma)", c.ticks.size(), c.reads)));
    EXPECT_TRUE(record().death_location.empty());
  }
}

TEST_F(DeathRecordTest, TheRingWalkRunsOnlyForADeathWithoutAnyLocation) {
  struct Case {
    const char* name;
    const char* last_seen;
    bool engine_ready;
    bool empty_ring;
    bool poisoned;
  };
  const Case cases[] = {
      {"a last seen callout exists", "mid", true, false, false},
      {"the engine is not ready", "", false, false, false},
      {"an empty ring", "", true, true, false},
      {"a damaged record", "", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    edit([&](MatchContext& m) { m.last_seen_location = c.last_seen; });
    // Must follow the edit, which needs a sound record to write to.
    if (c.poisoned) poison_record();
    RingRig rig;
    rig.engine_ready = c.engine_ready;
    // An answer is ready, so a walk that started by mistake would return "a main" and not pass as
    // an empty one.
    rig.callouts = {std::string("a main")};
    std::vector<RingFrame> ring;
    if (!c.empty_ring) ring.push_back(rig.entry(rig.plain, 40));
    // Each row lacks exactly one condition, and the empty list of reads shows that the walk gave
    // up before touching a frame.
    EXPECT_EQ(locate_death_by_ring_walk(ring, rig.readers()), std::nullopt);
    EXPECT_TRUE(rig.location_reads.empty());
  }
}

TEST_F(DeathRecordTest, ACalloutFromAFrameAfterTheDeathScreenIsFlagged) {
  RingRig rig;
  rig.callouts = {std::string("a main")};
  const std::vector<RingFrame> ring = {
      rig.entry(rig.panel, 50, FrameDeathState::DeathScreen),
      rig.entry(rig.plain, 51, FrameDeathState::Unknown, true),
  };
  // The newer frame 51 is read first, although the older frame 50 already shows the death screen.
  // The callout is still returned, so the log line is what tells that it may not be the place of
  // death.
  EXPECT_EQ(locate_death_by_ring_walk(ring, rig.readers()), std::optional<std::string>("a main"));
  EXPECT_TRUE(logs_.contains("ring-walk konumu ölüm-sonrası ADAY kareden okudu (lr=51;"));
}

// ---- retro killer ----

TEST(PreviousKillerTest, TheKillerIsTheLettersAfterBy) {
  // The name is lowered and ends at the first character that is no letter: "kay/o" gives "kay".
  // Two letters as in "yo" are too few, and the killer then counts as unread, which is not the
  // same as no previous death.
  struct Case {
    const char* text;
    PreviousKiller expected;
  };
  const Case cases[] = {
      {"killed by jett with vandal", PreviousKillerKnown{"jett"}},
      {"Killed By JETT", PreviousKillerKnown{"jett"}},
      {"killed by kay/o", PreviousKillerKnown{"kay"}},
      {"killed by yo", PreviousKillerUnread{}},
      {"killed with vandal", PreviousKillerUnread{}},
      {"", PreviousKillerUnread{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both sides are compared by their description, so the alternatives must each describe
    // themselves differently for the check to mean anything.
    EXPECT_EQ(describe_previous_killer(previous_killer_from_text(c.text)), describe_previous_killer(c.expected));
  }
  EXPECT_EQ(describe_previous_killer(NoPreviousDeath{}), "önceki ölüm yok");
}

TEST_F(DeathRecordTest, TheRetroKillerIsAttributedOnlyWhenItCannotBeThePreviousKiller) {
  struct Case {
    const char* name;
    // An empty string is not the same as nullptr: it means an earlier death whose killer was not
    // read. The report on screen could then belong to that death, so the candidate is refused
    // unless this round is known to have a death.
    const char* previous_killer;  // nullptr: no earlier death
    bool round_died;
    const char* round_killer;
    const char* candidate;
    // The value 5 is the current round and lets even a repeated killer through: the suspect death
    // makes it plausible that the report is from this round.
    std::uint32_t suspect_round;
    bool attributed;
    const char* line;
  };
  const Case cases[] = {
      {"same killer as the previous death", "killed by jett", false, "", "jett", kNoRound, false,
       "önceki ölümün katili de 'jett'"},
      {"another killer", "killed by jett", false, "", "sova", kNoRound, true, "önceki ölümün katili 'jett'"},
      {"same killer but a suspect death here", "killed by jett", false, "", "jett", 5, true, "RETRO: died=false→true"},
      {"no earlier death", nullptr, false, "", "jett", kNoRound, true, "önceki ölüm yok"},
      {"previous killer unread", "", false, "", "jett", kNoRound, false, "ekrandaki rapor ona ait olabilir"},
      {"previous unread, this round died", "", true, "", "jett", kNoRound, true, "RETRO: died=true→true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    reset();
    logs_.clear();
    statics().round_count.store(5);
    signals().suspect_death_round.store(c.suspect_round);
    edit([&](MatchContext& m) {
      if (c.previous_killer) m.round_ledger.push_back(ledger_row(3, true, c.previous_killer));
      // A survived round lies between the two, so the search for the previous death has to pass
      // over it to reach round 3.
      m.round_ledger.push_back(ledger_row(4, false));
      m.round_ledger.push_back(ledger_row(5, c.round_died, c.round_killer));
    });
    screens::RetroKiller::instance().candidate.assign({c.candidate, 2});
    reattribute_killed_by();
    const RoundRecord five = record().round_ledger.back();
    // Attribution also turns a round recorded as survived into a death, as "died=false→true" in
    // the log shows. A refusal leaves the flag as it was.
    EXPECT_EQ(five.died, c.attributed || c.round_died);
    EXPECT_EQ(five.killer, c.attributed ? fmt::format("killed by {}", c.candidate) : "");
    EXPECT_EQ(five.death_source, c.attributed ? "combat-report-retro" : "");
    // Taking the rows also empties the queue, so the next case starts without them. The queue must
    // carry the same round and text as the ledger.
    const auto rows = take_pending_report_rows();
    EXPECT_EQ(rows.size(), c.attributed ? 1u : 0u);
    if (c.attributed) {
      EXPECT_EQ(rows[0], (RetroReportRow{5, fmt::format("killed by {}", c.candidate)}));
    }
    EXPECT_TRUE(logs_.contains(c.line));
  }
}

TEST_F(DeathRecordTest, TheRetroKillerRunsOncePerRoundThatHasARecord) {
  screens::RetroKiller::instance().candidate.assign({"sova", 2});
  statics().round_count.store(2);
  reattribute_killed_by();  // no record for round 2 yet: the round stays unhandled
  // The round is marked as handled only after a record was found. Marking it earlier would lose
  // the killer when the record arrives a moment later, as it does below.
  EXPECT_EQ(signals().retro_last_round.load(), 0u);

  edit([](MatchContext& m) { m.round_ledger.push_back(ledger_row(2, false)); });
  reattribute_killed_by();
  EXPECT_EQ(signals().retro_last_round.load(), 2u);
  EXPECT_EQ(record().round_ledger[0].killer, "killed by sova");

  // Puts the ledger back to a state the function would fill, so the killer staying empty shows
  // that the round mark stopped the second run.
  edit([](MatchContext& m) { m.round_ledger[0].killer.clear(); });
  reattribute_killed_by();
  EXPECT_TRUE(record().round_ledger[0].killer.empty());
  // The single row comes from the first successful run; neither the early call nor the repeat
  // queued another.
  EXPECT_EQ(take_pending_report_rows().size(), 1u);
}

TEST_F(DeathRecordTest, AKnownKillerAndAnUnsetRoundCounterStayUntouched) {
  screens::RetroKiller::instance().candidate.assign({"sova", 2});
  edit([](MatchContext& m) { m.round_ledger.push_back(ledger_row(1, true, "killed by raze")); });
  reattribute_killed_by();  // ROUND_COUNT 0
  // Before this the counter was 0, which stops the call although a ledger row exists. Now the row
  // for round 1 is found, and its known killer is the reason to leave it alone.
  statics().round_count.store(1);
  reattribute_killed_by();
  EXPECT_EQ(record().round_ledger[0].killer, "killed by raze");
  EXPECT_TRUE(take_pending_report_rows().empty());
  // Neither refusal may log a history change, as the log would otherwise report a correction that
  // did not happen.
  EXPECT_FALSE(logs_.contains("ROUND-HISTORY"));
}

}  // namespace
}  // namespace orvek::detection
