/*
 * Tests the reader of the team presentation screen, first its pixel rules on painted frames, then
 * the whole reading on scripted texts. A reading goes from the centre gate to up to four header
 * reads with a colour fallback for the side, then to the glowing row whose name and agent crops
 * identify the user. Scripted texts are used up in that order, so their position decides which
 * read gets them. Side, map, user name and notes land in process-wide stores, which the fixture
 * clears around its tests.
 */
#include "screens/presentation_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_backend.h"
#include "core/test_clock.h"
#include "detection/agent_screen_note.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/presentation_record_link.h"
#include "ocr/agent_marks.h"
#include "ocr/loading_screen.h"
#include "screens/agent_test_support.h"
#include "support/temp_dir.h"

namespace orvek::screens {
namespace {

using ocr::test::ScriptedOcrSession;
using test::scripted;

// The x positions and header offsets in the helpers below are fixed numbers for this size;
// changing it would move the cells and the patch away from them.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;

struct Rgb {
  std::uint8_t r, g, b;
};
// R - B is 195 and G stays below R, well inside the glow rule. These pixels also have the red
// surplus that the header rule asks for, which is why they must stay out of the header patch.
constexpr Rgb kGlow{235, 140, 40};
constexpr Rgb kCyan{60, 200, 210};
constexpr Rgb kRed{170, 60, 70};  // not bright enough to count as glow

// The background counts as neither glow nor header colour, so a count found in a frame is exactly
// what the test painted.
capture::CaptureFrame dark_frame() { return test::plain_frame(kWidth, kHeight, 20); }

// Paints `count` pixels in rows of 10 starting at (x, y).
void paint(capture::CaptureFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t count, Rgb colour) {
  // Full rows come first: 31 pixels fill three rows of 10 and put one pixel in a fourth. The
  // caller must keep the block inside the frame.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = (static_cast<std::size_t>(y + i / 10) * frame.width + x + i % 10) * 4;
    frame.rgba[at] = colour.r;
    frame.rgba[at + 1] = colour.g;
    frame.rgba[at + 2] = colour.b;
  }
}

constexpr std::array<double, 5> kCentres{0.21, 0.36, 0.50, 0.65, 0.79};

// Glowing pixels at the left edge of a cell, clear of the header colour patch.
void glow(capture::CaptureFrame& frame, TeamColumn column, std::size_t row, std::uint32_t count) {
  const std::uint32_t x = column == TeamColumn::left ? 16 : 448;
  // For row 2 this is (0.50 - 0.115) x 360 = 138.6, cut to 138, plus 2 = 140. For row 0 it is 36,
  // which is level with the header patch, so x 16 to 25 is what keeps the left cell clear of it.
  const auto y = static_cast<std::uint32_t>((kCentres[row] - 0.115) * kHeight) + 2;
  paint(frame, x, y, count, kGlow);
}

// Header colours inside the patch (x 32..191, y 32..63 at this size).
void header_colours(capture::CaptureFrame& frame, std::uint32_t cyan, std::uint32_t red) {
  // The two colours start 80 pixels apart, so blocks 10 wide cannot overlap and spoil each other's
  // counts.
  paint(frame, 40, 33, cyan, kCyan);
  paint(frame, 120, 33, red, kRed);
}

struct ScanCase {
  const char* name;
  std::vector<std::tuple<TeamColumn, std::size_t, std::uint32_t>> cells;
  TeamColumn column;
  std::size_t row;
  std::uint32_t best;
  bool found;
};

TEST(PresentationPixelsTest, TheOwnRowIsTheCellWithMostGlowLeftAndUpperWinTies) {
  const ScanCase cases[] = {
      {"tie between the columns: left", {{TeamColumn::right, 2, 100}, {TeamColumn::left, 2, 100}},
       TeamColumn::left, 2, 100, true},
      {"tie between rows: the upper", {{TeamColumn::left, 3, 120}, {TeamColumn::left, 1, 120}},
       TeamColumn::left, 1, 120, true},
      {"one more pixel on the right", {{TeamColumn::left, 0, 100}, {TeamColumn::right, 4, 101}},
       TeamColumn::right, 4, 101, true},
      {"99 is not enough", {{TeamColumn::right, 0, 99}}, TeamColumn::right, 0, 99, false},
      {"no glow", {}, TeamColumn::left, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = dark_frame();
    // The tie cases list the expected winner last, so being painted first cannot be what makes it
    // win.
    for (const auto& [column, row, count] : c.cells) glow(frame, column, row, count);
    const RowGlowScan scan = scan_row_glow(frame);
    EXPECT_EQ(scan.column, c.column);
    EXPECT_EQ(scan.row, c.row);
    EXPECT_EQ(scan.best, c.best);
    // found() applies the minimum of 100 separately: with 99 pixels the scan still names the right
    // cell and its count, but the row is not accepted.
    EXPECT_EQ(scan.found(), c.found);
  }
}

TEST(PresentationPixelsTest, GlowRuleAtItsBoundaries) {
  EXPECT_TRUE(is_row_glow_pixel(181, 100, 110));
  EXPECT_FALSE(is_row_glow_pixel(180, 100, 100));  // R must be above 180
  EXPECT_FALSE(is_row_glow_pixel(200, 100, 130));  // B above 129
  EXPECT_FALSE(is_row_glow_pixel(199, 100, 129));  // R - B = 70
  EXPECT_TRUE(is_row_glow_pixel(200, 100, 129));
  EXPECT_TRUE(is_row_glow_pixel(200, 200, 40));   // R = G
  EXPECT_FALSE(is_row_glow_pixel(200, 201, 40));  // G above R
}

struct ColourCase {
  const char* name;
  std::uint32_t cyan, red;
  std::optional<std::string> side;
};

// The majority is strict: 30 against 15 is exactly double and fails, 31 passes, and 30 against 14
// passes because 30 > 28. The minimum of 30 is inclusive and is asked for even when the other
// colour is absent.
TEST(PresentationPixelsTest, TheHeaderColourNeedsThirtyPixelsAndTwiceTheOther) {
  const ColourCase cases[] = {
      {"30 cyan against 15 red is no majority", 30, 15, std::nullopt},
      {"31 cyan against 15 red", 31, 15, "attacking"},
      {"29 cyan alone", 29, 0, std::nullopt},
      {"30 cyan alone", 30, 0, "attacking"},
      {"30 red against 14 cyan", 14, 30, "defending"},
      {"30 red against 15 cyan", 15, 30, std::nullopt},
      {"nothing", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = dark_frame();
    header_colours(frame, c.cyan, c.red);
    const HeaderColourCount count = count_header_colours(frame);
    EXPECT_EQ(count.cyan, c.cyan);
    EXPECT_EQ(count.red, c.red);
    const auto side = side_from_header_colours(count);
    EXPECT_EQ(side ? std::optional<std::string>(*side) : std::nullopt, c.side);
  }
}

TEST(PresentationPixelsTest, CyanAndRedRulesAtTheirBoundaries) {
  EXPECT_TRUE(is_header_cyan_pixel(100, 136, 136));
  EXPECT_FALSE(is_header_cyan_pixel(100, 135, 136));  // G - R = 35
  EXPECT_FALSE(is_header_cyan_pixel(180, 230, 230));  // R above 179
  EXPECT_FALSE(is_header_cyan_pixel(50, 131, 211));   // |G - B| = 80
  EXPECT_TRUE(is_header_cyan_pixel(50, 131, 210));
  // One step inside three limits at once: R is 161, R - G is 46 and R - B is 26.
  EXPECT_TRUE(is_header_red_pixel(161, 115, 135));
  EXPECT_FALSE(is_header_red_pixel(161, 116, 135));  // R - G = 45
  EXPECT_FALSE(is_header_red_pixel(161, 100, 136));  // R - B = 25
  EXPECT_FALSE(is_header_red_pixel(160, 60, 60));
}

class PresentationScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The reader keeps its results in singletons. Some table tests call this for each case too,
  // because a side or map left by the previous case could pass as the new result or suppress a
  // lock line.
  static void reset() {
    ocr::AgentScreenMarks::instance().reset_for_test();
    PresentationMarks::instance().reset_for_test();
    detection::MatchContextStore::instance().reset_for_test();
    detection::detection_statics().reset_for_test();
    detection::AgentScreenNotes::instance().reset_for_test();
    ocr::LoadingScreenMarks::instance().reset_for_test();
  }

  core::ScopedTestClock clock_;
};

struct GateCase {
  const char* centre;
  const char* flags;  // nullptr: the gate misses
};

// 'v s' counts as VS although the read split it, while 'versus' does not: the two letters have to
// stand alone.
TEST_F(PresentationScreenTest, TheGateWantsVsAMapColumnHeadersOrAMode) {
  const GateCase cases[] = {
      {"VS", "vs=true map=false cols=false mode=false"},
      {"v s", "vs=true map=false cols=false mode=false"},
      {"ASCENT", "vs=false map=true cols=false mode=false"},
      {"SALDIRI", "vs=false map=false cols=true mode=false"},
      {"swiftplay", "vs=false map=false cols=false mode=true"},
      {"VS ASCENT COMPETITIVE", "vs=true map=true cols=false mode=true"},
      {"versus", nullptr},
      {"hello there", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.centre);
    const auto session = scripted({c.centre});
    log::LogCapture logs;
    // No row glows in the dark frame, so the result is empty on a hit as well; the gate's verdict
    // shows in the log line and the number of reads.
    EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
    if (c.flags) {
      EXPECT_TRUE(logs.contains(std::string("★ gate hit (") + c.flags + ")"));
      EXPECT_EQ(session->engine().calls().size(), 5u);  // the gate and four header variants
    } else {
      EXPECT_EQ(session->engine().calls().size(), 1u);
    }
  }
}

TEST_F(PresentationScreenTest, TheOwnRowGivesTheNameAndTheAgent) {
  auto frame = dark_frame();
  glow(frame, TeamColumn::right, 1, 150);
  // Gate, a header that decides, then the name crop and the agent crop.
  const auto session = scripted({"vs ascent", "ATTACKERS", "Zed", "JETT"});
  log::LogCapture logs;
  EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), std::optional<std::string>("jett"));
  EXPECT_EQ(ocr::self_user_name(), std::optional<std::string>("zed"));
  EXPECT_EQ(detection::get_match_side(), "attacking");
  EXPECT_EQ(detection::get_match_map(), "ascent");
  EXPECT_TRUE(logs.contains("[OCR-PRESENT-AGENT] ✅ user is on RIGHT column row 1 (warm_px=150)"));
  EXPECT_TRUE(logs.contains("[OCR-PRESENT-AGENT] col=RIGHT row 1 warm_px=150"));
  EXPECT_TRUE(logs.contains("(col_left=false x=0.6 y=0.345 w=0.2 h=0.08)"));
  EXPECT_TRUE(logs.contains("self-username captured: '"));
  EXPECT_TRUE(logs.contains("[MATCH-CTX] map lock '<empty>' → 'ascent' (present-agent gate)"));
  EXPECT_TRUE(logs.contains("locking detected_side='<empty>' → 'attacking' from presentation header"));
  // The user's own name must not reach the log, so the capture line above is matched just up to
  // its opening quote and this loop searches the captured lines for the stored form 'zed'.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("zed"), std::string::npos) << line;
  // The two crops are read twice as large.
  const auto calls = session->engine().calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].width, 256u);  // 0.20 x 640 x 2
}

struct AgentCropCase {
  const char* name;
  const char* text;
  std::optional<std::string> agent;
  const char* line;
};

TEST_F(PresentationScreenTest, TheAgentCropMustNameExactlyOneAgent) {
  // 'orvek jett' is refused although it names one agent, because overlay text makes the whole
  // region unusable; 'updraft' names none but belongs to one agent's abilities, which is enough.
  const AgentCropCase cases[] = {
      {"one agent", "kay/o", "kayo", "✅ matched agent='kayo'"},
      {"two agents, one of them right", "jett sage", std::nullopt, "ambiguous agent read (2 distinct) — skipping"},
      {"abilities only", "updraft", "jett", "✅ agent='jett' via ABILITY-fallback (name unreadable)"},
      {"overlay text", "orvek jett", std::nullopt, "agent-name region rejected"},
      {"no match", "hello", std::nullopt, "agent OCR no-match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto frame = dark_frame();
    glow(frame, TeamColumn::left, 0, 100);
    // 'defenders' settles the side at the first header, so the fourth text reaches the agent crop.
    // The empty third text is the name crop: an unreadable name does not stop the agent read.
    const auto session = scripted({"vs", "defenders", "", c.text});
    log::LogCapture logs;
    EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), c.agent);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
  }
}

TEST_F(PresentationScreenTest, WithoutAGlowingRowSideAndMapAreStillWritten) {
  auto frame = dark_frame();
  glow(frame, TeamColumn::left, 2, 99);
  const auto session = scripted({"vs bind", "defending"});
  log::LogCapture logs;
  EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), std::nullopt);
  EXPECT_EQ(session->engine().calls().size(), 2u);  // no name or agent crop
  EXPECT_EQ(detection::get_match_side(), "defending");
  EXPECT_EQ(detection::get_match_map(), "bind");
  EXPECT_TRUE(logs.contains("no row with warm-color glow (best=99 below 100) — agent OCR skipped"));
}

TEST_F(PresentationScreenTest, InconclusiveHeadersFallThroughToTheColour) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::uint32_t cyan, red;
    std::string side;
    const char* line;
  };
  // The texts are the gate and then the header variants in order. Text naming both sides decides
  // nothing, nor does an empty read, so the first row gets its side from the third variant. In the
  // second row four variants fail and 31 > 2 x 15 decides by colour; in the third 30 is exactly
  // double, so the side stays empty.
  const Case cases[] = {
      {"the third variant decides", {"vs", "attackers defenders", "", "savunan"}, 0, 0, "defending",
       "★ header=tall-y0.10-s2 → defending"},
      {"all inconclusive: the colour", {"vs", "attack defend", "x", "", "saldırı savunma"}, 31, 15, "attacking",
       "★ pixel-color → attacking (cyan_px=31 red_px=15)"},
      {"colour without a majority", {"vs", "", "", "", ""}, 30, 15, "",
       "pixel-color inconclusive (cyan_px=30 red_px=15 threshold=30)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto frame = dark_frame();
    header_colours(frame, c.cyan, c.red);
    const auto session = scripted(c.texts);
    log::LogCapture logs;
    EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), std::nullopt);
    EXPECT_EQ(detection::get_match_side(), c.side);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
  }
}

TEST_F(PresentationScreenTest, TheMapIsLockedOnlyBeforeTheFirstRound) {
  auto& statics = detection::detection_statics();
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) {
    c.map = "bind";
    c.side = "attacking";
  }));

  statics.round_count.store(3);
  // A value other than -1, to show that a reading after the first round leaves the latch alone.
  statics.last_agent_select_tick.store(7);
  auto session = scripted({"vs ascent", "defenders"});
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_EQ(detection::get_match_side(), "defending");  // any round
  EXPECT_EQ(detection::get_match_map(), "bind");
  EXPECT_EQ(statics.last_agent_select_tick.load(), 7);
  EXPECT_EQ(detection::last_agent_screen_note(), detection::AgentScreenNote{});

  // Round 0 is before the first round: now the map may replace 'bind', and tick 12 has to turn up
  // in the note.
  statics.round_count.store(0);
  statics.tick_count.store(12);
  session.reset();  // one scripted engine at a time
  session = scripted({"vs ascent", "defenders"});
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_EQ(detection::get_match_map(), "ascent");
  EXPECT_EQ(statics.last_agent_select_tick.load(), -1);  // the agent-select latch is dropped
  EXPECT_EQ(detection::last_agent_screen_note().text, "ascent");
  EXPECT_EQ(detection::last_agent_screen_note().tick, 12u);

  // The same map again: no lock line, but the note is renewed.
  clock_->advance(std::chrono::milliseconds(1000));
  // Assigning without this would build the new session while the old one is still alive.
  session.reset();
  session = scripted({"vs ascent", "defenders"});
  log::LogCapture logs;
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_FALSE(logs.contains("map lock"));
  EXPECT_FALSE(logs.contains("locking detected_side"));
  // The clock moved on by 1000 ms, so a note kept from the reading before would carry an older
  // time.
  EXPECT_EQ(detection::last_agent_screen_note().at_ms, static_cast<std::uint64_t>(clock_->monotonic_ms()));
}

TEST_F(PresentationScreenTest, ADamagedMatchContextSkipsOnlySideAndMap) {
  detection::match_context().poison_for_test();
  auto frame = dark_frame();
  glow(frame, TeamColumn::left, 4, 200);
  const auto session = scripted({"vs ascent", "attackers", "", "neon"});
  EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), std::optional<std::string>("neon"));
  EXPECT_TRUE(detection::match_context().is_damaged());
  EXPECT_EQ(detection::last_agent_screen_note(), detection::AgentScreenNote{});
  // The agent-select latch drops all the same.
  EXPECT_EQ(detection::detection_statics().last_agent_select_tick.load(), -1);
}

TEST_F(PresentationScreenTest, AFreshLoadingScreenMakesTheFirstMissWorthAnInfoLine) {
  struct Case {
    const char* name;
    std::string centre;
    const char* info;
    const char* debug;
  };
  const Case cases[] = {
      {"empty centre", "", "center region EMPTY on verified LOADING screen (map title unread) — K02 tanı",
       "center region returned empty — non-presentation frame"},
      {"gate miss", "hello", "gate miss on verified LOADING screen (map title unread) — text='",
       "gate miss (no VS/map/columns/mode) — text='"},
  };
  // The ordinary miss line is logged at debug level, which the info level set at the end of the
  // test would drop.
  log::set_level(log::Level::debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto& loading = ocr::LoadingScreenMarks::instance();
    loading.verified_at.store(clock_->monotonic_ms());
    clock_->advance(std::chrono::milliseconds(19000));
    const auto session = scripted({c.centre, c.centre});
    log::LogCapture logs;
    EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
    // The first miss takes the mark by setting it to 0, so the second miss finds none and logs the
    // debug line instead; hence one of each below.
    EXPECT_EQ(loading.verified_at.load(), 0);
    EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
    EXPECT_EQ(logs.count(c.info), 1u);
    EXPECT_EQ(logs.count(c.debug), 1u);

    // A sighting 20 s old is stale: taken, but not worth the info line.
    loading.verified_at.store(clock_->monotonic_ms());
    // Exactly 20000 ms already counts as stale, so the info count stays at 1, yet the mark is
    // still cleared.
    clock_->advance(std::chrono::milliseconds(20000));
    const auto stale = scripted({c.centre});
    EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
    EXPECT_EQ(loading.verified_at.load(), 0);
    EXPECT_EQ(logs.count(c.info), 1u);
  }
  // EXPECT failures do not leave the test early, so the level is restored even when a case fails.
  log::set_level(log::Level::info);
}

TEST_F(PresentationScreenTest, CalibrationCropsAreWrittenOncePerRun) {
  const orvek::test::TempDir dir;
  const auto crop = [&dir](const char* label) { return dir / "score_crops" / (std::string(label) + ".png"); };
  auto session = scripted({"hello", "vs"});
  ocr::configure_region_recognizer(ocr::RecognizerSettings{true, true, dir.path()});
  // A gate miss writes nothing.
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(crop("present_header_L")));
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  for (const char* label : {"present_header_L", "present_header_R", "present_spawn_topleft"}) {
    EXPECT_TRUE(std::filesystem::exists(crop(label))) << label;
  }

  // With the files gone, a second write would be visible. A new session and a new recognizer setup
  // must not allow one either.
  std::filesystem::remove_all(dir / "score_crops");
  session.reset();
  session = scripted({"vs"});
  ocr::configure_region_recognizer(ocr::RecognizerSettings{true, true, dir.path()});
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(crop("present_header_L")));
}

TEST_F(PresentationScreenTest, NoEngineNoReading) {
  const auto session = scripted({"vs ascent"});
  // The text would pass the gate and name a map, so the empty map below shows that nothing was
  // read.
  ScriptedOcrSession::drop_engine();
  EXPECT_EQ(read_presentation_screen(dark_frame(), detection::presentation_record_link()), std::nullopt);
  EXPECT_TRUE(session->engine().calls().empty());
  EXPECT_EQ(detection::get_match_map(), "");
}

}  // namespace
}  // namespace orvek::screens
