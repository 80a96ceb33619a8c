// The game phase, the published statics, the small helpers and the
// hand-over queues.
#include <gtest/gtest.h>

#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/record_fixture.h"
#include "detection/record_helpers.h"

namespace orvek::detection {
namespace {

using RecordBasicsTest = RecordTest;

// The phase is stored as a raw byte, so it can hold a value outside the enum. 7 is the last byte
// with a phase of its own; 8, the first past it, and 255 must both fall back to the lobby, in the
// state and in its name.
TEST_F(RecordBasicsTest, PhaseBytesBeyondTheLastPhaseReadAsTheLobby) {
  struct Case {
    std::uint8_t byte;
    GameState state;
    const char* name;
  } cases[] = {
      {0, GameState::QueueOrLobby, "QueueOrLobby"}, {1, GameState::Loading, "Loading"},
      {4, GameState::LiveRound, "LiveRound"},       {7, GameState::WatchingStopped, "WatchingStopped"},
      {8, GameState::QueueOrLobby, "QueueOrLobby"}, {255, GameState::QueueOrLobby, "QueueOrLobby"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    detection_statics().phase_byte.store(c.byte);
    EXPECT_EQ(detection_statics().phase(), c.state);
    EXPECT_EQ(game_state_name(detection_statics().phase()), c.name);
  }
}

// A fresh result carries the same labels as default_tick_labels(), so a changed default has to
// reach both. Unread texts start as visible marks, "none" and "?-?", not as empty strings.
TEST_F(RecordBasicsTest, DefaultTickLabelsAndResult) {
  const TickLabels labels = default_tick_labels();
  EXPECT_EQ(labels.death_timing, "none");
  EXPECT_EQ(labels.close_source, "none");
  EXPECT_FALSE(labels.death_timed || labels.combat_report_seen || labels.hud_seen || labels.score_changed);
  const DetectionTickResult result;
  EXPECT_EQ(result.score_text, "?-?");
  EXPECT_EQ(result.round_won, kRoundUnknown);
  EXPECT_EQ(result.labels, labels);
}

// Tick n sets bit n + 1: tick 0 gives bit 1, tick 5 bit 6, and tick 62 bit 63, the last of the
// 64-bit word.
TEST_F(RecordBasicsTest, LocationReadMaskStopsAtTheEdgeOfTheWord) {
  auto& s = detection_statics();
  s.mark_location_read(0);
  s.mark_location_read(5);
  EXPECT_EQ(s.location_read_mask.load(), (std::uint64_t{1} << 1) | (std::uint64_t{1} << 6));
  s.mark_location_read(62);
  EXPECT_EQ(s.location_read_mask.load() >> 63, 1u);
  const std::uint64_t before = s.location_read_mask.load();
  // Tick 63 would need bit 64, and a shift by the full word width is undefined in C++. 0xFFFFFFFF
  // is here because adding one in 32 bits wraps to 0, which would mark bit 0.
  for (const std::uint32_t ticks : {63u, 64u, 200u, 0xFFFF'FFFFu}) {
    SCOPED_TRACE(ticks);
    s.mark_location_read(ticks);
    EXPECT_EQ(s.location_read_mask.load(), before);
  }
}

// A score packs as a * 256 + b + 1, each side capped at 255. The added one keeps 0 free to mean
// that there is no score, so 0-0 packs as 1 and 7-5 as 1792 + 5 + 1 = 1798. The largest value,
// 65536, no longer fits 16 bits.
TEST_F(RecordBasicsTest, PackedScores) {
  struct Case {
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t packed;
    PackedPair back;
  } cases[] = {
      {0, 0, 1, {0, 0}},
      {7, 5, 7 * 256 + 5 + 1, {7, 5}},
      {300, 2, 255 * 256 + 2 + 1, {255, 2}},
      {255, 999, 255 * 256 + 255 + 1, {255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "-" << c.b);
    EXPECT_EQ(pack_score(c.a, c.b), c.packed);
    EXPECT_EQ(unpack_score(c.packed), c.back);
  }
  EXPECT_EQ(unpack_score(0), std::nullopt);
}

// A stamp of 0 means never stamped and has no age. A stamp ahead of the clock gives 0, where an
// unsigned subtraction would wrap to a huge age.
TEST_F(RecordBasicsTest, AgesOfStamps) {
  EXPECT_EQ(age_since_ms(0), std::nullopt);
  const std::uint64_t stamp = mono_now();
  advance_ms(750);
  EXPECT_EQ(age_since_ms(stamp), 750u);
  EXPECT_EQ(age_since_ms(mono_now() + 10), 0u);  // ahead

  EXPECT_EQ(latest_instant_ms({}), std::nullopt);
  // The ages here are 300, 900 and, for the instant ahead, 0; the answer is the largest of them.
  const std::vector<std::uint64_t> instants = {mono_now() - 300, mono_now() - 900, mono_now() + 50};
  EXPECT_EQ(latest_instant_ms(instants), 900u);
}

// Missing and empty text stay distinguishable: a missing one gets a placeholder, an empty one a
// dash. The number 0 counts as unknown and prints as a question mark.
TEST_F(RecordBasicsTest, TextHelpers) {
  EXPECT_EQ(int_to_text(0), "?");
  EXPECT_EQ(int_to_text(12), "12");
  EXPECT_EQ(describe_text_or_none(std::nullopt), "<metin yok>");
  EXPECT_EQ(describe_text_or_none(""), "-");
  EXPECT_EQ(describe_text_or_none("spike"), "'spike'");
  EXPECT_EQ(text_none_eliminated(), "<yok/elendi>");
  EXPECT_EQ(text_or_placeholder(std::nullopt), "?");
  EXPECT_EQ(text_or_placeholder(""), "-");
  EXPECT_EQ(text_or_placeholder("x"), "x");
}

TEST_F(RecordBasicsTest, ExcerptsAreCutAndLogSafe) {
  const std::string digits(100, '7');
  EXPECT_EQ(ocr_excerpt(digits), std::string(80, '7'));
  EXPECT_EQ(match_text_prefix(digits), std::string(80, '7'));

  // 80 characters but 160 bytes: the excerpt keeps characters, the prefix bytes.
  std::string turkish;
  for (int i = 0; i < 90; ++i) turkish += "ş";
  EXPECT_EQ(ocr_excerpt(turkish).find("ş"), std::string::npos);  // one unknown word: coded, never shown
  // Digits and their separators pass unchanged, so timers and scores stay readable in the log.
  EXPECT_EQ(ocr_excerpt("1:45 13-11"), "1:45 13-11");
  // A word that is not known, as a player's name would be, must not come through either helper,
  // even among ordinary words.
  const std::string name_line = "zyxwvq killed you";
  EXPECT_EQ(ocr_excerpt(name_line).find("zyxwvq"), std::string::npos);
  EXPECT_EQ(match_text_prefix(name_line).find("zyxwvq"), std::string::npos);
}

// Taking from a queue empties it, so a second take finds nothing. The two queues are independent:
// draining the report rows leaves the confirmed result in place.
TEST_F(RecordBasicsTest, HandoverQueuesHandOverOldestFirstAndOnce) {
  queue_retro_report_row(3, "killed by sova");
  queue_retro_report_row(5, "killed by jett");
  queue_score_confirmed_result(4, true, "3 - 1");
  EXPECT_EQ(take_pending_report_rows(),
            (std::vector<RetroReportRow>{{3, "killed by sova"}, {5, "killed by jett"}}));
  EXPECT_TRUE(take_pending_report_rows().empty());
  EXPECT_EQ(take_pending_rows(), (std::vector<ScoreConfirmedResult>{{4, true, "3 - 1"}}));
  EXPECT_TRUE(take_pending_rows().empty());
}

// The row queued before the damage is withheld too, not just the one appended after it. Neither a
// take nor an append repairs the queue.
TEST_F(RecordBasicsTest, ADamagedQueueDropsAppendsAndAnswersEmptyWithoutClearingItsMark) {
  auto& queues = HandoverQueues::instance();
  queue_score_confirmed_result(4, true, "3 - 1");
  queues.score_confirmed_results.poison_for_test();
  queue_score_confirmed_result(5, false, "3 - 2");
  EXPECT_TRUE(take_pending_rows().empty());
  EXPECT_TRUE(queues.score_confirmed_results.is_damaged());

  queues.retro_report_rows.poison_for_test();
  queue_retro_report_row(3, "killed by sova");
  // An explicit clear does not lift the mark either.
  clear_retro_report_rows();
  EXPECT_TRUE(take_pending_report_rows().empty());
  EXPECT_TRUE(queues.retro_report_rows.is_damaged());
}

}  // namespace
}  // namespace orvek::detection
