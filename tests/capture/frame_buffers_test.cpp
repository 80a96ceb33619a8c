// Frame storage handed back for the next capture: a frame's buffer is filled
// again only once its last holder has let go of it, never while the round
// still keeps the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "capture/capture_chain_rig.h"
#include "capture/frame_buffers.h"

namespace orvek::capture {
namespace {

using test::ChainRig;
using test::kWgcShade;

class FrameBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameBuffers::instance().reset_for_test();
    rig.arm_dxgi();
    rig.show_game();
  }
  void TearDown() override { FrameBuffers::instance().reset_for_test(); }

  // One capture tick, shared as the watch loop shares it.
  std::shared_ptr<const CaptureFrame> next_frame(std::uint8_t shade) {
    rig.window_backend.script.queue_frame(shade);
    auto captured = rig.tick();
    EXPECT_TRUE(captured);
    if (!captured) return nullptr;
    return share_frame(std::move(captured->frame));
  }
  [[nodiscard]] const std::vector<const std::uint8_t*>& storage() const {
    return rig.window_backend.script.frames->storage;
  }

  ChainRig rig;
};

TEST_F(FrameBuffersTest, ReleasedFrameStorageIsFilledByTheNextCapture) {
  auto first = next_frame(kWgcShade);
  ASSERT_TRUE(first);
  const std::uint8_t* pixels = first->rgba.data();
  first.reset();
  const auto second = next_frame(kWgcShade + 1);
  ASSERT_TRUE(second);
  ASSERT_EQ(storage().size(), 2u);
  EXPECT_EQ(storage()[0], nullptr) << "the first capture has no earlier frame";
  EXPECT_EQ(storage()[1], pixels);
  EXPECT_EQ(second->rgba.data(), pixels);
  EXPECT_TRUE(second->is_consistent());
  EXPECT_TRUE(std::all_of(second->rgba.begin(), second->rgba.end(), [](std::uint8_t v) { return v == kWgcShade + 1; }));
}

// The round keeps its last five frames: each capture may only fill the
// storage of the frame that just left them.
TEST_F(FrameBuffersTest, KeptFramesAreNeverFilledAgain) {
  struct Kept {
    std::shared_ptr<const CaptureFrame> frame;
    std::uint8_t shade;
  };
  std::deque<Kept> kept;
  const std::uint8_t* left = nullptr;  // storage of the frame that left the five last
  for (int tick = 0; tick < 12; ++tick) {
    SCOPED_TRACE(tick);
    const auto shade = static_cast<std::uint8_t>(kWgcShade + tick);
    auto frame = next_frame(shade);
    ASSERT_TRUE(frame);
    const std::uint8_t* handed = storage().back();
    for (const Kept& k : kept) {
      EXPECT_NE(handed, k.frame->rgba.data());
      EXPECT_TRUE(std::all_of(k.frame->rgba.begin(), k.frame->rgba.end(), [&](std::uint8_t v) { return v == k.shade; }))
          << "a kept frame keeps its own pixels";
    }
    EXPECT_EQ(handed, left) << "only the frame that left the five is reused";
    kept.push_back({std::move(frame), shade});
    left = nullptr;
    if (kept.size() > 5) {
      left = kept.front().frame->rgba.data();
      kept.pop_front();
    }
  }
}

TEST_F(FrameBuffersTest, StorageOfAnotherSizeIsNotHandedOut) {
  FrameBuffers::instance().give_back(std::vector<std::uint8_t>(16, 1));
  const auto frame = next_frame(kWgcShade);
  ASSERT_TRUE(frame);
  EXPECT_EQ(storage().back(), nullptr);
  EXPECT_TRUE(frame->is_consistent());
  EXPECT_EQ(FrameBuffers::instance().take(16).size(), 16u) << "kept for a read of its own size";
  EXPECT_TRUE(FrameBuffers::instance().take(16).empty()) << "handed out once";
}

}  // namespace
}  // namespace orvek::capture
