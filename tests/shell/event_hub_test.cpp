/*
 * Checks the hub that carries events from the program to the pages of its windows. A page opens a
 * stream for its window, emitted events are queued on the matching streams as JSON text, and
 * next() hands over what has gathered, waiting up to the given time. A batch can carry messages
 * and the closed mark together, so a reader must handle the messages before it stops. Streams
 * count against a shared limit until they are released.
 */
#include "shell/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"

namespace orvek::shell {
namespace {

using std::chrono::milliseconds;

class EventHubTest : public ::testing::Test {
 protected:
  // A failed open is recorded but does not end the test, and the caller then gets nullptr.
  std::shared_ptr<EventStream> open(std::string_view window) {
    auto stream = hub_.open(window);
    EXPECT_TRUE(stream) << (stream ? "" : describe(stream.error()));
    return stream ? *stream : nullptr;
  }

  // The hub knows two windows, allows three open streams across both, and holds up to four unread
  // messages for a stream.
  EventHub hub_{{"main", "overlay"}, 3, 4};
};

TEST_F(EventHubTest, EventsReachTheirWindowOnly) {
  auto main = open("main");
  auto overlay = open("overlay");
  ASSERT_TRUE(hub_.emit_to("overlay", "show-overlay-feedback", {{"round", 7}}));
  ASSERT_TRUE(hub_.emit_to("main", "round-feedback", {{"round", 7}}));
  ASSERT_TRUE(hub_.emit_all("ui-lang", {{"lang", "en"}}));

  // A wait of zero takes what is already queued. Messages come out in the order they were emitted,
  // and an event for all windows takes its place among the targeted ones.
  EXPECT_EQ(main->next(milliseconds(0)).messages,
            (std::vector<std::string>{R"({"event":"round-feedback","payload":{"round":7}})",
                                      R"({"event":"ui-lang","payload":{"lang":"en"}})"}));
  EXPECT_EQ(overlay->next(milliseconds(0)).messages,
            (std::vector<std::string>{R"({"event":"show-overlay-feedback","payload":{"round":7}})",
                                      R"({"event":"ui-lang","payload":{"lang":"en"}})"}));
}

TEST_F(EventHubTest, BadTargetsAndNamesAreErrors) {
  auto main = open("main");
  // Window names are case sensitive, so "Main" is unknown.
  EXPECT_EQ(hub_.emit_to("Main", "x", nullptr).error().code, "unknown_window");
  EXPECT_EQ(hub_.open("widget").error().code, "unknown_window");
  for (const char* name : {"", "round feedback", "a\"b", "x\ny", "<script>"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hub_.emit_all(name, nullptr).error().code, "invalid_event");
    EXPECT_EQ(hub_.emit_to("main", name, nullptr).error().code, "invalid_event");
  }
  for (const char* name : {"round-feedback", "plugin:updater/x", "status_update", "A1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_valid_event_name(name));
  }
  // The refused calls must not have queued anything on the open stream.
  EXPECT_TRUE(main->next(milliseconds(0)).messages.empty());
}

TEST_F(EventHubTest, AWindowWithoutListenersDropsItsEvents) {
  // Emitting to a window with no stream succeeds, but the event is not kept for a page that opens
  // later. Held notices, tested next, are the exception.
  EXPECT_TRUE(hub_.emit_to("overlay", "hide-overlay-feedback", core::Json::object()));
  auto overlay = open("overlay");
  EXPECT_TRUE(overlay->next(milliseconds(0)).messages.empty());
}

// The earliest notices of a start (a full disk met while the store opens)
// come before any page has loaded: each window gets them from its first page.
TEST_F(EventHubTest, AHeldNoticeWaitsForTheFirstPageOfEachWindow) {
  auto overlay = open("overlay");
  ASSERT_TRUE(hub_.emit_all_held("error-toast", {{"code", "disk_full"}}));
  const std::string toast = R"({"event":"error-toast","payload":{"code":"disk_full"}})";
  EXPECT_EQ(overlay->next(milliseconds(0)).messages, (std::vector<std::string>{toast})) << "a listening page at once";

  auto main = open("main");
  EXPECT_EQ(main->next(milliseconds(0)).messages, (std::vector<std::string>{toast})) << "the first page on load";
  // Releasing the stream and opening another stands for a page reload. The notice was already
  // handed to this window, so it must not show again.
  hub_.release(main);
  auto reloaded = open("main");
  EXPECT_TRUE(reloaded->next(milliseconds(0)).messages.empty()) << "once per window";
  auto second_overlay = open("overlay");
  EXPECT_TRUE(second_overlay->next(milliseconds(0)).messages.empty());
  EXPECT_EQ(hub_.emit_all_held("bad name", nullptr).error().code, "invalid_event");
}

TEST_F(EventHubTest, AWaitingStreamWakesForAnEventFromAnotherThread) {
  auto main = open("main");
  std::jthread emitter([&] { hub_.emit_to("main", "status-update", {{"status", "watching"}}); });
  // The event may arrive before or during the wait, and both orders give one message. The 5 s are
  // an upper bound, not a delay.
  const auto batch = main->next(milliseconds(5000));
  ASSERT_EQ(batch.messages.size(), 1u);
  EXPECT_FALSE(batch.closed);
}

TEST_F(EventHubTest, AStreamThatStopsReadingIsClosedNotGrown) {
  log::LogCapture capture;
  auto main = open("main");
  // Four ticks fill the queue and the fifth closes the stream, so a page that never reads cannot
  // use up memory. The four queued ticks are still delivered, and the sixth adds no second log
  // line.
  for (int i = 0; i < 6; ++i) hub_.emit_to("main", "tick", i);
  const auto batch = main->next(milliseconds(0));
  EXPECT_EQ(batch.messages.size(), 4u);
  EXPECT_TRUE(batch.closed);
  EXPECT_EQ(capture.count("[SHELL] a page of window main stopped reading events"), 1u);
}

TEST_F(EventHubTest, StreamLimitAndRelease) {
  auto a = open("main");
  auto b = open("main");
  auto c = open("overlay");
  // The window main holds two streams at this point: the refusal comes from the total of three,
  // which includes the overlay's stream.
  EXPECT_EQ(hub_.open("main").error().code, "too_many_streams");
  EXPECT_EQ(hub_.stream_count("main"), 2u);
  hub_.release(a);
  EXPECT_EQ(hub_.stream_count("main"), 1u);
  EXPECT_TRUE(hub_.open("main"));
}

TEST_F(EventHubTest, CloseEndsEveryStreamAndRefusesNewOnes) {
  auto main = open("main");
  hub_.emit_to("main", "last", 1);
  std::jthread closer([&] { hub_.close(); });
  // Joining first makes the order certain: the hub is closed before the stream is read.
  closer.join();
  const auto batch = main->next(milliseconds(5000));
  EXPECT_EQ(batch.messages.size(), 1u) << "what was queued still goes out";
  EXPECT_TRUE(batch.closed);
  EXPECT_EQ(hub_.open("main").error().code, "shell_stopped");
}

}  // namespace
}  // namespace orvek::shell
