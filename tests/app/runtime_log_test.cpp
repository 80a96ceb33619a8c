/*
 * Tests the runtime log from single writes up to start-up. RuntimeLog counts the bytes it writes
 * and, once the limit is reached, moves the file aside as the mid file and goes on in a new one.
 * When writes fail it counts the losses and tries to reopen the file, at most once a second. The
 * later tests cover the shift of older files at start-up, the fallback to standard error and the
 * level directive. Files are real ones in a temporary folder, while FakeRawFiles makes opens and
 * writes fail on demand.
 */
#include "app/runtime_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/log_filter.h"
#include "app/log_rotation.h"
#include "services/data_folder_writes.h"
#include "app_fakes.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLimit = 1024 * 1024;  // small enough to fill in a test, large enough for "1 MB"

class RuntimeLogTest : public ::testing::Test {
 protected:
  // Uses path_ as it is at the call, so a test that wants another folder sets it first. The log
  // also gets files_, through which it reopens and redirects later on.
  std::unique_ptr<RuntimeLog> make_log() {
    auto file = files_.open(path_, platform::OpenMode::append);
    EXPECT_TRUE(file.has_value());
    return std::make_unique<RuntimeLog>(path_, std::move(*file), files_, RuntimeLog::Options{kLimit, "1.0.23"});
  }

  test::TempDir temp_;
  std::filesystem::path path_ = temp_ / "orvek-runtime.log";
  test::FakeRawFiles files_;
};

TEST_F(RuntimeLogTest, SplitsAfterTheWriteThatReachesTheLimitAndNotBefore) {
  struct Case {
    const char* name;
    std::uint64_t first;  // bytes of the first write; the second adds 10
    bool splits;
  };
  // With the 10 bytes of the second write the totals are kLimit - 1, kLimit and kLimit + 5.
  // Reaching the limit is enough, and a write that crosses it is not cut in two.
  const Case cases[] = {
      {"one byte under", kLimit - 11, false},
      {"exactly the limit", kLimit - 10, true},
      {"past the limit", kLimit - 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    path_ = dir / "orvek-runtime.log";
    // files_ is shared by all cases and its list of redirects keeps growing, so each case looks
    // only at what it added.
    const std::size_t redirects_before = files_.redirects().size();
    auto log = make_log();
    const std::string first(c.first, 'a');
    const std::string second(10, 'z');
    log->write(first);
    log->write(second);

    EXPECT_EQ(log->generation(), c.splits ? 1u : 0u);
    EXPECT_EQ(log->lost_writes(), 0u);
    if (!c.splits) {
      EXPECT_EQ(log->bytes_written(), c.first + 10);
      EXPECT_FALSE(std::filesystem::exists(dir / "orvek-runtime.mid.log"));
      EXPECT_EQ(files_.redirects().size(), redirects_before);
      continue;
    }
    // The crossing bytes stay at the end of the part moved aside.
    const std::string mid = dir.read("orvek-runtime.mid.log");
    EXPECT_EQ(mid.size(), c.first + 10);
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text.
    EXPECT_TRUE(mid == first + second) << "mid file differs";
    const std::string fresh = dir.read("orvek-runtime.log");
    EXPECT_EQ(fresh,
              "[LOG-ROTATE] 1 MB tavani asildi — onceki bolum orvek-runtime.mid.log (orvek v1.0.23; yeniden acilista "
              ".prev.mid.log adini alir)\n");
    // The note at the top of the new file counts towards its size.
    EXPECT_EQ(log->bytes_written(), fresh.size());
    ASSERT_EQ(files_.redirects().size(), redirects_before + 1);
    EXPECT_EQ(files_.redirects().back(), path_) << "standard error follows the new file";
  }
}

TEST_F(RuntimeLogTest, ASecondSplitReplacesTheFirstMidFile) {
  auto log = make_log();
  // Each of these writes fills the limit by itself and so causes a split.
  log->write(std::string(kLimit, '1'));
  log->write(std::string(kLimit, '2'));
  EXPECT_EQ(log->generation(), 2u);
  // This part starts with the note from the first split, followed by the second write, so the test
  // searches it and does not compare it whole.
  const std::string mid = temp_.read("orvek-runtime.mid.log");
  EXPECT_EQ(mid.find(std::string(100, '1')), std::string::npos) << "the first mid file is gone";
  EXPECT_NE(mid.find(std::string(kLimit, '2')), std::string::npos) << "the second one is kept";
  EXPECT_EQ(files_.redirects().size(), 2u);
}

TEST_F(RuntimeLogTest, FailedSplitRenameIsReportedInTheSameFileAndCountingRestarts) {
  // A folder with a file in it sits where the mid file should go, which makes the rename fail.
  temp_.write("orvek-runtime.mid.log/keep", "a folder cannot be replaced by a file");
  auto log = make_log();
  log->write(std::string(kLimit, 'x'));
  EXPECT_EQ(log->generation(), 0u);
  EXPECT_TRUE(files_.redirects().empty());
  const std::string content = temp_.read("orvek-runtime.log");
  const std::string prefix = "[LOG-ROTATE] rotasyon basarisiz (";
  const auto at = content.find(prefix);
  ASSERT_EQ(at, kLimit) << "the message follows the old content";
  const std::string message = content.substr(at);
  EXPECT_NE(message.find(") — ayni dosyada devam\n"), std::string::npos);
  // The count restarts from the message alone, though the file still holds the old kLimit bytes.
  // Otherwise the very next write would try the failing split again.
  EXPECT_EQ(log->bytes_written(), message.size());
}

TEST_F(RuntimeLogTest, LostWritesAreCountedAndReportedByTheFirstReopenASecondLater) {
  core::ScopedTestClock clock;
  auto log = make_log();
  log->write("before\n");

  // The folder goes away: the open handle fails and reopening fails too.
  files_.fail_writes = true;
  files_.fail_opens = true;
  // 7 is the full length of "lost 1\n": the caller is told that all of it was written.
  EXPECT_EQ(log->write("lost 1\n"), 7u) << "the library always hears of success";
  log->write("lost 2\n");  // first reopen attempt, fails
  log->write("lost 3\n");  // within a second: no attempt
  EXPECT_EQ(log->lost_writes(), 3u);

  files_.fail_writes = false;
  files_.fail_opens = false;
  // One millisecond short of the wait, counted from the attempt made by "lost 2". The step of 1 ms
  // further down reaches the full second, which is enough.
  clock->advance(999ms);
  log->write("lost 4\n");  // still within a second of the last attempt
  EXPECT_EQ(log->lost_writes(), 4u);
  clock->advance(1ms);
  log->write("after\n");
  EXPECT_EQ(log->lost_writes(), 0u);
  // The recovery line goes in before the write that brought the log back, and its 4 covers "lost
  // 1" to "lost 4".
  EXPECT_EQ(temp_.read("orvek-runtime.log"),
            "before\n[LOG-RECOVER] log kanali geri geldi — arada 4 yazim kaybedildi\nafter\n");
}

TEST_F(RuntimeLogTest, AFullDiskUnderTheLogIsToldOnceAndItsEndSeen) {
  core::ScopedTestClock clock;
  // This state is process-wide, so it is reset first. It is reset again at the end because the
  // notice refers to a local vector.
  services::data_folder_writes().reset_for_test();
  std::vector<bool> notices;
  services::data_folder_writes().set_notice([&](bool full) { notices.push_back(full); });
  auto log = make_log();

  files_.disk_full = true;
  log->write("lost 1\n");
  // A full second passes before each further write so that it may try to reopen the file.
  clock->advance(1s);
  log->write("lost 2\n");
  EXPECT_TRUE(services::data_folder_writes().is_full());
  files_.disk_full = false;
  clock->advance(1s);
  log->write("after\n");
  EXPECT_FALSE(services::data_folder_writes().is_full());
  // Two writes failed on the full disk but gave one notice; the second entry is the end of that
  // state.
  EXPECT_EQ(notices, (std::vector<bool>{true, false}));

  files_.fail_writes = true;  // any other failure is the log's own business
  clock->advance(1s);
  log->write("lost 3\n");
  EXPECT_EQ(notices.size(), 2u);
  services::data_folder_writes().reset_for_test();
}

TEST_F(RuntimeLogTest, ClockSetBackDoesNotHoldOffTheReopen) {
  core::ScopedTestClock clock;
  auto log = make_log();
  files_.fail_writes = true;
  files_.fail_opens = true;
  log->write("lost\n");
  log->write("lost\n");  // a reopen attempt, which fails
  files_.fail_writes = false;
  files_.fail_opens = false;
  // Sets the wall clock back one hour. If the wait were measured on it, the reopen would be held
  // off for that hour, but one second of running time must do.
  clock->jump_wall(-3'600'000ms);
  clock->advance(1000ms);
  log->write("back\n");
  EXPECT_NE(temp_.read("orvek-runtime.log").find("arada 2 yazim kaybedildi\nback\n"), std::string::npos);
}

TEST(LogRotationTest, ShiftsEachGenerationAndDropsTheOldest) {
  test::TempDir temp;
  temp.write("x.log", "now");
  temp.write("x.1", "one");
  temp.write("x.3", "three");  // x.2 is missing: its step is skipped, the others still run
  rotate_log_set(temp / "x.log", "x.1", "x.2", "x.3");
  // The old x.3 is dropped even though there was no x.2 to take its place, and x.log has moved to
  // x.1.
  EXPECT_EQ(test::list_names(temp.path()), (std::vector<std::string>{"x.1", "x.2"}));
  EXPECT_EQ(temp.read("x.1"), "now");
  EXPECT_EQ(temp.read("x.2"), "one");
}

class InitRuntimeLoggingTest : public ::testing::Test {
 protected:
  // Sinks and level are process-wide. Sinks left in place could still write through files_ after
  // the fixture is gone.
  void TearDown() override {
    log::set_sinks({});
    log::set_level(log::Level::info);
  }
  test::TempDir temp_;
  test::FakeRawFiles files_;
};

TEST_F(InitRuntimeLoggingTest, RotatesEarlierRunsAndWritesFormattedLines) {
  // Each file holds its own name, so after the rotation its content tells where it came from.
  for (const char* name : {"orvek-runtime.log", "orvek-runtime.prev.log", "orvek-runtime.prev2.log",
                           "orvek-runtime.prev3.log", "orvek-runtime.mid.log", "orvek-runtime.prev.mid.log"}) {
    temp_.write(name, name);
  }
  auto log = init_runtime_logging({temp_.path(), "1.0.23", std::nullopt, kRuntimeLogSplitBytes}, files_);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(temp_.read("orvek-runtime.prev.log"), "orvek-runtime.log");
  EXPECT_EQ(temp_.read("orvek-runtime.prev2.log"), "orvek-runtime.prev.log");
  EXPECT_EQ(temp_.read("orvek-runtime.prev3.log"), "orvek-runtime.prev2.log");
  // The mid files shift as a set of their own, next to the main files.
  EXPECT_EQ(temp_.read("orvek-runtime.prev.mid.log"), "orvek-runtime.mid.log");
  EXPECT_EQ(temp_.read("orvek-runtime.prev2.mid.log"), "orvek-runtime.prev.mid.log");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "orvek-runtime.mid.log"));
  EXPECT_EQ(temp_.read("orvek-runtime.log"), "");

  const auto path = temp_ / "orvek-runtime.log";
  EXPECT_EQ(files_.redirects(), std::vector<std::filesystem::path>{path});
  EXPECT_EQ(files_.stderr_text(), "[ORVEK] Logging to " + path.string() + "\n");

  log::info("watch", "tick {}", 3);
  log::debug("watch", "hidden at the default level");
  // The tag comes out in capitals. regex_match needs the whole file to fit the one line, so a
  // debug line that slipped through would fail here too.
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[WATCH\] tick 3\n)");
  const std::string content = temp_.read("orvek-runtime.log");
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST_F(InitRuntimeLoggingTest, WithoutALogFileLinesGoToStandardError) {
  files_.fail_opens = true;
  // A log that cannot be opened gives null, yet logging is still set up: the directive applies to
  // the lines sent to standard error.
  EXPECT_EQ(init_runtime_logging({temp_.path(), "1.0.23", "orvek=warn", kRuntimeLogSplitBytes}, files_), nullptr);
  EXPECT_TRUE(files_.redirects().empty());
  log::info("watch", "filtered out");
  log::warn("watch", "kept");
  const std::string text = files_.stderr_text();
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  EXPECT_NE(text.find("] [warning] [WATCH] kept\n"), std::string::npos) << text;
}

TEST(LogFilterTest, DirectiveGivesTheProgramLoggerItsLevel) {
  struct Case {
    const char* directive;
    std::optional<log::Level> expected;
  };
  // An entry that names the logger beats a bare level: "warn,orvek=debug" gives debug. Blanks and
  // letter case do not matter. An entry with an unknown level is skipped and the rest still count,
  // so "orvek=loud,err" gives error, while "orvek=loud" alone gives nothing.
  const Case cases[] = {
      {"debug", log::Level::debug},
      {"orvek=trace", log::Level::trace},
      {"warn,orvek=debug", log::Level::debug},
      {" orvek = ERROR ", log::Level::error},
      {"orvek=off", log::Level::off},
      {"other=debug", std::nullopt},
      {"orvek=loud", std::nullopt},
      {"orvek=loud,err", log::Level::error},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    EXPECT_EQ(level_from_directive(c.directive, "orvek"), c.expected);
  }
  EXPECT_EQ(runtime_log_level(std::nullopt), log::Level::info);
  // A directive that yields no level falls back to info, the same as having none.
  EXPECT_EQ(runtime_log_level("nonsense"), log::Level::info);
  EXPECT_EQ(runtime_log_level("orvek=debug"), log::Level::debug);
}

}  // namespace
}  // namespace orvek::app
