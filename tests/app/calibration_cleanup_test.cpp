/*
 * Checks which diagnostic images the calibration cleanup removes, using real files in a temporary
 * folder. With dumping off, the dump files go; with it on, the newest hundred stay. The name rule
 * is tested by itself, then the folder pass with its counts and log line, and last the delayed
 * entry point that finds the folder through the environment.
 */
#include "app/calibration_cleanup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;

// Upper and lower case are treated alike, the prefix must start the name and .png must end it.
// "present" counts only with its underscore, so "presentx.png" is no dump, while "calib.png" needs
// nothing after the prefix.
TEST(CalibrationCleanupTest, DumpNames) {
  struct Case {
    const char* name;
    bool dump;
  };
  const Case cases[] = {
      {"Calib_score_1.PNG", true}, {"vsdiag-2.png", true}, {"LIVEDIAG.png", true}, {"slot3.png", true},
      {"creport_9.png", true},     {"present_1.png", true}, {"calib.png", true},   {"presentx.png", false},
      {"xcalib.png", false},       {"calib.png.bak", false}, {"calib.jpg", false}, {"notes.txt", false},
      {"calib\xff.png", false},  // not valid Unicode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_calibration_dump_name(c.name), c.dump);
  }
}

TEST(CalibrationCleanupTest, DumpOffDeletesOnlyDumpFiles) {
  test::TempDir temp;
  const auto folder = temp / "score_crops";
  temp.write("score_crops/Calib_score_1.PNG", "png");
  temp.write("score_crops/vsdiag-2.png", "png");
  temp.write("score_crops/notes.txt", "text");
  temp.write("score_crops/calib.png/inside.png", "a folder named like a dump");
  temp.write("elsewhere.png", "target");
  // The link has a dump-like name but is neither counted nor deleted, and its target outside the
  // folder must survive too. The same goes for the directory called calib.png, so found is 2 and
  // not 4.
  std::filesystem::create_symlink(temp / "elsewhere.png", folder / "slot_link.png");

  log::LogCapture capture;
  const CalibrationCleanup result = clean_calibration_folder(folder, false);
  EXPECT_EQ(result.found, 2u);
  EXPECT_EQ(result.deleted, 2u);
  EXPECT_EQ(test::list_names(folder), (std::vector<std::string>{"calib.png", "notes.txt", "slot_link.png"}));
  EXPECT_TRUE(std::filesystem::exists(temp / "elsewhere.png"));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[CALIB-CLEAN] bayrak kapalı — 2 kalıntı PNG silindi (score_crops/)"});
}

TEST(CalibrationCleanupTest, DumpOnKeepsTheNewestHundred) {
  struct Case {
    const char* name;
    int files;
    std::size_t deleted;
  };
  const Case cases[] = {{"exactly 100", 100, 0}, {"101", 101, 1}, {"130", 130, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const auto folder = temp / "score_crops";
    // An hour back, so even the newest stamp, 130 s after base, lies in the past.
    const auto base = std::filesystem::file_time_type::clock::now() - 1h;
    // Names run opposite to age, so listing order says nothing about which is oldest.
    for (int i = 0; i < c.files; ++i) {
      const auto path = temp.write(fmt::format("score_crops/calib_{:03}.png", i), "png");
      // File 0 gets the latest time. With 101 files calib_000 is at base + 101 s and calib_100 at
      // base + 1 s, so calib_100 is the one to go and calib_099 becomes the last name left.
      std::filesystem::last_write_time(path, base + std::chrono::seconds(c.files - i));
    }
    log::LogCapture capture;
    const CalibrationCleanup result = clean_calibration_folder(folder, true);
    EXPECT_EQ(result.deleted, c.deleted);
    const auto left = test::list_names(folder);
    ASSERT_EQ(left.size(), std::min<std::size_t>(c.files, 100));
    EXPECT_EQ(left.front(), "calib_000.png");
    EXPECT_EQ(left.back(), fmt::format("calib_{:03}.png", left.size() - 1)) << "the oldest went";
    if (c.deleted == 0) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.lines(), std::vector<std::string>{fmt::format(
                                     "[CALIB-CLEAN] bayrak açık — {} eski PNG silindi, en yeni ~100 dosya tutuldu "
                                     "(score_crops/)",
                                     c.deleted)});
    }
  }
}

TEST(CalibrationCleanupTest, ThreadBodyWaitsThreeSecondsThenCleansTheDataFolder) {
  test::TempDir temp;
  // Points the data folder into the temporary directory, so the cleanup cannot reach the real one
  // of the user running the tests.
  test::ScopedEnv local("LOCALAPPDATA", temp.path().string());
  temp.write("app.orvek.desktop/score_crops/slot1.png", "png");

  core::ScopedTestClock clock;
  std::stop_source stopped;
  // Stopped before the call, so the body must return from its wait without going on to the
  // deletion.
  stopped.request_stop();
  clean_calibration_dumps(false, stopped.get_token());
  EXPECT_TRUE(std::filesystem::exists(temp / "app.orvek.desktop/score_crops/slot1.png")) << "a stop ends it at once";

  // Read after the stopped call, so only the full wait is measured. The test clock makes the 3000
  // ms exact, with no real delay.
  const std::int64_t start = core::monotonic_ms();
  clean_calibration_dumps(false);
  EXPECT_EQ(core::monotonic_ms() - start, 3000);
  EXPECT_FALSE(std::filesystem::exists(temp / "app.orvek.desktop/score_crops/slot1.png"));
}

// The folder is never created here. Both modes must treat that as nothing found and write no log
// line.
TEST(CalibrationCleanupTest, MissingFolderIsSilent) {
  test::TempDir temp;
  log::LogCapture capture;
  EXPECT_EQ(clean_calibration_folder(temp / "score_crops", false).found, 0u);
  EXPECT_EQ(clean_calibration_folder(temp / "score_crops", true).found, 0u);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace orvek::app
