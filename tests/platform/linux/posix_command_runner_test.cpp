/*
 * Runs real programs through PosixCommandRunner and checks what comes back: output, exit status or
 * signal, start errors, time limits and CPU use. Most cases go through a small shell helper, and
 * the process table is then inspected to see that no child is left behind. The tests also check
 * what a child may take over from this process, namely its signal mask and its open descriptors.
 * They need a shell, the usual command-line tools and a mounted /proc.
 */
#include "platform/linux/posix_command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/text.h"
#include "platform/linux/proc_files.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::platform::linux_os {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The default limit only stops a hung script from blocking the tests; the time-limit test passes
// its own.
Command sh(const std::string& script, std::chrono::milliseconds limit = 10s) {
  return Command{"/bin/sh", {"-c", script}, limit};
}

bool has_no_children() {
  // waitid fails with ECHILD only when this process has no child at all. A running child or an
  // unreaped one makes it return 0. WNOHANG keeps it from blocking, and WNOWAIT leaves a zombie in
  // place, so the check itself never reaps.
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// A process that was killed is gone, or a zombie nobody reaped yet.
bool has_ended(pid_t pid) {
  // The process asked about is a grandchild, which this process can't wait for, so its state is
  // read from /proc. A stat file that can't be read or parsed counts as ended.
  std::string stat;
  if (read_small_file("/proc/" + std::to_string(pid) + "/stat", stat) != ReadOutcome::Ok) return true;
  const auto parsed = parse_proc_stat(stat);
  return !parsed || parsed->state == 'Z' || parsed->state == 'X';
}

TEST(PosixCommandRunnerTest, RunsArgumentVectorsAndCapturesBothStreams) {
  struct Case {
    const char* name;
    Command command;
    int exit_code;
    // Exactly one of the two tells how the child ended: a normal exit has signal 0, and a death by
    // signal has exit code -1.
    int signal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"arguments reach the program as they are, no shell in between",
       {"printf", {"%s|%s|%s", "a b", "$(id); rm -rf /", "*"}}, 0, 0, "a b|$(id); rm -rf /|*", ""},
      {"exit status and standard error", sh("echo partial; echo oops >&2; exit 3"), 3, 0, "partial\n", "oops\n"},
      {"standard input is empty", {"cat", {}}, 0, 0, "", ""},
      {"ended by a signal", sh("kill -TERM $$"), -1, SIGTERM, "", ""},
  };
  PosixCommandRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runner.run(c.command);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->signal, c.signal);
    EXPECT_EQ(result->standard_output, c.out);
    EXPECT_EQ(result->standard_error, c.err);
    // CPU use is reported only for commands that ask for it with measure_cpu.
    EXPECT_FALSE(result->cpu.has_value());
  }
  EXPECT_TRUE(has_no_children());
}

TEST(PosixCommandRunnerTest, ChildrenDoNotInheritBlockedTerminationSignals) {
  // The program blocks SIGTERM in every thread for its own signal wait.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  PosixCommandRunner runner;
  // With an inherited mask the signal would stay pending and the shell would go on to print its
  // line.
  const auto result = runner.run(sh("kill -TERM $$; echo survived"));
  // The mask is put back before the assertions, so a failed one can't leave SIGTERM blocked for
  // later tests.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->signal, SIGTERM);
  EXPECT_EQ(result->standard_output, "");
}

TEST(PosixCommandRunnerTest, ReadsBothStreamsToTheEndWhenEachIsLargerThanAPipe) {
  PosixCommandRunner runner;
  // Standard error first: a reader that waited for standard output to end would stall here.
  const auto result = runner.run(sh("head -c 1000000 /dev/zero >&2; head -c 700000 /dev/zero; head -c 300000 /dev/zero >&2"));
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->standard_output.size(), 700'000u);
  // Standard error arrives in two parts around standard output: 1,000,000 + 300,000 bytes.
  EXPECT_EQ(result->standard_error.size(), 1'300'000u);
}

// Given bytes reach the child's standard input whole, also past a pipe's
// size; a child that leaves them unread costs neither the run nor the
// program (no SIGPIPE).
TEST(PosixCommandRunnerTest, FeedsStandardInputWholeAndSurvivesAChildThatStopsReading) {
  struct Case {
    const char* name;
    Command command;
    std::size_t input_bytes;
    std::string out;
  };
  // Not const, because each case's input is built in the loop from its byte count.
  Case cases[] = {
      {"read back", sh("wc -c"), 2'000'000, "2000000\n"},
      {"an empty input is an empty stream", sh("wc -c"), 0, "0\n"},
      {"left unread", sh("exit 0"), 2'000'000, ""},
      {"read in part", sh("head -c 10 | wc -c"), 2'000'000, "10\n"},
  };
  PosixCommandRunner runner;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.command.standard_input = std::string(c.input_bytes, 'x');
    const auto result = runner.run(c.command);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->exit_code, 0);
    // Both sides are trimmed because some versions of wc pad the number with spaces.
    EXPECT_EQ(core::trim_ascii(result->standard_output), core::trim_ascii(c.out));
  }
  // If SIGPIPE were merely blocked during the write, it would stay pending and strike once
  // unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no broken-pipe signal left for the program";
}

TEST(PosixCommandRunnerTest, StartFailuresAreErrors) {
  PosixCommandRunner runner;
  // A name not found on the search path, a missing absolute path, a file that can't be executed
  // and an empty name all give the same code.
  for (const char* program : {"orvek-no-such-program", "/nonexistent/program", "/dev/null", ""}) {
    SCOPED_TRACE(program);
    const auto result = runner.run(Command{program, {}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "command_start_failed");
  }
  EXPECT_TRUE(has_no_children());
}

TEST(PosixCommandRunnerTest, KillsAndReapsAChildAtItsTimeLimitWithWhatItStarted) {
  test::TempDir dir;
  const std::string pid_file = (dir / "grandchild").string();
  struct Case {
    const char* name;
    std::string script;
  };
  // In the second case the shell exits at once, but sleep has inherited its output pipe, so the
  // end of the stream doesn't come until sleep is dead.
  const Case cases[] = {
      {"the child hangs", "sleep 30 & echo $! > " + pid_file + "; wait"},
      {"the child ends but what it started holds the output open", "sleep 30 & echo $! > " + pid_file},
  };
  // Long enough for a loaded machine to start the shell and its child and
  // write the child's number before the limit ends them: 300 ms was not.
  constexpr auto kLimit = 2s;
  PosixCommandRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the number left by the previous case, which would otherwise pass for this case's
    // grandchild.
    std::filesystem::remove(pid_file);
    const auto started = Clock::now();
    const auto result = runner.run(sh(c.script, kLimit));
    const auto took = Clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "command_timed_out");
    // The lower bound shows that the run wasn't given up early. The upper one, 7 s, is far below
    // the 30 s sleep, so waiting for sleep to finish would fail.
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit + 5s);
    EXPECT_TRUE(has_no_children()) << "the child was reaped";

    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The kill takes effect a little later than the run returns, so the state is polled before it
    // is asserted.
    test_support::wait_until([&] { return has_ended(grandchild); }, 60s, 10ms);
    EXPECT_TRUE(has_ended(grandchild)) << "the time limit also ends what the child started";
  }
}

TEST(PosixCommandRunnerTest, MeasuresTheFinishedChildsCpuOnTheProcessListScale) {
  PosixCommandRunner runner;
  // Counting uses only the shell's own arithmetic, so the CPU time belongs to the child itself.
  Command busy = sh("i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done");
  busy.measure_cpu = true;
  const auto result = runner.run(busy);
  ASSERT_TRUE(result) << describe(result.error());
  ASSERT_TRUE(result->cpu.has_value());
  EXPECT_GT(result->cpu->pid, 0u);
  EXPECT_GT(result->cpu->cpu_time, 0u);

  std::string own;
  ASSERT_EQ(read_small_file("/proc/self/stat", own), ReadOutcome::Ok);
  const auto scale = ProcTimeScale::read("/proc", kernel_ticks_per_second());
  const auto self_created = static_cast<std::uint64_t>(scale.start_to_filetime(parse_proc_stat(own)->start_ticks));
  EXPECT_GE(result->cpu->create_time, self_created) << "the child was created after this process";
  // Shifts Unix time to the 1601 epoch of FILETIME and to 100-ns units. The extra 2 s make up for
  // time() dropping fractions of a second.
  const auto now_ft = static_cast<std::uint64_t>((time(nullptr) + 11'644'473'600 + 2) * 10'000'000);
  EXPECT_LE(result->cpu->create_time, now_ft);
}

TEST(PosixCommandRunnerTest, TheChildSeesOnlyItsThreeStandardStreams) {
  // A descriptor left open by other code must not reach the child (a pipe
  // held by a child that outlives its run would keep another run waiting).
  const int stray = ::open("/dev/null", O_RDONLY);
  // The descriptor was opened without O_CLOEXEC, so an ordinary exec would pass it on.
  ASSERT_GE(stray, 0);
  PosixCommandRunner runner;
  // The shell replaces $$ with its own process number, so the listing shows the descriptors of the
  // process that the runner started.
  const auto result = runner.run(sh("ls /proc/$$/fd"));
  ::close(stray);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(result->standard_output, "0\n1\n2\n");
}

}  // namespace
}  // namespace orvek::platform::linux_os
