// The whole road of a crash: a child process fails, leaves its report and
// marker, and the next start reports it and yields the panic code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "app/session_markers.h"
#include "app_fakes.h"
#include "core/log_capture.h"
#include "support/temp_dir.h"

#ifndef ORVEK_CRASH_HELPER
#error "ORVEK_CRASH_HELPER must name the crash helper executable"
#endif

namespace orvek::app {
namespace {

// Runs the helper with its data folder inside the temporary folder and its standard error in a
// file there. Paths are put in single quotes, so they must not contain one. The result is the raw
// status from std::system, good for comparing with zero but not an exit code as it stands.
int run_helper(const test::TempDir& temp, const char* mode) {
  const std::string command = "LOCALAPPDATA='" + temp.path().string() + "' ASAN_OPTIONS=detect_leaks=0 '" +
                              ORVEK_CRASH_HELPER + "' " + mode + " 2>'" + (temp / "stderr.txt").string() + "'";
  return std::system(command.c_str());
}

TEST(CrashReportTest, FailedChildLeavesReportAndMarkerForTheNextStart) {
  struct Case {
    const char* mode;
    bool ends_process;
    const char* thread;
    const char* location;
    const char* message;
    const char* code;
  };
  // "orvek-crash-main" has 16 characters and Linux keeps 15 for a thread name, so the signal rows
  // expect "orvek-crash-mai" while the exception rows expect the full name. The last column
  // follows from the location: "signal/SIGSEGV:11:0" gives "panic:SIGSEGV:11", and
  // "thread/orvek-crash-test:0:0" loses its dashes to give "panic:orvekcrashtest:0".
  const Case cases[] = {
      {"segv", true, "orvek-crash-mai", "signal/SIGSEGV:11:0", "fatal signal SIGSEGV (invalid memory access) at 0x0",
       "panic:SIGSEGV:11"},
      {"abort", true, "orvek-crash-mai", "signal/SIGABRT:6:0", "fatal signal SIGABRT (aborted)", "panic:SIGABRT:6"},
      {"throw", true, "orvek-crash-main", "std/terminate:0:0", "helper boom", "panic:terminate:0"},
      {"thread-throw", false, "orvek-crash-test", "thread/orvek-crash-test:0:0", "thread boom", "panic:orvekcrashtest:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir temp;
    const int status = run_helper(temp, c.mode);
    EXPECT_EQ(status != 0, c.ends_process) << "status " << status;

    const std::string report = temp.read("app.orvek.desktop/orvek-panic.log");
    ASSERT_FALSE(report.empty()) << temp.read("stderr.txt");
    // The message goes into a pattern, so its brackets and dots are escaped first: "(aborted)"
    // becomes "\(aborted\)". More text may follow the message on its line, and the backtrace needs
    // at least one line that is not empty.
    const std::regex layout(std::string(R"(^\n=== PANIC ts=\d+ app_v=1\.0\.23 build_v=1\.0\.23 ===\n)") +
                            "thread : " + c.thread + "\nkonum  : " + c.location + "\nmesaj  : " +
                            std::regex_replace(c.message, std::regex(R"([().])"), R"(\$&)") +
                            R"(.*\nbacktrace:\n(.+\n)+$)");
    EXPECT_TRUE(std::regex_search(report, layout)) << report;
    EXPECT_EQ(report.find("=== PANIC", report.find("=== PANIC") + 1), std::string::npos) << "exactly one report";
    EXPECT_NE(temp.read("stderr.txt").find(report), std::string::npos) << "a copy goes to standard error";

    const std::string marker = temp.read("app.orvek.desktop/orvek-crash-marker");
    // The marker is digits, a bar and the same location as in the report. The location has no
    // characters special to a regex, so it is used as it is.
    EXPECT_TRUE(std::regex_match(marker, std::regex(std::string(R"(\d+\|)") + c.location))) << marker;
    EXPECT_EQ(test::list_names(temp / "app.orvek.desktop"),
              (std::vector<std::string>{"orvek-crash-marker", "orvek-panic.log"}))
        << "no temporary file left";

    test::FakeRawFiles files;
    test::FakeProcessInfo process;
    // Plays the next start over the folder the child left behind; the capture below must exist
    // before the check, or its log line would be missed.
    SessionMarkers next(process, files, "1.0.23", [&] { return temp / "app.orvek.desktop"; });
    log::LogCapture capture;
    const PreviousSession previous = next.check_previous_session();
    EXPECT_TRUE(previous.panicked);
    EXPECT_EQ(previous.error_codes, std::vector<std::string>{c.code});
    EXPECT_EQ(previous.delivery_code, c.code);
    EXPECT_EQ(capture.count("[CRASH] önceki oturum PANİKLE bitmiş (" + marker + ")"), 1u);
  }
}

}  // namespace
}  // namespace orvek::app
