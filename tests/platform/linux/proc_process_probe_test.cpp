/*
 * Checks a probe that lists, looks up and kills processes through a /proc-style tree. Some tests
 * write a fake tree of stat and cmdline records into a temporary folder and point the probe at it,
 * so that pids, times and malformed records are fixed. Others hand single strings to the two
 * parsing functions below the probe. The last group runs it on the machine's own process table
 * against short-lived children, whose constructor returns once their command line shows or a time
 * limit passes.
 */
#include "platform/linux/proc_process_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "capture/game_window.h"
#include "capture/process_snapshot.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/stand_in.h"
#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

using namespace std::string_literals;

// "<pid> (<comm>) <state> <ppid> ..." with utime, stime and starttime where the kernel puts them.
std::string stat_line(std::uint64_t pid, const std::string& comm, std::uint64_t ppid, std::uint64_t utime,
                      std::uint64_t stime, std::uint64_t start) {
  // The filler is counted: ppid and nine constants take fields 4 to 13, which puts utime and stime
  // at 14 and 15, and six more constants put the start time at 22. One number more or less shifts
  // the ticks the tests compare.
  return std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0 -1 4194560 100 0 0 0 " +
         std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
         " 1000 100 18446744073709551615\n";
}

constexpr std::int64_t kBootS = 1'700'000'000;
// Seconds from 1601 to 1970 are added before scaling to units of 100 ns: 1'700'000'000 +
// 11'644'473'600 = 13'344'473'600 s, or 133'444'736'000'000'000 units.
constexpr std::int64_t kFiletimeAtBoot = (kBootS + 11'644'473'600) * 10'000'000;

// Each test gets its own tree, filled before the probe is made: six well-formed processes, one
// cut-off record and a "self" folder. Changing the processes here also changes the expected table,
// the index of the game's record and the game count.
class ProcFixtureTest : public testing::Test {
 protected:
  ProcFixtureTest() {
    dir_.write("stat", "cpu  1 2 3 4\nintr 5\nbtime " + std::to_string(kBootS) + "\nprocesses 99\n");
    // The s suffix keeps the null bytes that separate arguments; a plain literal would end at the
    // first one.
    add(1, stat_line(1, "systemd", 0, 10, 5, 1), "/sbin/init\0splash\0"s);
    add(2, stat_line(2, "kthreadd", 0, 0, 0, 2), "");
    // The short name is cut at 15 characters, as the kernel does it, so the full name can come
    // only from the command line.
    add(812, stat_line(812, "VALORANT-Win64-", 811, 150, 50, 12'345),
        "C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe\0-rhi\0"s);
    add(811, stat_line(811, "VALORANT.exe", 1, 1, 1, 12'000), "/opt/riot/VALORANT.exe\0"s);
    add(813, stat_line(813, "notvalorant.exe", 1, 0, 0, 3), "/opt/games/notvalorant.exe\0"s);
    add(900, stat_line(900, "odd) (name", 1, 0, 0, 4), "");
    // The command line is usable but the stat record has no closing parenthesis, so the process is
    // dropped for its stat record alone.
    add(950, "950 (broken", "/usr/bin/broken\0"s);
    // This record would parse; only the folder's name, which is not a number, keeps it out of the
    // listing.
    dir_.write("self/stat", stat_line(1, "not-a-pid", 0, 0, 0, 0));
  }

  void add(std::uint64_t pid, const std::string& stat, const std::string& cmdline) {
    dir_.write(std::to_string(pid) + "/stat", stat);
    dir_.write(std::to_string(pid) + "/cmdline", cmdline);
  }

  // At 100 ticks a second one tick is 10 ms, or 100'000 units of 100 ns. Fixing the rate here
  // keeps the expected times independent of the machine's own setting.
  ProcProcessProbe probe() { return ProcProcessProbe({dir_.path(), 100}); }

  test::TempDir dir_;
};

TEST_F(ProcFixtureTest, ListsEveryReadableProcessWithLongNamesAndFileTimes) {
  auto fixture = probe();
  auto listed = fixture.list_processes();
  ASSERT_TRUE(listed) << describe(listed.error());
  // The comparison below goes by index, so the listing is put in pid order first and no order is
  // asked of the probe.
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });

  struct Expected {
    std::uint64_t pid;
    std::uint64_t parent;
    const char* name;
  };
  const Expected expected[] = {
      {1, 0, "init"},
      {2, 0, "kthreadd"},  // no command line: the kernel's short name
      {811, 1, "VALORANT.exe"},
      {812, 811, "VALORANT-Win64-Shipping.exe"},  // not the 15-byte short name
      {813, 1, "notvalorant.exe"},
      {900, 1, "odd) (name"},
  };
  // This has to stop the test on a mismatch, since the loop and the lookup of the game's record
  // index the list without a check.
  ASSERT_EQ(listed->size(), std::size(expected)) << "the malformed record and 'self' are left out";
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ((*listed)[i].pid, expected[i].pid);
    EXPECT_EQ((*listed)[i].parent_pid, expected[i].parent);
    EXPECT_EQ((*listed)[i].image_name, expected[i].name);
  }
  const ProcessRecord& game = (*listed)[3];
  // 12'345 ticks are 123.45 s, so 1'234'500'000 units are added to the boot time.
  EXPECT_EQ(game.create_time, kFiletimeAtBoot + 12'345 * 100'000) << "ticks of 10 ms after the boot time";
  // 150 user and 50 system ticks make 200, which is 2 s or 20'000'000 units.
  EXPECT_EQ(game.cpu_time, 200 * 100'000) << "user plus system ticks";
}

TEST_F(ProcFixtureTest, ClassesAndTheExactNameRuleOverTheScan) {
  auto fixture = probe();
  const auto snapshot = capture::snapshot_processes(fixture);
  ASSERT_TRUE(snapshot.has_value());
  std::size_t games = 0;
  for (const auto& entry : *snapshot) {
    if (entry.is_game) ++games;
    if (entry.pid == 812 || entry.pid == 811) {
      EXPECT_TRUE(entry.is_game);
      EXPECT_EQ(entry.cls, capture::ProcessClass::Oyun);
    }
    if (entry.pid == 813) {
      EXPECT_EQ(entry.cls, capture::ProcessClass::Diger);
    }
  }
  EXPECT_EQ(games, 2u) << "notvalorant.exe is not the game";

  // An empty desktop: with no window to find, the tracker's answers below have to come from the
  // process list.
  struct NoWindows final : WindowFinder {
    Result<std::vector<TopLevelWindow>> list_windows() override { return std::vector<TopLevelWindow>{}; }
    Result<WindowStatus> window_status(WindowId) override { return WindowStatus{}; }
    Result<WindowId> foreground_window() override { return WindowId{0}; }
    Result<Rect> client_rect_on_screen(WindowId) override { return fail("window_query_failed"); }
  } no_windows;
  capture::GameWindowTracker tracker(no_windows, fixture);
  // Letter case is ignored, since the listed name is VALORANT.exe. The next name lacks only the
  // first letter, so a match on a part or the end of a name would show up there.
  EXPECT_EQ(tracker.tasklist_has_process("valorant.exe"), capture::ProcessCheck::Found);
  EXPECT_EQ(tracker.tasklist_has_process("ALORANT.exe"), capture::ProcessCheck::NotFound);
  // An empty stat record does not parse, so pid 811 drops out of the scan although its folder and
  // command line remain. Pid 812 still names it as its parent and must be found without it.
  dir_.write("811/stat", "");  // the launcher ends
  EXPECT_EQ(tracker.check_game_processes(), capture::ProcessCheck::Found) << "found by the game process alone";
}

TEST_F(ProcFixtureTest, SingleLookupsAndFailures) {
  auto fixture = probe();
  EXPECT_EQ(fixture.image_name(812).value_or("?"), "VALORANT-Win64-Shipping.exe");
  // The two failures differ: 4242 has no folder at all, while 950 has one whose stat record cannot
  // be parsed.
  EXPECT_EQ(fixture.image_name(4242).error().code, "process_not_found");
  EXPECT_EQ(fixture.image_name(950).error().code, "process_query_failed");

  ProcProcessProbe nowhere({dir_ / "missing", 100});
  // A process folder that cannot be read is an error, not an empty list, so a caller can tell it
  // from a machine without processes.
  EXPECT_EQ(nowhere.list_processes().error().code, "process_list_failed");
}

TEST(ProcFilesTest, ParsesStatLines) {
  const auto plain = parse_proc_stat(stat_line(42, "sleep", 7, 3, 4, 99));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->comm, "sleep");
  EXPECT_EQ(plain->state, 'S');
  EXPECT_EQ(plain->parent_pid, 7u);
  EXPECT_EQ(plain->user_ticks, 3u);
  EXPECT_EQ(plain->system_ticks, 4u);
  EXPECT_EQ(plain->start_ticks, 99u);

  // A parser that stopped at the first closing parenthesis would take state S and parent 1 out of
  // the name itself; the real parent is 8.
  const auto tricky = parse_proc_stat(stat_line(43, ") S 1 (", 8, 0, 0, 5));
  ASSERT_TRUE(tricky.has_value()) << "the name ends at the last parenthesis";
  EXPECT_EQ(tricky->comm, ") S 1 (");
  EXPECT_EQ(tricky->parent_pid, 8u);

  // In order: nothing, no closing parenthesis, too few fields, and a line of full length whose
  // parent pid is a word.
  for (const char* bad : {"", "12 (cut", "12 (x) S 1 2 3", "12 (x) S one 1 1 0 -1 4 1 0 0 0 1 1 0 0 20 0 1 0 1 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_proc_stat(bad).has_value());
  }
}

TEST(ProcFilesTest, ImageNameIsTheBaseNameOfTheFirstArgument) {
  // Both slash and backslash end a folder, spaces belong to the name, and a path ending in a
  // separator gives an empty name. The first literal is split after \0 because "\030" would be
  // read as a single octal escape.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/sleep\0" "30\0"s, "sleep"},
      {"VALORANT.exe\0"s, "VALORANT.exe"},
      {"C:\\Games\\VALORANT.exe\0"s, "VALORANT.exe"},
      {"/opt/Streamlabs OBS/Streamlabs OBS.exe\0--x\0"s, "Streamlabs OBS.exe"},
      {"/trailing/\0"s, ""},
      {"", ""},
  };
  for (const auto& [cmdline, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(image_name_from_cmdline(cmdline), name);
  }
}

TEST(ProcRealTest, SeesThisProcessAndAStandInUnderItsFirstArgument) {
  ProcProcessProbe real;
  // A name nobody else on the machine uses, so concurrent tests cannot meet it.
  const std::string name = "VALORANT-" + std::to_string(getpid()) + ".exe";
  test::StandIn stand_in("/bin/sleep", name, {"30"});

  auto listed = real.list_processes();
  ASSERT_TRUE(listed) << describe(listed.error());
  const auto find = [&](pid_t pid) {
    return std::find_if(listed->begin(), listed->end(), [&](const auto& p) { return p.pid == static_cast<std::uint64_t>(pid); });
  };
  const auto self = find(getpid());
  ASSERT_NE(self, listed->end());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint64_t>(getppid()));
  // 2020-01-01 .. now, on the 1601-based scale.
  const std::int64_t now_ft = (static_cast<std::int64_t>(time(nullptr)) + 11'644'473'600 + 2) * 10'000'000;
  EXPECT_GT(self->create_time, (std::int64_t{1'577'836'800} + 11'644'473'600) * 10'000'000);
  // The two seconds added to the current time leave room for a boot time that the kernel gives in
  // whole seconds.
  EXPECT_LE(self->create_time, now_ft);

  const auto child = find(stand_in.pid());
  ASSERT_NE(child, listed->end());
  EXPECT_EQ(child->image_name, name) << "argv[0], not the kernel's 'sleep'";
  EXPECT_EQ(child->parent_pid, static_cast<std::uint64_t>(getpid()));
  // Start times are counted in ticks, so equality is allowed for two processes begun within the
  // same one.
  EXPECT_GE(child->create_time, self->create_time);
  EXPECT_EQ(real.image_name(static_cast<std::uint64_t>(stand_in.pid())).value_or("?"), name);
}

TEST(ProcRealTest, OwnCpuTimeGrowsWithWork) {
  ProcProcessProbe real;
  const auto before = real.own_cpu_time();
  ASSERT_TRUE(before);
  // Volatile keeps the compiler from dropping the additions. The loop has to spin, because a
  // sleeping thread uses next to no CPU time.
  volatile std::uint64_t sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < until) sink = sink + 1;
  const auto after = real.own_cpu_time();
  ASSERT_TRUE(after);
  EXPECT_GT(*after, *before);
}

TEST(ProcRealTest, KillsOnlyProcessesOfExactlyThatName) {
  ProcProcessProbe real;
  const std::string name = "orvek-kill-" + std::to_string(getpid()) + ".exe";
  test::StandIn first("/bin/sleep", name, {"30"});
  // A folder in argv[0] does not protect a process: the base name is compared, so this one counts
  // as a match, while the one prefixed with "x" does not.
  test::StandIn second("/bin/sleep", "/some/folder/" + name, {"30"});
  test::StandIn lookalike("/bin/sleep", "x" + name, {"30"});

  const auto told = real.kill_processes_named(name);
  ASSERT_TRUE(told) << describe(told.error());
  EXPECT_EQ(*told, 2u);
  for (test::StandIn* killed : {&first, &second}) {
    // Signal 0 delivers nothing, so stop() only reaps here and the status shows what the probe
    // itself did. Sending SIGKILL at this point would make the check pass without the probe.
    const int status = killed->stop(0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(kill(lookalike.pid(), 0), 0) << "the look-alike still runs";
}

}  // namespace
}  // namespace orvek::platform::linux_os
