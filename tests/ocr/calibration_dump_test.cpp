/*
 * Checks that dump_score_crop cuts a region, given as fractions of the frame, and writes it as a
 * PNG into score_crops below the configured data folder, and that refused input leaves no file
 * there. The fixture points the shared recogniser settings at a temporary folder before each test
 * and resets them afterwards. Results are judged from the disk alone, by the size in the PNG
 * header or by whether a path exists.
 */
#include "ocr/calibration_dump.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ocr/region_recognizer.h"
#include "support/temp_dir.h"

namespace orvek::ocr {
namespace {

capture::CaptureFrame grey_frame(std::uint32_t width, std::uint32_t height) {
  // Widening the width first makes the product a size_t, so it is not computed in 32 bits.
  return capture::CaptureFrame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128)};
}

// Width and height from the PNG header, or (0, 0) when the file is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A PNG opens with an 8-byte signature, a 4-byte chunk length and the 4-byte chunk type, which
  // puts the width at offset 16 and the height at 20.
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
  if (header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
  auto be32 = [&](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 | std::uint32_t{header[at + 2]} << 8 |
           header[at + 3];
  };
  return {be32(16), be32(20)};
}

class CalibrationDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { configure_region_recognizer(RecognizerSettings{true, true, dir_.path()}); }
  // The settings outlive the fixture, so without this a later test would inherit the folder and
  // the dump switch.
  void TearDown() override { RecognizerConfig::instance().reset_for_test(); }
  std::filesystem::path crop(std::string_view label) const { return dir_ / "score_crops" / (std::string(label) + ".png"); }

  test::TempDir dir_;
};

TEST_F(CalibrationDumpTest, WritesTheCropUnscaledAndReplacesAnOldFile) {
  // The old content is shorter than a PNG header, so png_size would give (0, 0) if the file were
  // left in place.
  dir_.write("score_crops/slot0_score_win_left.png", "stale");
  // The cut starts at 0.95 × 200 = 190, which leaves 10 columns, and is 0.2 × 100 = 20 lines high.
  dump_score_crop(grey_frame(200, 100), 0.95, 0.1, 0.1, 0.2, "slot0_score_win_left");
  // Cut at the right edge: 10 of the requested 20 pixels.
  EXPECT_EQ(png_size(crop("slot0_score_win_left")), (std::pair<std::uint32_t, std::uint32_t>{10, 20}));
}

TEST_F(CalibrationDumpTest, WritesNothing) {
  struct Case {
    const char* name;
    bool dump_on;
    capture::CaptureFrame frame;
    double w;
    std::string label;
    std::filesystem::path unexpected;  // relative to the data folder
  };
  auto malformed = grey_frame(200, 100);
  // One byte short of the 80,000 that 200 × 100 pixels need.
  malformed.rgba.pop_back();
  const Case cases[] = {
      {"switch off", false, grey_frame(200, 100), 0.1, "off", "score_crops/off.png"},
      {"region under 4 px", true, grey_frame(200, 100), 0.01, "small", "score_crops/small.png"},
      {"malformed frame", true, malformed, 0.1, "malformed", "score_crops/malformed.png"},
      {"label leaving the folder", true, grey_frame(200, 100), 0.1, "../escaped", "escaped.png"},
      {"label naming a sub-folder", true, grey_frame(200, 100), 0.1, "a/b", "score_crops/a/b.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure_region_recognizer(RecognizerSettings{true, c.dump_on, dir_.path()});
    dump_score_crop(c.frame, 0.1, 0.1, c.w, 0.2, c.label);
    EXPECT_FALSE(std::filesystem::exists(dir_ / c.unexpected.string()));
  }
}

TEST_F(CalibrationDumpTest, AnUnwritableFolderIsIgnored) {
  // A plain file takes the folder's name, so the folder cannot be created; the call must return
  // normally and leave that file as it is.
  dir_.write("score_crops", "a file where the folder should be");
  dump_score_crop(grey_frame(200, 100), 0.1, 0.1, 0.1, 0.2, "x");
  EXPECT_FALSE(std::filesystem::is_directory(dir_ / "score_crops"));
}

}  // namespace
}  // namespace orvek::ocr
