// The frame reader tool run as a program on drawn frames written as PNG files:
// one JSON line per readable file, keys in their documented order, and the
// fields each frame's readers should fill.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "fixtures/hud_scenes.h"
#include "platform/linux/posix_command_runner.h"

namespace orvek::tools {
namespace {

namespace fs = std::filesystem;
using core::OrderedJson;

constexpr fixtures::Rgb kWhite{245, 245, 240};
constexpr fixtures::Rgb kPanel{22, 26, 34};

// A death screen: the kill banner with the weapon on the combat-report panel
// and the location line under the minimap, and the round's score strip
// above it unless the card stands alone.
capture::CaptureFrame kill_banner_frame(bool round_strip = true) {
  fixtures::HudFrameBuilder hud(1920, 1080, {40, 46, 54});
  hud.gradient({0, 0, 1, 1}, {70, 86, 104}, {30, 30, 34}, fixtures::GradientDirection::vertical);
  if (round_strip) {
    hud.fill_rect({0.28, 0.015, 0.44, 0.09}, kPanel);
    hud.text({0.408, 0.028, 0.04, 0.052}, "3", {fixtures::HudFont::roboto_condensed, 0.04, kWhite});
    hud.text({0.552, 0.028, 0.04, 0.052}, "6", {fixtures::HudFont::roboto_condensed, 0.04, kWhite});
    hud.text({0.46, 0.025, 0.08, 0.04}, "1:20", {fixtures::HudFont::roboto_condensed, 0.028, kWhite});
  }
  hud.fill_rect({0.73, 0.23, 0.25, 0.32}, kPanel);
  hud.text({0.74, 0.25, 0.23, 0.08}, "KILLED BY JETT", {fixtures::HudFont::roboto_bold, 0.03, kWhite});
  hud.text({0.74, 0.40, 0.23, 0.08}, "VANDAL", {fixtures::HudFont::roboto_bold, 0.03, kWhite});
  hud.fill_rect({0, 0, 0.3, 0.06}, {30, 34, 40});
  hud.text({0.045, 0.015, 0.108, 0.027}, "A Main", {fixtures::HudFont::dejavu_sans, 0.018, {240, 240, 236}});
  return hud.build();
}

// Agent select as the game draws it: the map and mode caption on a blue card
// in the top-left corner, the hovered agent's card at the top right (a small
// role word over the large pale-yellow name) and no round HUD.
capture::CaptureFrame agent_select_frame() {
  fixtures::HudFrameBuilder hud(1920, 1080, {24, 30, 60});
  hud.fill_rect({0.02, 0.06, 0.13, 0.08}, {70, 130, 225});
  hud.text({0.025, 0.068, 0.12, 0.024}, "MAP - SPLIT", {fixtures::HudFont::roboto_bold, 0.016, kWhite,
                                                         fixtures::Align::left});
  hud.text({0.025, 0.096, 0.12, 0.024}, "COMPETITIVE", {fixtures::HudFont::roboto, 0.016, {190, 215, 240},
                                                         fixtures::Align::left});
  hud.fill_rect({0.70, 0.09, 0.30, 0.19}, {150, 140, 205});
  hud.text({0.72, 0.10, 0.2, 0.03}, "CONTROLLER", {fixtures::HudFont::roboto, 0.018, kWhite, fixtures::Align::left});
  hud.text({0.72, 0.135, 0.26, 0.125}, "VIPER",
           {fixtures::HudFont::bebas_neue, 0.11, {236, 236, 170}, fixtures::Align::left});
  return hud.build();
}

// The end screen as the game's menu draws it: the result title between the
// two scores and the match panel at the top right naming mode and map.
capture::CaptureFrame end_screen_frame() {
  fixtures::HudFrameBuilder hud(1920, 1080, {30, 42, 52});
  hud.text({0.3, 0.05, 0.4, 0.12}, "9  DEFEAT  13", {fixtures::HudFont::bebas_neue, 0.09, {236, 232, 225}});
  hud.text({0.85, 0.17, 0.12, 0.02}, "UNRATED", {fixtures::HudFont::roboto, 0.014, {170, 172, 176}});
  hud.text({0.85, 0.19, 0.12, 0.02}, "MAP - ASCENT", {fixtures::HudFont::roboto_bold, 0.014, {225, 225, 225}});
  return hud.build();
}

class ReadFrameToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvek-read-frame-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder_, ec);
    ASSERT_TRUE(fs::create_directories(folder_, ec)) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::string write(const capture::CaptureFrame& frame, const std::string& name) {
    const fs::path path = folder_ / name;
    EXPECT_TRUE(fixtures::write_png(frame, path)) << path;
    return path.string();
  }

  fs::path folder_;
};

std::vector<OrderedJson> json_lines(const std::string& out) {
  std::vector<OrderedJson> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(OrderedJson::parse(line, nullptr, false));
  }
  return lines;
}

TEST_F(ReadFrameToolTest, ReadsEachFrameIntoOneJsonLine) {
  const std::string in_round = write(fixtures::round_hud_frame(1920, 1080), "in_round.png");
  const std::string killed = write(kill_banner_frame(), "killed.png");
  const std::string match_end = write(fixtures::match_end_frame(2560, 1440), "match_end.png");
  const std::string card_alone = write(kill_banner_frame(false), "card_alone.png");
  const std::string missing = (folder_ / "missing.png").string();

  platform::linux_os::PosixCommandRunner runner;
  platform::Command command{ORVEK_READ_FRAME_PATH, {in_round, missing, killed, match_end, card_alone}};
  command.time_limit = std::chrono::minutes(5);
  const auto run = runner.run(command);
  ASSERT_TRUE(run.has_value()) << run.error().code;
  SCOPED_TRACE("stderr:\n" + run->standard_error);
  // The unreadable file is reported and skipped; the others are still read.
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_NE(run->standard_error.find("missing.png"), std::string::npos);

  const std::vector<OrderedJson> lines = json_lines(run->standard_output);
  ASSERT_EQ(lines.size(), 4U) << run->standard_output;
  const std::vector<std::string> keys{"file",   "w",    "h",    "score", "timer_s",   "hp",
                                      "spectating", "killed_by", "banner", "callout", "agent", "map",
                                      "mode",   "side", "match_end", "ms"};
  for (const OrderedJson& line : lines) {
    ASSERT_TRUE(line.is_object()) << line;
    std::vector<std::string> seen;
    for (const auto& item : line.items()) seen.push_back(item.key());
    ASSERT_EQ(seen, keys) << line;
    EXPECT_TRUE(line["ms"].is_number()) << line;
    EXPECT_TRUE(line["banner"].contains("outcome") && line["banner"].contains("text")) << line;
  }

  const OrderedJson& hud = lines[0];
  SCOPED_TRACE(hud.dump());
  EXPECT_EQ(hud["file"], in_round);
  EXPECT_EQ(hud["w"], 1920);
  EXPECT_EQ(hud["h"], 1080);
  EXPECT_EQ(hud["score"], OrderedJson::array({7, 5}));
  EXPECT_EQ(hud["timer_s"], 94);
  EXPECT_EQ(hud["hp"], 100);
  EXPECT_EQ(hud["spectating"], true);  // the whole Turkish switch-player prompt is a spectate phrase
  EXPECT_EQ(hud["killed_by"], nullptr);
  EXPECT_EQ(hud["banner"]["outcome"], "won");
  EXPECT_EQ(hud["banner"]["text"], "round won");
  EXPECT_EQ(hud["mode"], nullptr);  // a round's screen prints no mode
  EXPECT_EQ(hud["match_end"], "none");

  const OrderedJson& death = lines[1];
  SCOPED_TRACE(death.dump());
  EXPECT_EQ(death["file"], killed);
  EXPECT_EQ(death["killed_by"], "jett with vandal (full-buy silah)");
  EXPECT_EQ(death["callout"], "a main");
  EXPECT_EQ(death["score"], OrderedJson::array({3, 6}));
  EXPECT_EQ(death["hp"], nullptr);
  EXPECT_EQ(death["banner"]["outcome"], "none");
  EXPECT_EQ(death["match_end"], "none");

  const OrderedJson& end = lines[2];
  SCOPED_TRACE(end.dump());
  EXPECT_EQ(end["file"], match_end);
  EXPECT_EQ(end["w"], 2560);
  EXPECT_EQ(end["h"], 1440);
  EXPECT_EQ(end["match_end"], "victory");
  EXPECT_EQ(end["killed_by"], nullptr);
  EXPECT_EQ(end["callout"], nullptr);

  // The step reads the killer card in a round only: a frame that shows
  // nothing of one is not read for it.
  const OrderedJson& alone = lines[3];
  SCOPED_TRACE(alone.dump());
  EXPECT_EQ(alone["score"], nullptr);
  EXPECT_EQ(alone["timer_s"], nullptr);
  EXPECT_EQ(alone["killed_by"], nullptr);
  EXPECT_EQ(alone["callout"], "a main");
}

// Before the round the agent is read from the agent-select card, map and
// mode from the caption above the player list; after the match the mode
// from the end screen's match panel, while no reader of the program takes
// the map from there.
TEST_F(ReadFrameToolTest, ReadsAgentMapAndModeOffTheRound) {
  const std::string select = write(agent_select_frame(), "agent_select.png");
  const std::string end = write(end_screen_frame(), "end_screen.png");
  platform::linux_os::PosixCommandRunner runner;
  platform::Command command{ORVEK_READ_FRAME_PATH, {select, end}};
  command.time_limit = std::chrono::minutes(5);
  const auto run = runner.run(command);
  ASSERT_TRUE(run.has_value()) << run.error().code;
  SCOPED_TRACE("stderr:\n" + run->standard_error);
  const std::vector<OrderedJson> lines = json_lines(run->standard_output);
  ASSERT_EQ(lines.size(), 2U) << run->standard_output;

  const OrderedJson& pick = lines[0];
  SCOPED_TRACE(pick.dump());
  EXPECT_EQ(pick["score"], nullptr);
  EXPECT_EQ(pick["agent"], "viper");
  EXPECT_EQ(pick["map"], "split");
  EXPECT_EQ(pick["mode"], "competitive");
  EXPECT_EQ(pick["match_end"], "none");

  const OrderedJson& result = lines[1];
  SCOPED_TRACE(result.dump());
  EXPECT_EQ(result["match_end"], "defeat");
  EXPECT_EQ(result["map"], nullptr);
  EXPECT_EQ(result["mode"], "unrated");
  EXPECT_EQ(result["agent"], nullptr);
}

// A PNG whose header claims `width` x `height` grey pixels over the data of
// an 8 x 8 frame: what its header says is all that may be looked at.
std::string claim_size(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_GT(bytes.size(), 26u);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  bytes[25] = 0;  // grey, so the decoder's own limit on colour frames stays out of the way
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

TEST_F(ReadFrameToolTest, FramesLargerThanTheRecogniserTakesAreRefusedUndecoded) {
  const std::string claimed = claim_size(
      write(capture::CaptureFrame{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 90)}, "claims_17000.png"), 17000, 17000);
  const std::string wide = write(capture::CaptureFrame{8193, 2, std::vector<std::uint8_t>(8193 * 2 * 4, 90)},
                                 "wide.png");
  const std::string at_cap = write(capture::CaptureFrame{8192, 2, std::vector<std::uint8_t>(8192 * 2 * 4, 90)},
                                   "at_cap.png");

  platform::linux_os::PosixCommandRunner runner;
  platform::Command command{ORVEK_READ_FRAME_PATH, {claimed, wide, at_cap}};
  command.time_limit = std::chrono::minutes(2);
  const auto run = runner.run(command);
  ASSERT_TRUE(run.has_value()) << run.error().code;
  SCOPED_TRACE("stderr:\n" + run->standard_error);
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_NE(run->standard_error.find("claims_17000.png: frame_too_large (17000x17000 is larger than 8192 on a side)"),
            std::string::npos);
  EXPECT_NE(run->standard_error.find("wide.png: frame_too_large (8193x2"), std::string::npos);
  const std::vector<OrderedJson> lines = json_lines(run->standard_output);
  ASSERT_EQ(lines.size(), 1U) << run->standard_output;
  EXPECT_EQ(lines[0]["file"], at_cap);
  EXPECT_EQ(lines[0]["w"], 8192);
}

TEST(ReadFrameToolUsage, NoFileIsAUsageError) {
  platform::linux_os::PosixCommandRunner runner;
  const auto run = runner.run(platform::Command{ORVEK_READ_FRAME_PATH, {}});
  ASSERT_TRUE(run.has_value()) << run.error().code;
  EXPECT_EQ(run->exit_code, 2);
  EXPECT_TRUE(run->standard_output.empty());
  EXPECT_NE(run->standard_error.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace orvek::tools
