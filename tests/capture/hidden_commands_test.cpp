/*
 * Tests HiddenCommands, which passes commands to a runner and, while a sensor callback says so,
 * keeps a CPU record for each finished child. The callback decides whether the runner is asked to
 * measure; take_sensor_log hands out the collected records and empties the list. The list is
 * capped, and the tests cover the cap, failed starts, a damaged list and use from several threads.
 */
#include "capture/hidden_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/probe_fakes.h"

namespace orvek::capture {
namespace {

platform::Command tasklike() { return platform::Command{"kill", {"-0", "1"}}; }

TEST(HiddenCommandsTest, RecordsChildCpuOnlyWhileTheSensorIsOn) {
  for (const bool sensor_on : {true, false}) {
    SCOPED_TRACE(sensor_on ? "sensor on" : "sensor off");
    // A new runner for each pass restarts its numbering, so the records expected below begin at
    // pid 1 again.
    test::FakeRunner runner;
    runner.answer(platform::CommandOutput{0, 0, "out", "err", std::nullopt});
    HiddenCommands commands(runner, [&] { return sensor_on; });

    const auto first = commands.run_hidden_command(tasklike());
    const auto second = commands.run_hidden_command(tasklike());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->standard_output, "out") << "the command runs the same way either way";
    EXPECT_EQ(first->standard_error, "err");

    const auto sent = runner.commands();
    ASSERT_EQ(sent.size(), 2u);
    // The sensor state reaches the runner through this flag alone; the arguments stay the same in
    // both passes.
    EXPECT_EQ(sent[0].measure_cpu, sensor_on);
    EXPECT_EQ(sent[0].args, (std::vector<std::string>{"-0", "1"}));

    const auto records = commands.take_sensor_log();
    if (sensor_on) {
      EXPECT_EQ(records, (std::vector<ChildCpuRecord>{{1, 1'001, 10}, {2, 1'002, 20}})) << "in finishing order";
    } else {
      EXPECT_TRUE(records.empty());
    }
    EXPECT_TRUE(commands.take_sensor_log().empty()) << "a take empties the list";
  }
}

TEST(HiddenCommandsTest, StartFailuresComeBackUnchangedWithoutRecord) {
  test::FakeRunner runner;
  runner.answer(fail("command_start_failed", "tasklist: No such file or directory"));
  // The sensor is on here, so the empty log comes from the failed start: no child ran, and there
  // is nothing to measure.
  HiddenCommands commands(runner, [] { return true; });
  const auto result = commands.run_hidden_command(tasklike());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (Error{"command_start_failed", "tasklist: No such file or directory"}));
  EXPECT_TRUE(commands.take_sensor_log().empty());
}

TEST(HiddenCommandsTest, DropsRecordsBeyondTheCapUntilTaken) {
  test::FakeRunner runner;
  HiddenCommands commands(runner, [] { return true; });
  // Runs one past the cap of 256. The last record kept is number 256, so a full list refuses the
  // newcomer and does not push out the oldest.
  for (std::uint64_t pid = 1; pid <= kMaxChildCpuRecords + 1; ++pid) commands.record_child_cpu({pid, pid, pid});
  const auto records = commands.take_sensor_log();
  ASSERT_EQ(records.size(), kMaxChildCpuRecords);
  EXPECT_EQ(records.back().pid, kMaxChildCpuRecords) << "the 257th is the one dropped";

  commands.record_child_cpu({900, 1, 1});
  EXPECT_EQ(commands.take_sensor_log().size(), 1u) << "after a take there is room again";
}

TEST(HiddenCommandsTest, DamagedListReadsEmptyAndRecovers) {
  test::FakeRunner runner;
  HiddenCommands commands(runner, [] { return true; });
  commands.record_child_cpu({1, 1, 1});
  // The damaged content is given up, not repaired: record 1 does not come back, and the list works
  // again from the next record on.
  commands.poison_for_test();
  EXPECT_TRUE(commands.take_sensor_log().empty());
  commands.record_child_cpu({2, 2, 2});
  EXPECT_EQ(commands.take_sensor_log(), (std::vector<ChildCpuRecord>{{2, 2, 2}}));
}

TEST(HiddenCommandsTest, ConcurrentRecordsNeverPassTheCap) {
  test::FakeRunner runner;
  HiddenCommands commands(runner, [] { return true; });
  std::atomic<std::size_t> taken{0};
  {
    // The threads live in an inner block because std::jthread joins in its destructor. All
    // recording is therefore over before the last take below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value, since the loop changes it while earlier threads are still running.
      threads.emplace_back([&, t] {
        for (std::uint64_t i = 0; i < 200; ++i) commands.record_child_cpu({static_cast<std::uint64_t>(t) * 1000 + i, 0, 0});
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) taken += commands.take_sensor_log().size();
    });
  }
  taken += commands.take_sensor_log().size();
  // Four threads offer 4 x 200 = 800 records, and more than that would mean one was handed out
  // twice. The lower limit holds because a record is dropped only when 256 others are waiting to
  // be taken.
  EXPECT_LE(taken.load(), 800u);
  EXPECT_GE(taken.load(), kMaxChildCpuRecords) << "records only drop while the list is full";
}

}  // namespace
}  // namespace orvek::capture
