// The once-per-watch accounting of capture error codes.
#include "capture/capture_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "capture/capture_chain_rig.h"

namespace orvek::capture {
namespace {

// Two codes that differ in case plus 20 generated ones make 22 distinct codes against a limit of
// 16. Room is left for 14 generated codes, numbers 0 to 13, so the last one sent ends in 0000000D.
TEST(CaptureStateTest, EachCodeIsSentOncePerWatchAndAtMostSixteen) {
  test::TelemetryCodes sent;
  CaptureState state{[&](std::string_view code) { sent.add(code); }};
  state.record_capture_error("capture_hdr_on");
  state.record_capture_error("capture_hdr_on");
  // Codes are compared byte for byte.
  state.record_capture_error("capture_HDR_on");
  for (int i = 0; i < 20; ++i) state.record_capture_error(fmt::format("capture_init_failed:cfw:{:08X}", i));
  const auto codes = sent.all();
  ASSERT_EQ(codes.size(), kMaxRecordedCaptureCodes);
  EXPECT_EQ(codes[0], "capture_hdr_on");
  EXPECT_EQ(codes[1], "capture_HDR_on");
  EXPECT_EQ(codes.back(), "capture_init_failed:cfw:0000000D") << "the 17th distinct code is not sent";

  // Forgetting the sent codes also frees the 16 places, which had been used up.
  state.reset_for_watch();
  state.record_capture_error("capture_hdr_on");
  EXPECT_EQ(sent.count("capture_hdr_on"), 2u) << "a new watch reports again";
}

// Six threads go through 12 codes twice, so each code is offered 12 times, partly at the same
// moment. A size of 12 for both the list and the set proves that none was lost or doubled.
TEST(CaptureStateTest, ConcurrentRecordersSendEachCodeOnce) {
  test::TelemetryCodes sent;
  CaptureState state{[&](std::string_view code) { sent.add(code); }};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 24; ++i) state.record_capture_error(fmt::format("code_{}", i % 12));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto codes = sent.all();
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 12u);
}

}  // namespace
}  // namespace orvek::capture
