// The report writer on its ordinary path (the fatal-signal path is driven
// through a child process in the app tests).
#include "platform/linux/crash_handler_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

class LinuxCrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_.report_log = temp_ / "panic.log";
    setup_.report_log_limit_bytes = 1'000'000;
    setup_.marker = temp_ / "marker";
    setup_.report_template = std::string("\nhead ") + kFieldTimestamp + " [" + kFieldThread + "] [" + kFieldLocation +
                             "] [" + kFieldMessage + "]\nbacktrace:\n";
    setup_.marker_template = std::string{kFieldTimestamp, '|', kFieldLocation};
    ASSERT_TRUE(handler_.install(setup_));
    saved_stderr_ = ::dup(STDERR_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_stderr_, STDERR_FILENO);
    ::close(saved_stderr_);
  }
  void write(const CrashFields& fields) {
    // Keep the test output clean: the copy to standard error goes to a file.
    const int sink = ::open((temp_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(sink, STDERR_FILENO);
    ::close(sink);
    handler_.write_report(fields);
    ::dup2(saved_stderr_, STDERR_FILENO);
  }

  test::TempDir temp_;
  CrashReportSetup setup_;
  LinuxCrashHandler handler_;
  int saved_stderr_ = -1;
};

TEST_F(LinuxCrashHandlerTest, ReportsAppendWithABacktraceAndTheMarkerIsReplaced) {
  write({"orvek-watch", "thread/orvek-watch:0:0", "first"});
  write({"orvek-bridge", "std/terminate:0:0", "second"});

  const std::string log = temp_.read("panic.log");
  const auto first = log.find(" [orvek-watch] [thread/orvek-watch:0:0] [first]\nbacktrace:\n");
  const auto second = log.find(" [orvek-bridge] [std/terminate:0:0] [second]\nbacktrace:\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(log.rfind("\nhead ", 0), 0u) << "a report starts with a line break";
  EXPECT_GT(second - first, 100u) << "frames follow the first report";
  EXPECT_EQ(log.back(), '\n');

  const std::string marker = temp_.read("marker");
  ASSERT_NE(marker.find('|'), std::string::npos);
  EXPECT_EQ(marker.substr(marker.find('|')), "|std/terminate:0:0");
  EXPECT_GT(std::stoull(marker.substr(0, marker.find('|'))), 1'577'836'800'000ull);
  const std::size_t second_start = log.find("\nhead", 1);
  EXPECT_EQ(temp_.read("stderr"), log.substr(0, second_start) + "\n" + log.substr(second_start) + "\n")
      << "each report is copied to standard error with a line break";
}

TEST_F(LinuxCrashHandlerTest, ALogPastItsLimitIsStartedAnew) {
  CrashReportSetup small = setup_;
  small.report_log_limit_bytes = 400;
  ASSERT_TRUE(handler_.install(small));
  temp_.write("panic.log", std::string(401, '#'));
  write({"t", "l:1:1", "m"});
  const std::string log = temp_.read("panic.log");
  EXPECT_EQ(log.find('#'), std::string::npos);
  EXPECT_NE(log.find("[t] [l:1:1] [m]"), std::string::npos);

  // At the limit it is kept.
  temp_.write("panic.log", std::string(400, 'k'));
  write({"t", "l:1:1", "m"});
  EXPECT_EQ(temp_.read("panic.log").rfind(std::string(400, 'k'), 0), 0u);
  ASSERT_TRUE(handler_.install(setup_));
}

TEST_F(LinuxCrashHandlerTest, UnwritableFolderStillReachesStandardError) {
  CrashReportSetup nowhere = setup_;
  nowhere.report_log = temp_ / "missing/panic.log";
  nowhere.marker = temp_ / "missing/marker";
  ASSERT_TRUE(handler_.install(nowhere));
  write({"t", "l:1:1", "lost files"});
  EXPECT_NE(temp_.read("stderr").find("[t] [l:1:1] [lost files]"), std::string::npos);
  ASSERT_TRUE(handler_.install(setup_));
}

}  // namespace
}  // namespace orvek::platform::linux_os
