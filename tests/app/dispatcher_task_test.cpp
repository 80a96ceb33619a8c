/*
 * Checks the commands that the dispatcher hands to a task runner instead of answering on the
 * caller's thread. Each test dispatches an invocation and watches its reply slot, while a hook in
 * the recording handlers holds the task at a latch or makes it throw. Together they pin down that
 * a call gets one reply whatever happens: when tasks overlap, when the invocation or the
 * dispatcher is gone first, when the handler throws, and when the runner has shut down.
 */
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>

#include "app/dispatcher.h"
#include "core/log_backend.h"
#include "recording_handlers.h"

namespace orvek::app {
namespace {

using core::Json;

class DispatcherTaskTest : public testing::RecordingDispatcherTest {
 protected:
  // The panic count belongs to the whole process, so it starts from zero here; one test compares
  // it with exact numbers.
  void SetUp() override { core::reset_thread_panics_for_test(); }
};

TEST_F(DispatcherTaskTest, TaskCommandReturnsBeforeItsHandlerRunsAndASecondOneRunsMeanwhile) {
  // Opens only when two handlers have entered. If tasks ran one after another, the first would sit
  // at the release latch and the second would never arrive, so the test would hang instead of
  // passing by luck.
  std::latch both_entered(2);
  std::latch release(1);
  // Runs on the task threads and uses the latches by reference. The test waits for both replies
  // before it ends, so no handler is still using them when they are destroyed.
  handlers_.on_call = [&](std::string_view) {
    both_entered.count_down();
    release.wait();
  };
  handlers_.reply = [](std::string_view) { return CommandReply(Json("Watching started")); };

  auto [first, first_slot] = shell::make_invocation("start_watching", {{"authToken", "a.b.c"}}, "main");
  ASSERT_TRUE(dispatcher_.dispatch_command(first));
  auto [second, second_slot] = shell::make_invocation("start_watching", {{"authToken", "d.e.f"}, {"force", true}},
                                                      "main");
  ASSERT_TRUE(dispatcher_.dispatch_command(second));

  // Both handlers are inside at the same time, neither answered yet.
  both_entered.wait();
  // No race here: both handlers are held at the release latch, so neither can have answered.
  EXPECT_FALSE(first_slot->answered());
  EXPECT_FALSE(second_slot->answered());
  EXPECT_EQ(tasks_.unfinished(), 2u);

  release.count_down();
  const shell::Reply started{true, "Watching started", {}};
  EXPECT_EQ(first_slot->wait(std::stop_token{}), started);
  EXPECT_EQ(second_slot->wait(std::stop_token{}), started);
  ASSERT_EQ(handlers_.calls().size(), 2u);
}

TEST_F(DispatcherTaskTest, TheShellsCopyOfAMovedCallSendsNoSecondReply) {
  std::latch release(1);
  handlers_.on_call = [&](std::string_view) { release.wait(); };
  // Declared outside the block so that the slot outlives the invocation and can show what its
  // destruction did.
  std::shared_ptr<shell::ReplySlot> slot;
  {
    auto [call, made_slot] = shell::make_invocation("stop_watching", {{"reason", "button"}}, "main");
    slot = made_slot;
    ASSERT_TRUE(dispatcher_.dispatch_command(call));
  }  // the shell lets go of its invocation while the task still runs
  EXPECT_FALSE(slot->answered());
  release.count_down();
  EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{true, "stop_watching", {}}));
}

TEST_F(DispatcherTaskTest, ARunningTaskOutlivesTheDispatcherThatStartedIt) {
  std::latch release(1);
  handlers_.on_call = [&](std::string_view) { release.wait(); };
  // A dispatcher of its own, sharing the fixture's handlers and runner, so it can be destroyed
  // alone.
  auto dispatcher = std::make_unique<CommandDispatcher>(handlers_, app_, tasks_);
  auto [call, slot] = shell::make_invocation("end_match_now", Json::object(), "main");
  ASSERT_TRUE(dispatcher->dispatch_command(call));
  // The handler cannot finish before this point, so the rest of the task, including its reply,
  // runs without the dispatcher and must not refer to it.
  dispatcher.reset();
  release.count_down();
  EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{true, "end_match_now", {}}));
}

TEST_F(DispatcherTaskTest, ATaskThatThrowsRejectsItsCallAndIsReportedLikeAThreadFailure) {
  struct Case {
    const char* command;
    Json args;
    bool standard_exception;
    std::string rejection;
  };
  // Three of the commands share the watch lifecycle text, while the telemetry one is rejected with
  // a text that names the command. The message part appears only for a standard exception.
  const Case cases[] = {
      {"start_watching", {{"authToken", "a.b.c"}}, true,
       "izleme yaşam döngüsü görevi çöktü: task panicked with message \"capture device lost\""},
      {"stop_watching", Json::object(), false, "izleme yaşam döngüsü görevi çöktü: task panicked"},
      {"end_match_now", Json::object(), true,
       "izleme yaşam döngüsü görevi çöktü: task panicked with message \"capture device lost\""},
      {"telemetry_mark_update_started", Json::object(), true,
       "Command telemetry_mark_update_started failed: task panicked with message \"capture device lost\""},
  };
  std::uint64_t panics = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    log::LogCapture capture;
    handlers_.on_call = [&](std::string_view) {
      if (c.standard_exception) throw std::runtime_error("capture device lost");
      // An int has no what(), so the rejection ends at "task panicked".
      throw 17;
    };
    auto [call, slot] = shell::make_invocation(c.command, c.args, "main");
    ASSERT_TRUE(dispatcher_.dispatch_command(call));
    EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{false, nullptr, c.rejection}));
    // Read right after the reply arrives, so the failure has to be counted and logged before the
    // call is rejected. The count goes up by one per row, from 1 to 4.
    EXPECT_EQ(core::thread_panic_count(), ++panics);
    EXPECT_TRUE(capture.contains("[THREAD] orvek-task: uncaught exception"));
    EXPECT_TRUE(capture.contains(std::string("[IPC] ") + c.command + " task failed: task panicked"));
  }

  // The program goes on: the next call works.
  handlers_.on_call = nullptr;
  auto [call, slot] = shell::make_invocation("start_watching", {{"authToken", "a.b.c"}}, "main");
  ASSERT_TRUE(dispatcher_.dispatch_command(call));
  EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{true, "start_watching", {}}));
}

TEST_F(DispatcherTaskTest, AfterTheRunnerShutsDownTaskCommandsAreRefusedWithoutRunning) {
  tasks_.shutdown();
  for (const char* command : {"start_watching", "end_match_now", "telemetry_mark_update_started"}) {
    SCOPED_TRACE(command);
    auto [call, slot] = shell::make_invocation(command, {{"authToken", "a.b.c"}}, "main");
    // A refused command is still recognised: dispatch returns true and the rejection is the
    // answer.
    ASSERT_TRUE(dispatcher_.dispatch_command(call));
    // Checked before waiting, which shows that the refusal comes at once and not from a thread.
    ASSERT_TRUE(slot->answered());
    EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{false, nullptr, "Orvek is shutting down"}));
  }
  EXPECT_TRUE(handlers_.calls().empty());
  // Inline commands do not need the runner.
  auto [call, slot] = shell::make_invocation("clear_auth", Json::object(), "main");
  ASSERT_TRUE(dispatcher_.dispatch_command(call));
  EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{true, "clear_auth", {}}));
}

TEST_F(DispatcherTaskTest, FailureTextsNameTheFailure) {
  EXPECT_EQ(task_panic_description(""), "task panicked");
  EXPECT_EQ(task_panic_description("a \"quoted\" word"), "task panicked with message \"a \\\"quoted\\\" word\"");
  // The flag picks the language of the text: false gives Turkish, true gives English.
  EXPECT_EQ(lifecycle_task_failed_text(kTaskCancelled, false), "izleme yaşam döngüsü görevi çöktü: task was cancelled");
  EXPECT_EQ(lifecycle_task_failed_text(kTaskCancelled, true), "watch lifecycle task crashed: task was cancelled");
}

}  // namespace
}  // namespace orvek::app
