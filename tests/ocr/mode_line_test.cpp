/*
 * Checks how a game mode is recognised in HUD text, first through the plain text functions and
 * then through read_top_left_hud on a captured frame. In the frame tests a scripted engine hands
 * out the queued texts in order, one per recognition, so the number of calls shows at which region
 * a read stopped. Mode state lives in a singleton that the fixture resets around a test, and time
 * comes from a test clock. The log is checked as well, since a refused or detected text must not
 * appear there in raw form.
 */
#include "ocr/mode_line.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/log_backend.h"
#include "core/test_clock.h"
#include "ocr/scripted_ocr_engine.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using namespace std::chrono_literals;

class ModeLineTest : public ::testing::Test {
 protected:
  // The state is a singleton that outlives a test. Resetting before and after keeps a notice time
  // left by one test from silencing the notice in the next, here or in another suite of the same
  // binary.
  void SetUp() override { ModeLineState::instance().reset_for_test(); }
  void TearDown() override { ModeLineState::instance().reset_for_test(); }

  // Only GauntletNeedsItsSwitch sets a variable here; the other tests count on the gauntlet switch
  // being off.
  services::ScopedTestEnv env_;
  core::ScopedTestClock clock_;
};

// A key of nullopt means that the text must not name a mode.
struct ModeCase {
  const char* name;
  const char* text;
  std::optional<std::string> key;
};

TEST_F(ModeLineTest, DetectGameModeTable) {
  // The rows pin order and tolerance. "TEAM DEATHMATCH" contains "deathmatch", so the longer name
  // has to be tried first. A misread long word may be two edits off: "compethive" becomes
  // "competitive" by turning "hi" into "iti". "application" is also two edits from "replication"
  // but differs in its first letters, and "competition" and "replicating" differ in their endings,
  // so these three are refused. "unrate" is one letter short of "unrated" and still refused,
  // because short words must match exactly.
  const ModeCase cases[] = {
      {"spike rush", "SPIKE RUSH", "spike_rush"},
      {"team deathmatch before deathmatch", "TEAM DEATHMATCH", "team_deathmatch"},
      {"plain deathmatch", "Deathmatch", "deathmatch"},
      {"turkish team deathmatch", "TAKIM ÖLÜM MAÇI", "team_deathmatch"},
      {"turkish deathmatch", "ÖLÜM MAÇI", "deathmatch"},
      {"competitive", "competitive", "competitive"},
      {"turkish competitive", "REKABETÇİ", "competitive"},
      {"swiftplay split by the engine", "swift play", "swiftplay"},
      {"turkish swiftplay", "HIZLI OYUN", "swiftplay"},
      {"unrated", "UNRATED", "unrated"},
      {"turkish unrated", "DERECESİZ", "unrated"},
      {"escalation", "escalation", "escalation"},
      {"turkish escalation", "YÜKSELİŞ", "escalation"},
      {"replication", "replication", "replication"},
      {"turkish replication", "KOPYA", "replication"},
      {"table order: spike rush wins over competitive", "competitive spike rush", "spike_rush"},
      {"premier", "PREMIER", "competitive"},
      {"premier team screen", "Premier Team", std::nullopt},
      {"premier help page", "What is Premier", std::nullopt},
      {"premier champions", "premier champions", std::nullopt},
      {"premier turkish group", "premier grup a", std::nullopt},
      {"premier version label", "premier v2", std::nullopt},
      {"premier followed by v and a letter", "premier vs", "competitive"},
      {"premier at the very end", "weekly premier", "competitive"},
      {"gauntlet with the switch off", "GAUNTLET", std::nullopt},
      {"turkish gauntlet with the switch off", "GÜÇ BOZULMASI", std::nullopt},
      {"thin letters lost to the cut", "map - split\ncompe tive", "competitive"},
      {"long word two letters misread", "COMPETHIVE", "competitive"},
      {"three letters off is too far", "compe ve", std::nullopt},
      {"the word's first letters must stand", "application", std::nullopt},
      {"another word two letters from the mode word's ending", "VALORANT COMPETITION", std::nullopt},
      {"a verb two letters from replication", "Replicating shaders", std::nullopt},
      {"a misread mode word inside a longer word", "xcompethivex", std::nullopt},
      {"a misread word cut in two", "esca laton", "escalation"},
      {"short words get no tolerance", "unrate", std::nullopt},
      {"exact words before tolerant ones", "deathmatc spike rush", "spike_rush"},
      {"nothing", "buy phase", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The row's name is added to a failure message; without it a failed row could not be told from
    // the others, as they share one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_game_mode(c.text), c.key);
  }
}

// The table above expects nothing for the same heading, because the switch is unset there.
TEST_F(ModeLineTest, GauntletNeedsItsSwitch) {
  env_->set("ORVEK_GAUNTLET_UNCOACHED", "1");
  EXPECT_EQ(detect_game_mode("GAUNTLET"), "gauntlet");
  // The Turkish heading leads to the same key as the English one.
  EXPECT_EQ(detect_game_mode("galeyan"), "gauntlet");
  // A listed mode still comes first.
  EXPECT_EQ(detect_game_mode("gauntlet unrated"), "unrated");
}

TEST_F(ModeLineTest, GauntletNoticeAtMostEveryThirtySeconds) {
  log::LogCapture logs;
  EXPECT_EQ(detect_game_mode("GAUNTLET"), std::nullopt);
  EXPECT_EQ(detect_game_mode("GAUNTLET"), std::nullopt);
  // Both reads happen at the same clock value, so the second one falls inside the interval and
  // adds no line.
  EXPECT_EQ(logs.count("[MODE] Galeyan/Gauntlet başlığı okundu"), 1u);
  // 29,999 ms after the notice is still too early; one more millisecond makes 30,000 and the next
  // notice is due. The silent read in between must not restart the interval, or the second line
  // would not appear at 30,000.
  clock_->advance(29'999ms);
  // Another heading of the same mode shares the one interval, so changing the wording does not
  // bring an early notice.
  EXPECT_EQ(detect_game_mode("glitched"), std::nullopt);
  EXPECT_EQ(logs.count("[MODE] Galeyan/Gauntlet"), 1u);
  clock_->advance(1ms);
  EXPECT_EQ(detect_game_mode("glitched"), std::nullopt);
  EXPECT_EQ(logs.count("[MODE] Galeyan/Gauntlet"), 2u);
  EXPECT_TRUE(logs.contains("mod KİLİTLENMEDİ"));
}

struct CarouselCase {
  const char* name;
  // Already folded text: lower case and without Turkish letters, as in "takim olum maci". The
  // matcher gets it in this form, unlike ModeCase::text, which is raw.
  const char* folded;
  bool carousel;
};

TEST_F(ModeLineTest, MatchModeKeysTable) {
  // What counts is the number of different keys, and two make a carousel. "team deathmatch" must
  // not count a second time as "deathmatch", yet a separate "deathmatch" after it does.
  // "competitive rekabet" holds two words of one key and therefore stays at one.
  const CarouselCase cases[] = {
      {"play menu", "unrated competitive swiftplay", true},
      {"two modes run together", "spikerushdeathmatch", true},
      {"team deathmatch alone is one mode", "team deathmatch", false},
      {"turkish team deathmatch alone", "takim olum maci", false},
      {"team deathmatch twice", "team deathmatch teamdeathmatch", false},
      {"team deathmatch and deathmatch", "team deathmatch deathmatch", true},
      {"one key's two words count once", "competitive rekabet", false},
      {"turkish carousel", "dereces hizli oyun", true},
      {"one mode", "swiftplay", false},
      {"none", "agent select", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_mode_keys(c.folded), c.carousel);
  }
}

TEST_F(ModeLineTest, ClassifyRefusesACarousel) {
  const log::Level before = log::level();
  // The refusal line is looked for at debug level, so the level is lowered first and put back at
  // the end.
  log::set_level(log::Level::debug);
  log::LogCapture logs;
  EXPECT_EQ(classify_top_left_text("Unrated Competitive Swiftplay zorblax"), std::nullopt);
  EXPECT_TRUE(logs.contains("[OCR-MODE] mod karuseli (≥2 mod adı) atlandı"));
  // The refused text reaches the log only in its redacted form.
  EXPECT_FALSE(logs.contains("zorblax"));
  // One mode is no carousel, even though its name contains that of another mode.
  EXPECT_EQ(classify_top_left_text("TEAM DEATHMATCH"), "team_deathmatch");
  // Restored by hand, so the checks above must stay EXPECT: a failing ASSERT would leave the
  // function early and keep debug level on for later tests.
  log::set_level(before);
}

class TopLeftHudTest : public ModeLineTest {
 protected:
  // Four bytes per pixel, one flat value throughout. The picture holds no text; what is "read"
  // comes from the scripted engine, and only the frame's size matters to these tests.
  capture::CaptureFrame frame_{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, 40)};
};

TEST_F(TopLeftHudTest, CaptionWinsAndIsLogged) {
  test::ScriptedOcrSession session;
  session.engine().then_text("SPIKE RUSH");
  log::LogCapture logs;
  EXPECT_EQ(read_top_left_hud(frame_), "spike_rush");
  // One call proves that the other regions are not read once the caption has named a mode.
  EXPECT_EQ(session.engine().calls().size(), 1u);
  EXPECT_TRUE(logs.contains("[OCR-MODE] ★ 'spike_rush' detected in top-caption (3x) — text='"));
}

TEST_F(TopLeftHudTest, FallsBackRegionByRegion) {
  test::ScriptedOcrSession session;
  session.engine().then_text("");                              // caption: nothing
  session.engine().then_text("orvek aktif");                   // top-left: our own overlay
  session.engine().then_text("unrated competitive swiftplay");  // subtitle: a carousel
  session.engine().then_text("HIZLI OYUN");                    // buy menu
  session.engine().then_text("DEATHMATCH");                    // never read
  log::LogCapture logs;
  EXPECT_EQ(read_top_left_hud(frame_), "swiftplay");
  // Caption, top-left, subtitle and buy menu make four calls. The fifth queued text would have
  // given "deathmatch", so a read that went on too far would show in the count.
  EXPECT_EQ(session.engine().calls().size(), 4u);
  EXPECT_TRUE(logs.contains("[OCR-MODE] ★ 'swiftplay' detected in buy-menu-right region — text='"));
  // The detection line carries a text field, but the recognised words must not stand in it as they
  // were read.
  EXPECT_FALSE(logs.contains("HIZLI"));
}

// On a frame of fewer than 1080 lines the corner's caption is read a second
// time, binarised, where its first read named no mode; the other regions and
// a 1080-line frame are read once each.
TEST_F(TopLeftHudTest, FadedCornerCaptionIsReadAgainOnSmallerFrames) {
  {
    test::ScriptedOcrSession session;
    session.engine().then_text("");              // caption: nothing
    session.engine().then_text("MAP - SPLIT");   // top-left: the mode lost to the cut
    session.engine().then_text("COMPETITIVE");   // top-left again, at the lower cut
    session.engine().then_text("HIZLI OYUN");    // never read
    const capture::CaptureFrame small{1280, 720, std::vector<std::uint8_t>(1280u * 720u * 4u, 40)};
    // The second read belongs to the top-left region and comes before the subtitle region, so the
    // mode is found on the third call.
    EXPECT_EQ(read_top_left_hud(small), "competitive");
    EXPECT_EQ(session.engine().calls().size(), 3u);
  }
  {
    test::ScriptedOcrSession session;
    const capture::CaptureFrame small{1280, 720, std::vector<std::uint8_t>(1280u * 720u * 4u, 40)};
    // Five regions plus the second read of the corner make six. The same text without a mode on a
    // 1080-line frame takes five calls, as the next test shows.
    for (int i = 0; i < 6; ++i) session.engine().then_text("loading");
    EXPECT_EQ(read_top_left_hud(small), std::nullopt);
    EXPECT_EQ(session.engine().calls().size(), 6u);
  }
  // The earlier sessions ended with their blocks, so this one starts with an empty queue and a
  // call count of zero.
  test::ScriptedOcrSession session;
  session.engine().then_text("");             // caption: nothing
  session.engine().then_text("MAP - SPLIT");  // top-left: no mode, and no second read at 1080 lines
  session.engine().then_text("COMPETITIVE");  // the subtitle region
  EXPECT_EQ(read_top_left_hud(frame_), "competitive");
  EXPECT_EQ(session.engine().calls().size(), 3u);
}

TEST_F(TopLeftHudTest, NothingWithoutEngineOrMode) {
  {
    test::ScriptedOcrSession session;
    for (int i = 0; i < 5; ++i) session.engine().then_text("loading");
    EXPECT_EQ(read_top_left_hud(frame_), std::nullopt);
    EXPECT_EQ(session.engine().calls().size(), 5u);
  }
  test::ScriptedOcrSession session;
  // The session object stays alive, so its engine can still be asked for its calls afterwards; an
  // empty list shows that the reader gave up before any recognition.
  test::ScriptedOcrSession::drop_engine();
  EXPECT_EQ(read_top_left_hud(frame_), std::nullopt);
  EXPECT_TRUE(session.engine().calls().empty());
}

}  // namespace
}  // namespace orvek::ocr
