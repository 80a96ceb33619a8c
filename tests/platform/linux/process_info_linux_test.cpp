/*
 * Checks how the path of a running program and its start time are found from a pid, and how a
 * process that has ended is told from one that cannot be read. Real children cover the timing of
 * exec, death and reaping; fake trees in a temporary folder cover states that are hard to bring
 * about, such as a replaced executable. Two parsing functions for stat lines are also tested on
 * plain strings. Changes in real processes are polled for, because neither an exec nor a kill has
 * surely taken effect when the call returns.
 */
#include "platform/linux/process_info_linux.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace orvek::platform::linux_os {
namespace {

using namespace std::chrono_literals;

// A child running another program, killed and reaped on destruction.
class Child {
 public:
  Child() {
    // The argument vector takes pointers to mutable characters, hence arrays instead of string
    // literals.
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    // The pid is unspecified after a failed spawn, so it is set to 0, the value the test and the
    // destructor check for.
    if (::posix_spawn(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~Child() {
    // Pid 0 must not reach kill(), which would then signal the whole process group, this test
    // included.
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Leaves a zombie: the process has ended, but its /proc entry stays with state Z until reap()
  // collects it.
  void kill_without_reaping() const { ::kill(pid_, SIGKILL); }
  void reap() {
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

TEST(LinuxProcessInfoTest, OwnIdentity) {
  LinuxProcessInfo info;
  EXPECT_EQ(info.current_pid(), static_cast<std::uint32_t>(::getpid()));
  const auto exe = info.executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(info.running_image_path(info.current_pid()).value(), *exe);
}

TEST(LinuxProcessInfoTest, AnotherProgramRunsUntilItEndsEvenBeforeItIsReaped) {
  LinuxProcessInfo info;
  Child child;
  ASSERT_NE(child.pid(), 0);
  const auto pid = static_cast<std::uint32_t>(child.pid());
  // posix_spawn returns before the exec; wait for the image to change.
  Result<std::filesystem::path> image = info.running_image_path(pid);
  // A failed lookup also ends the wait, so that the assertion below reports it at once instead of
  // after 60 s.
  test_support::wait_until(
      [&] {
        image = info.running_image_path(pid);
        return !image || image->filename() == "sleep";
      },
      60s, 5ms);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->filename(), "sleep");
  EXPECT_NE(image->filename(), info.executable_path()->filename()) << "a reused pid names another program";

  child.kill_without_reaping();
  Result<std::filesystem::path> zombie = info.running_image_path(pid);
  test_support::wait_until(
      [&] {
        zombie = info.running_image_path(pid);
        return !zombie;
      },
      60s, 5ms);
  ASSERT_FALSE(zombie.has_value()) << "a zombie has ended";
  EXPECT_EQ(zombie.error().code, "process_not_running");

  // Reaping removes the /proc entry. The error code must stay the same as for the zombie, so
  // callers need not care whether the parent has waited yet.
  child.reap();
  EXPECT_EQ(info.running_image_path(pid).error().code, "process_not_running");
}

TEST(LinuxProcessInfoTest, StateLetterOfAStatLine) {
  struct Case {
    const char* line;
    char state;
  };
  // The state is the letter after the last closing parenthesis, as a name may hold spaces and
  // parentheses itself. The answer is 0 when nothing follows the name or no parenthesis is found.
  const Case cases[] = {
      {"123 (sleep) S 1 123", 'S'},
      {"123 (a b) R 1", 'R'},
      {"123 (evil) Z (x)) Z 1", 'Z'},
      {"123 (x) ", 0},
      {"123 x S 1", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(proc_stat_state(c.line), c.state);
  }
}

TEST(LinuxProcessInfoTest, FakeProcTreeWithAReplacedExecutable) {
  test::TempDir proc;
  proc.write("77/stat", "77 (orvek) S 1 77");
  // The kernel adds " (deleted)" to the link's target once the file is unlinked, and the lookup
  // must take it off again. The link may dangle, since only its text is read.
  std::filesystem::create_symlink("/opt/orvek/orvek (deleted)", proc / "77/exe");
  proc.write("78/stat", "78 (orvek) Z 1 78");
  LinuxProcessInfo info(proc.path());
  EXPECT_EQ(info.running_image_path(77).value(), "/opt/orvek/orvek") << "an update replaced the file on disk";
  EXPECT_EQ(info.running_image_path(78).error().code, "process_not_running");
  EXPECT_EQ(info.running_image_path(79).error().code, "process_not_running");
}

TEST(LinuxProcessInfoTest, StartTimeOfAStatLine) {
  // Fields 3 to 21 are the state and eighteen numbers; field 22 is the start time.
  const std::string numbers = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18";
  struct Case {
    std::string line;
    std::optional<std::uint64_t> start;
  };
  // The second name holds a parenthesis of its own, the third line ends before field 22, and "12x"
  // begins with digits but is no number; it must be refused, not read as 12.
  const Case cases[] = {
      {"123 (sleep) S" + numbers + " 4242 99 100", 4242},
      {"123 (a ) b) R" + numbers + " 7", 7},
      {"123 (short) S 1 2 3", std::nullopt},
      {"123 (bad) S" + numbers + " 12x 1", std::nullopt},
      {"no parenthesis", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(proc_stat_start_time(c.line), c.start);
  }
}

TEST(LinuxProcessInfoTest, StartTimeTellsARunningProcessFromAnEndedOne) {
  const std::string numbers = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18";
  test::TempDir proc;
  proc.write("77/stat", "77 (orvek) S" + numbers + " 555 0");
  proc.write("78/stat", "78 (orvek) Z" + numbers + " 556 0");
  // A live state but too few fields: the process exists and its time cannot be read, so the error
  // differs from that of the zombie 78 and the absent 80.
  proc.write("79/stat", "79 (orvek) S 1 2");
  LinuxProcessInfo info(proc.path());
  EXPECT_EQ(info.start_time(77).value(), 555u);
  EXPECT_EQ(info.start_time(78).error().code, "process_not_running");
  EXPECT_EQ(info.start_time(80).error().code, "process_not_running");
  EXPECT_EQ(info.start_time(79).error().code, "process_query_failed");

  LinuxProcessInfo real;
  const auto own = real.start_time(real.current_pid());
  ASSERT_TRUE(own) << own.error().detail;
  // A process keeps its start time for life, so a second read must give the same value; a later
  // process under the same pid would normally show another.
  EXPECT_EQ(real.start_time(real.current_pid()).value(), *own);
}

}  // namespace
}  // namespace orvek::platform::linux_os
