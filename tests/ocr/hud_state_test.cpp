#include "ocr/hud_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "ocr/scripted_ocr_engine.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using test::ScriptedOcrSession;

// A frame of the 1080 lines the game draws its text for: the corner is read once.
capture::CaptureFrame grey_frame() { return test::uniform_frame(1920, 1080); }

// The answers of the regions in reading order; the centre is left out of the
// script when the top left already decided agent select.
struct Regions {
  std::string top_left;
  std::optional<std::string> centre;
  std::string banner;
  std::string bottom;
};

class HudStateTest : public ::testing::Test {
 protected:
  HudState classify(const Regions& regions) {
    session_.reset();  // the old session's teardown would drop the new engine
    session_ = std::make_unique<ScriptedOcrSession>();
    session_->engine().then_text(regions.top_left);
    if (regions.centre) session_->engine().then_text(*regions.centre);
    session_->engine().then_text(regions.banner);
    session_->engine().then_text(regions.bottom);
    return classify_hud_state(grey_frame());
  }
  std::size_t recognitions() const { return session_->engine().calls().size(); }

  services::ScopedTestEnv env_;
  log::LogCapture logs_;
  std::unique_ptr<ScriptedOcrSession> session_;
};

TEST_F(HudStateTest, TypePrecedenceFollowsTheReadingOrder) {
  using T = HudScreenType;
  struct Case {
    const char* name;
    Regions regions;
    T type;
    std::optional<std::string> map;
    std::optional<std::string> mode;
    bool buy_words;
    std::size_t recognitions;
  };
  const Case cases[] = {
      {"map and mode at the top left: agent select, centre not read",
       {"ascent competitive", std::nullopt, "", ""}, T::agent_select, "ascent", "competitive", false, 3},
      {"map alone leaves the type to the centre", {"haven", "loading", "", ""}, T::loading, "haven", std::nullopt,
       false, 4},
      {"lock-in words win over loading words", {"", "lock in loading", "", ""}, T::agent_select, std::nullopt,
       std::nullopt, false, 4},
      {"the Turkish loading word", {"", "yükleniyor", "", ""}, T::loading, std::nullopt, std::nullopt, false, 4},
      {"buy words decide only an open type", {"", "", "buy phase", ""}, T::buy_phase, std::nullopt, std::nullopt,
       true, 4},
      {"buy words beside agent select keep agent select", {"bind unrated", std::nullopt, "satın al", ""},
       T::agent_select, "bind", "unrated", true, 3},
      {"buy words after the centre's loading", {"", "loading", "press b to buy", ""}, T::loading, std::nullopt,
       std::nullopt, true, 4},
      {"nothing recognisable", {"", "", "", ""}, T::unknown, std::nullopt, std::nullopt, false, 4},
      {"our own overlay at the top left is ignored", {"orvek aktif ascent competitive", "", "", ""}, T::unknown,
       std::nullopt, std::nullopt, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HudState state = classify(c.regions);
    EXPECT_EQ(state.type, c.type);
    EXPECT_EQ(state.map, c.map);
    EXPECT_EQ(state.mode, c.mode);
    EXPECT_EQ(state.buy_words, c.buy_words);
    EXPECT_EQ(recognitions(), c.recognitions);
  }
}

// The end screen's "MAP - ASCENT" in small spaced capitals, read with one
// letter of the name lost (as the labelled match-result pages read).
TEST_F(HudStateTest, MapCaptionWithOneMisreadLetter) {
  struct Case {
    const char* top_left;
    std::optional<std::string> map;
  };
  const Case cases[] = {
      {"match results\nmap\nlocus", "lotus"},    // a letter swapped, the name on the next line
      {"map - ascen'", "ascent"},                 // the last letter lost
      {"map\nbin 3", "bind"},                     // a speck after a short name
      {"vap\nhaven", "haven"},                    // the name whole: found without the caption
      {"mar - brceze", "breeze"},                  // the caption's word misread too
      {"match results\nlocus", std::nullopt},     // no caption word: a near name is no map
      {"map\nabblen", std::nullopt},              // more than one letter off
      {"map - bi", std::nullopt},                  // too short to tell
      {"map - pear1", std::nullopt},               // a figure in the token
      {"map - 24:42 pearl", "pearl"},              // the whole name anywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top_left);
    EXPECT_EQ(classify({c.top_left, "", "", ""}).map, c.map);
  }
}

TEST_F(HudStateTest, BannerSpectatingAndCursorHint) {
  HudState state = classify({"", "3/7 12/5", "round 4 buy phase", "spectating nightowl"});
  EXPECT_TRUE(state.cursor_hint);
  EXPECT_TRUE(state.spectating);
  ASSERT_TRUE(state.banner.has_value());
  EXPECT_EQ(state.banner->size(), std::string("round 4 buy phase").size());  // the log-safe form keeps the length
  EXPECT_EQ(logs_.count("nightowl"), 0u);
  EXPECT_TRUE(logs_.contains("[OCR-STATE] ★ SPECTATING detected: '"));
  EXPECT_TRUE(logs_.contains("[OCR-STATE] result: type=buy_phase map=None mode=None side=None spec=true buy=true"));

  // A filtered banner is still reported, marked; its words count for nothing.
  state = classify({"", "", "orvek aktif buy phase", "observing"});
  ASSERT_TRUE(state.banner.has_value());
  EXPECT_TRUE(state.banner->ends_with(" (süzüldü)"));
  EXPECT_FALSE(state.buy_words);
  EXPECT_EQ(state.type, HudScreenType::unknown);

  // A banner longer than 60 characters is cut before it is redacted.
  state = classify({"", "", std::string(80, 'a'), ""});
  ASSERT_TRUE(state.banner.has_value());
  EXPECT_EQ(state.banner->size(), 60u);

  state = classify({"", "", "", ""});
  EXPECT_FALSE(state.banner.has_value());
  EXPECT_FALSE(state.spectating);
}

TEST_F(HudStateTest, SideNeedsALabelWord) {
  struct Case {
    const char* top_left;
    std::optional<std::string> side;
  };
  const Case cases[] = {
      {"attacker side", "attacking"},
      {"savunan taraf", "defending"},
      {"başlangıç saldırı", "attacking"},     // gate word after folding
      {"spa wn att acking", "attacking"},     // gate and word split by the engine
      {"attacking", std::nullopt},             // no gate word
      {"attackers defenders side", std::nullopt},  // both exact words: no side, no fragments
      {"ttacker side", "attacking"},           // no exact word: the fragments
      {"ender side", "defending"},
      {"ttack efend side", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top_left);
    EXPECT_EQ(classify({c.top_left, "", "", ""}).side, c.side);
  }
}

// On a frame of fewer lines the corner's caption may have faded under the
// first cut: where that read did not name both map and mode, the corner is
// read a second time, binarised, and what the second read names is added. A
// first read that names both, or a frame of 1080 lines, takes one read.
TEST_F(HudStateTest, FadedCornerCaptionIsReadAgainOnSmallerFrames) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::string> corner;  // the corner's reads in order
    std::optional<std::string> map;
    std::optional<std::string> mode;
    std::size_t corner_reads;
  };
  const Case cases[] = {
      {"720 lines, faded caption", 1280, 720, {"match results", "match results\nmap - lotus"}, "lotus",
       std::nullopt, 2},
      {"720 lines, nothing at the first cut", 1280, 720, {"", "map - split\ncompetitive"}, "split", "competitive",
       2},
      {"720 lines, named at the first cut", 1280, 720, {"map - bind\nunrated"}, "bind", "unrated", 1},
      {"720 lines, the mode under a map", 1280, 720, {"map - split", "competitive"}, "split", "competitive", 2},
      {"720 lines, a mode alone is named", 1280, 720, {"unrated", ""}, std::nullopt, "unrated", 2},
      {"720 lines, the second read names another map", 1280, 720, {"map - bind", "map - haven"}, "bind",
       std::nullopt, 2},
      {"720 lines, neither read names one", 1280, 720, {"match results", "match results"}, std::nullopt,
       std::nullopt, 2},
      {"1080 lines, one read", 1920, 1080, {"match results"}, std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    session_ = std::make_unique<ScriptedOcrSession>();
    for (const std::string& text : c.corner) session_->engine().then_text(text);
    const bool agent_select = c.map && c.mode;
    if (!agent_select) session_->engine().then_text("");  // the centre
    session_->engine().then_text("");                     // the banner
    session_->engine().then_text("");                     // the bottom line
    const HudState state = classify_hud_state(test::uniform_frame(c.width, c.height));
    EXPECT_EQ(state.map, c.map);
    EXPECT_EQ(state.mode, c.mode);
    EXPECT_EQ(state.type, agent_select ? HudScreenType::agent_select : HudScreenType::unknown);
    EXPECT_EQ(recognitions(), c.corner_reads + (agent_select ? 2u : 3u));
  }
}

TEST(CursorHintTest, HintWordsOrTwoShortFractions) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"3/7 12/5", true},
      {"3/7/2 12/5", false},  // three parts
      {"123/4 1/2", false},   // three digits
      {"3/7", false},         // one fraction is not enough
      {"3 / 7 1/2", false},
      {"a/b 1/2", false},
      {"İMLECİ aç", true},
      {"press tab to toggle cursor", true},
      {"Toggle Cursor", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_cursor_hint_or_fractions(c.text), c.expected);
  }
}

}  // namespace
}  // namespace orvek::ocr
