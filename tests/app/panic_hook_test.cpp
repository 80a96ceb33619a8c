/*
 * Installs the panic hook on a fake crash handler and checks what the handler is given. That is
 * the file paths, the size limit and two text templates in which single bytes mark where the time,
 * thread, location and message go. The last test lets exceptions escape from thread bodies and
 * follows them into the handler's reports and on to the next hook.
 */
#include "app/panic_hook.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "app_fakes.h"
#include "core/thread.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

// What the crash handler makes of a template, spelled out independently.
std::string fill(std::string layout, const std::string& ts, const platform::CrashFields& fields) {
  // Builds a new string instead of replacing in place, so mark bytes inside an inserted field are
  // not expanded again.
  std::string out;
  for (char c : layout) {
    if (c == platform::kFieldTimestamp) {
      out += ts;
    } else if (c == platform::kFieldThread) {
      out += fields.thread;
    } else if (c == platform::kFieldLocation) {
      out += fields.location;
    } else if (c == platform::kFieldMessage) {
      out += fields.message;
    } else {
      out += c;
    }
  }
  return out;
}

class PanicHookTest : public ::testing::Test {
 protected:
  // A hook left installed would reach into later tests after handler_ is gone.
  void TearDown() override { reset_panic_hook_for_test(); }
  test::TempDir temp_;
  test::FakeCrashHandler handler_;
};

TEST_F(PanicHookTest, ReportAndMarkerLayout) {
  // The version passed in differs from build_version(), so a report that mixed up app_v and
  // build_v would fail below.
  ASSERT_TRUE(install_panic_hook(handler_, temp_.path(), "1.0.24"));
  const auto setup = handler_.setup();
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->report_log, temp_ / "orvek-panic.log");
  EXPECT_EQ(setup->marker, temp_ / "orvek-crash-marker");
  EXPECT_EQ(setup->report_log_limit_bytes, 1'000'000u);

  const platform::CrashFields fields{"orvek-watch", "thread/orvek-watch:0:0", "boom"};
  EXPECT_EQ(fill(setup->report_template, "1700", fields),
            "\n=== PANIC ts=1700 app_v=1.0.24 build_v=1.0.23 ===\n"
            "thread : orvek-watch\n"
            "konum  : thread/orvek-watch:0:0\n"
            "mesaj  : boom\n"
            "backtrace:\n");
  // Time, bar, location: the layout that panic_code takes apart.
  EXPECT_EQ(fill(setup->marker_template, "1700", fields), "1700|thread/orvek-watch:0:0");
  EXPECT_EQ(build_version(), "1.0.23");
}

TEST_F(PanicHookTest, VersionCannotInjectFieldBytes) {
  // The control byte must be dropped and the text around it kept, giving "1.0x". If a mark byte
  // got through, the handler would put crash data in its place.
  const std::string layout = panic_report_template(std::string("1.0\x03") + "x", "1");
  EXPECT_EQ(layout.find(std::string("1.0\x03")), std::string::npos);
  EXPECT_NE(layout.find("app_v=1.0x"), std::string::npos);
}

TEST_F(PanicHookTest, ThreadPanicWritesAReportThenCallsTheNextHook) {
  // The callback runs on the panicking thread for the first report and on the test's own thread
  // for the second.
  std::mutex mutex;
  std::vector<std::string> heard;
  ASSERT_TRUE(install_panic_hook(handler_, temp_.path(), "1.0.23", [&](std::string_view name, std::string_view what) {
    std::lock_guard lock(mutex);
    heard.push_back(std::string(name) + "/" + std::string(what));
  }));
  auto thread = core::start_thread("orvek-watch", [](std::stop_token) { throw std::runtime_error("boom"); });
  thread.join();
  // An empty thread name is replaced by "<isimsiz>" in the report, while the next hook still gets
  // it empty. The false result says that the body threw.
  EXPECT_FALSE(core::run_thread_body("", [] { throw std::logic_error("nameless"); }));

  const auto reports = handler_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].thread, "orvek-watch");
  EXPECT_EQ(reports[0].location, "thread/orvek-watch:0:0");
  EXPECT_EQ(reports[0].message, "boom");
  EXPECT_EQ(reports[1].thread, "<isimsiz>");
  EXPECT_EQ(reports[1].location, "thread/<isimsiz>:0:0");
  EXPECT_EQ(heard, (std::vector<std::string>{"orvek-watch/boom", "/nameless"}));
}

}  // namespace
}  // namespace orvek::app
