// The pre-match buy-banner evidence the loading-screen reader hands over.
#include "detection/buy_banner_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/match_reset.h"
#include "detection/record_fixture.h"
#include "ocr/loading_screen.h"
#include "ocr/lobby_evidence.h"

namespace orvek::detection {
namespace {

// The evidence list and the lobby state are singletons that outlive a test, so both are cleared on
// the way in and on the way out. The table tests also call reset between rows, because a sighting
// left by one row would show up in the next.
class BuyBannerEvidenceTest : public RecordTest {
 protected:
  BuyBannerEvidenceTest() { reset(); }
  ~BuyBannerEvidenceTest() override { reset(); }
  static void reset() {
    BuyBannerEvidence::instance().reset_for_test();
    ocr::LobbyEvidenceState::instance().reset_for_test();
  }
  // A sighting is filed under the frame before this tick: tick 10 gives frame 9 and tick 20 gives
  // frame 19.
  static void at_tick(std::uint32_t tick) { detection_statics().tick_count.store(tick); }
};

TEST_F(BuyBannerEvidenceTest, WhichTextsAreEvidence) {
  struct Case {
    const char* name;
    const char* text;
    // True sets ORVEK_K03_NUMBERLESS to 0, which refuses a banner without a round number; a
    // numbered banner is tested only with the switch on.
    bool numberless_switch_off;
    // Pairs of frame and round. Round 0 means the banner was accepted without a readable number.
    std::vector<BuyBannerSighting> expected;
    // Empty means that no [PREMATCH-OCR] line may appear at all: a text that is no banner is
    // ignored silently, while a refused banner says why.
    std::string line;  // a fragment of the line logged
  };
  const Case cases[] = {
      {"a numbered banner with a side word", "tur 3 saldiri", false, {{9, 3}}, "★ buy-banner kanıtı 'tur 3' (kare 9"},
      {"a numberless banner with a phase word", "buy phase", false, {{9, 0}}, "★ buy-banner kanıtı 'tur 0'"},
      {"a numberless banner with the switch off", "buy phase", true, {}, "SAYILMADI (round no şart)"},
      {"buy words without a phase-specific fragment", "satin al", false, {}, "SAYILMADI (faza özgü parça yok — DT2)"},
      {"not a banner at all", "haven", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    env_->set("ORVEK_K03_NUMBERLESS", c.numberless_switch_off ? "0" : "1");
    env_.reset_cells();
    at_tick(10);
    note_buy_banner_evidence(c.text);
    EXPECT_EQ(buy_banner_sightings(), c.expected);
    if (c.line.empty()) {
      EXPECT_EQ(logs_.count("[PREMATCH-OCR]"), 0u);
    } else {
      EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    }
  }
}

// A reading counts only with no round counted, no confirmed match and no block. The blocks have an
// order: with latch, lock and menu words all present, the reason given is the latch.
TEST_F(BuyBannerEvidenceTest, ReadingsOutsideThePreMatchAreNotCounted) {
  struct Case {
    const char* name;
    std::uint32_t rounds;
    bool confirmed;
    // The distances in the row names run from frame 19, not from tick 20: 19 - 5 = 14 no longer
    // blocks, 19 - 6 = 13 still does.
    std::int64_t agent_select_tick;  // -1 for never
    bool presentation_lock;
    bool menu_words;
    std::string reason;  // empty: counted
  };
  const Case cases[] = {
      {"pre-match, nothing blocks", 0, false, -1, false, false, ""},
      {"agent select 14 ticks back no longer blocks", 0, false, 5, false, false, ""},
      {"agent select 13 ticks back blocks", 0, false, 6, false, false,
       "pre_match=true confirmed=false block=agent-select-latch"},
      {"the presentation screen's lock", 0, false, -1, true, false,
       "pre_match=true confirmed=false block=presentation-lock"},
      {"client menus were just seen", 0, false, -1, false, true, "pre_match=true confirmed=false block=lobby-recent"},
      {"the latch outranks the lock", 0, false, 10, true, true,
       "pre_match=true confirmed=false block=agent-select-latch"},
      {"a round was already counted", 2, false, -1, false, false, "pre_match=false confirmed=false block=none"},
      {"the match is confirmed", 0, true, -1, false, false, "pre_match=true confirmed=true block=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    auto& statics = detection_statics();
    statics.round_count.store(c.rounds);
    statics.match_confirmed.store(c.confirmed);
    statics.last_agent_select_tick.store(c.agent_select_tick);
    statics.agent_locked_by_presentation.store(c.presentation_lock);
    if (c.menu_words) {
      // The menu mark is set through the real word detector. If these words were not recognised
      // the row would prove nothing, hence the ASSERT.
      ASSERT_TRUE(ocr::detect_menu_screen_words("play career collection"));
    }
    at_tick(20);
    note_buy_banner_evidence("round 1 attack");
    if (c.reason.empty()) {
      EXPECT_EQ(buy_banner_sightings(), (std::vector<BuyBannerSighting>{{19, 1}}));
    } else {
      EXPECT_TRUE(buy_banner_sightings().empty());
      EXPECT_TRUE(logs_.contains("[PREMATCH-OCR] buy-banner 'tur 1' okundu ama SAYILMADI (" + c.reason + ")"))
          << c.reason;
    }
  }
}

TEST_F(BuyBannerEvidenceTest, OneEntryPerFrameAndAtMostEight) {
  at_tick(5);
  note_buy_banner_evidence("round 1 attack");
  note_buy_banner_evidence("round 1 attack");  // the same tick counts once
  EXPECT_EQ(buy_banner_sightings().size(), 1u);
  EXPECT_TRUE(logs_.contains("(kare 4 · farklı kare 1/2)"));
  // Together with tick 5 this gives ticks 5 to 15, so frames 4 to 14. That is eleven sightings, of
  // which the newest eight, 7 to 14, remain.
  for (std::uint32_t tick = 6; tick < 16; ++tick) {
    at_tick(tick);
    note_buy_banner_evidence("round 1 attack");
  }
  const auto list = buy_banner_sightings();
  // Must stop the test on a wrong size, since front and back on an empty vector are undefined.
  ASSERT_EQ(list.size(), kMaxBuyBannerSightings);
  EXPECT_EQ(list.front().frame, 7u);  // the oldest were dropped
  EXPECT_EQ(list.back().frame, 14u);

  BuyBannerEvidence::instance().clear();
  EXPECT_TRUE(buy_banner_sightings().empty());
}

TEST_F(BuyBannerEvidenceTest, ADamagedListCountsAsEmptyAndStaysUntouched) {
  BuyBannerEvidence::instance().sightings.poison_for_test();
  at_tick(3);
  note_buy_banner_evidence("round 1 attack");
  EXPECT_TRUE(BuyBannerEvidence::instance().sightings.is_damaged());
  // The reading is still logged, but the count of distinct frames is 0 because nothing can be
  // stored in a damaged list.
  EXPECT_TRUE(logs_.contains("(kare 2 · farklı kare 0/2)"));
}

TEST_F(BuyBannerEvidenceTest, TheFullMatchResetForgetsTheEvidenceAndTheLoadingScreenMarks) {
  at_tick(3);
  note_buy_banner_evidence("round 1 attack");
  auto& loading = ocr::LoadingScreenMarks::instance();
  loading.map_miss_reported.store(true);
  loading.verified_at.store(1234);
  // Proves there is something to forget; otherwise the check after the reset would pass on a list
  // that was empty all along.
  ASSERT_FALSE(buy_banner_sightings().empty());

  reset_match_state();
  EXPECT_TRUE(buy_banner_sightings().empty());
  EXPECT_FALSE(loading.map_miss_reported.load());
  // Zero is the answer when no verification time is held, so the 1234 stored above is gone.
  EXPECT_EQ(loading.take_verified_at(), 0);
}

}  // namespace
}  // namespace orvek::detection
