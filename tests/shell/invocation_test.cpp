/*
 * Checks the one-reply rule of a command call. An invocation comes in two halves: the resolver
 * goes with the command and accepts a single answer, and the slot is where the caller waits for
 * it. The resolver can be moved, also to another thread, and one that goes away unanswered rejects
 * the call, so a caller is not left waiting.
 */
#include "shell/invocation.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"

namespace orvek::shell {
namespace {

TEST(InvocationTest, OnlyTheFirstReplyCounts) {
  struct Case {
    const char* name;
    void (*answer)(Resolver&);
    Reply expected;
  };
  const Case cases[] = {
      {"resolve then reject",
       [](Resolver& r) {
         EXPECT_TRUE(r.resolve(core::Json{{"a", 1}}));
         EXPECT_FALSE(r.reject("late"));
       },
       Reply{true, core::Json{{"a", 1}}, ""}},
      {"reject then resolve",
       [](Resolver& r) {
         EXPECT_TRUE(r.reject("no"));
         EXPECT_FALSE(r.resolve(1));
       },
       Reply{false, nullptr, "no"}},
      {"resolve twice",
       [](Resolver& r) {
         EXPECT_TRUE(r.resolve("first"));
         EXPECT_FALSE(r.resolve("second"));
       },
       Reply{true, "first", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [call, slot] = make_invocation("echo", core::Json::object(), "main");
    c.answer(call.resolver);
    EXPECT_TRUE(call.resolver.answered());
    // An empty stop token can never be triggered, so this wait ends with a reply or not at all.
    const auto reply = slot->wait({});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, c.expected);
  }
}

TEST(InvocationTest, DroppedResolverAnswersWithARejection) {
  log::LogCapture capture;
  std::shared_ptr<ReplySlot> slot;
  {
    // The inner scope destroys both resolvers while the slot lives on. The single log line below
    // shows that the moved-from one stayed silent.
    auto made = make_invocation("start_watching", core::Json::object(), "main");
    slot = made.second;
    Resolver moved = std::move(made.first.resolver);  // the moved-from one must not answer
    EXPECT_FALSE(slot->answered());
  }
  const auto reply = slot->wait({});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error, "Command start_watching ended without a reply");
  EXPECT_EQ(capture.count("[SHELL] command start_watching ended without a reply"), 1u);
}

TEST(InvocationTest, AssigningOverAnUnansweredResolverAnswersIt) {
  auto [first, first_slot] = make_invocation("one", core::Json::object(), "");
  auto [second, second_slot] = make_invocation("two", core::Json::object(), "");
  // The target gives up its own call, which is rejected at once, and takes over the other. From
  // here first.resolver answers the call named "two".
  first.resolver = std::move(second.resolver);
  ASSERT_TRUE(first_slot->answered());
  EXPECT_EQ(first_slot->wait({})->error, "Command one ended without a reply");
  EXPECT_FALSE(second_slot->answered());
  EXPECT_TRUE(first.resolver.resolve(2));
  EXPECT_EQ(second_slot->wait({})->value, 2);
}

TEST(InvocationTest, ALaterReplyFromAnotherThreadReachesTheWaiter) {
  auto [call, slot] = make_invocation("slow", core::Json::object(), "main");
  // The lambda owns the resolver and is mutable because resolve() changes it.
  std::jthread worker([resolver = std::move(call.resolver)]() mutable { resolver.resolve("done"); });
  const auto reply = slot->wait({});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, "done");
}

TEST(InvocationTest, AStopReleasesTheWaiterWithoutAReply) {
  auto [call, slot] = make_invocation("slow", core::Json::object(), "main");
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  // The stop ends the wait but does not answer the call, so the late resolve below is still
  // accepted as the first reply.
  EXPECT_FALSE(slot->wait(stop.get_token()).has_value());
  EXPECT_TRUE(call.resolver.resolve("after the stop"));  // still exactly one reply
}

}  // namespace
}  // namespace orvek::shell
