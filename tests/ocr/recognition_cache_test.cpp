// Kept recognitions: a region read again with the same pixels, size,
// preparation and plan is answered without the engine, by an engine that
// says it reads one bitmap the same way every time; anything that could
// change the answer is read afresh.

#include "ocr/recognition_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ocr/fake_ocr_backend.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"

namespace orvek::ocr {
namespace {

using test::FakeOcrBackend;
using test::FakeOcrEngine;

// A frame with a pattern, so a changed pixel changes the cut.
capture::CaptureFrame patterned_frame(std::uint32_t width, std::uint32_t height) {
  capture::CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // The step 7 and the prime 251 give 251 different bytes before the pattern repeats, and every
  // value fits a byte. At width 200 a row is 800 bytes, so the second row starts at 5600 % 251 =
  // 78 where the first starts at 0.
  for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return frame;
}

void set_pixel(capture::CaptureFrame& frame, std::uint32_t x, std::uint32_t y) {
  // The xor flips one bit of the red byte, so the pixel changes whatever it held; a second call on
  // the same pixel would put it back.
  frame.rgba[(std::size_t{y} * frame.width + x) * 4] ^= 0x40;
}

// The region every case reads first: x 0.1 to 0.5, y 0.1 to 0.3 of 200x100.
std::optional<std::string> read_first(const capture::CaptureFrame& frame) {
  // In pixels that is x 20 to 100 and y 10 to 30, so (40, 15) lies inside and (150, 80) outside.
  return ocr_region_text(frame, 0.1, 0.1, 0.4, 0.2, 2);
}

// Members are public because the cases' lambdas reach them through a RecognitionCacheTest
// reference, which protected access would refuse from the derived test class.
class RecognitionCacheTest : public ::testing::Test {
 public:
  void SetUp() override {
    reset();
    start_engine();
  }
  void TearDown() override { reset(); }
  // Also called in mid-test to swap the engine. It makes no reset of RecognitionCache itself, so
  // the swap case starts with the first engine's answer already given.
  void start_engine() {
    OcrEngineState::instance().reset_for_test();
    engine = std::make_shared<FakeOcrEngine>("en-US");
    // Only an engine that reports this is answered for from the cache; the case that turns it off
    // expects a fresh read.
    engine->repeatable = true;
    backend.by_tag["en-US"] = engine;
    ASSERT_TRUE(init_ocr_engine(backend).has_value());
  }
  // These singletons outlive a test, so they are cleared before and after each one.
  static void reset() {
    OcrEngineState::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
    RecognizerConfig::instance().reset_for_test();
    RecognitionCache::instance().reset_for_test();
  }

  std::shared_ptr<FakeOcrEngine> engine;
  FakeOcrBackend backend;
  capture::CaptureFrame frame = patterned_frame(200, 100);
};

struct SecondRead {
  const char* name;
  /// What happens between the first read and the second (the second reads `read_first` unless `read` is set).
  std::function<void(RecognitionCacheTest&)> between;
  std::function<std::optional<std::string>(const capture::CaptureFrame&)> read;
  // Decides both expectations: one engine call and "second" when true, no call and "first" when
  // false.
  bool engine_asked_again;
};

TEST_F(RecognitionCacheTest, ASecondReadIsAnsweredFromTheFirstOnlyWhenNothingThatDecidesItChanged) {
  const SecondRead cases[] = {
      {"the same pixels again", {}, {}, false},
      {"a pixel changed outside the region", [](auto& t) { set_pixel(t.frame, 150, 80); }, {}, false},
      {"a pixel changed inside the region", [](auto& t) { set_pixel(t.frame, 40, 15); }, {}, true},
      {"the same region binarised", {},
       [](const capture::CaptureFrame& f) { return ocr_region_text_binarized(f, 0.1, 0.1, 0.4, 0.2, 2, 160); }, true},
      {"the same region at another scale", {},
       [](const capture::CaptureFrame& f) { return ocr_region_text(f, 0.1, 0.1, 0.4, 0.2, 3); }, true},
      {"the region one pixel wider", {},
       [](const capture::CaptureFrame& f) { return ocr_region_text(f, 0.1, 0.1, 0.405, 0.2, 2); }, true},
      {"an engine that may answer otherwise", [](auto& t) { t.engine->repeatable = false; }, {}, true},
      {"a new engine in the slot", [](auto& t) { t.start_engine(); }, {}, true},
  };
  // All cases share one fixture, so the cache, the pixels and the repeatable flag are put back
  // before each first read.
  for (const SecondRead& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionCache::instance().reset_for_test();
    frame = patterned_frame(200, 100);
    engine->repeatable = true;
    engine->answer("first");
    ASSERT_EQ(read_first(frame), std::optional<std::string>("first"));
    // Holds the first engine after start_engine replaces the member, so its calls can still be
    // counted.
    const std::shared_ptr<FakeOcrEngine> first_engine = engine;
    const std::size_t calls_before = first_engine->calls().size();
    if (c.between) c.between(*this);
    // Set after the change, so that a new engine gets this script too; the different text shows
    // which read the answer came from.
    engine->answer("second");
    (void)take_ocr_tick_counters();

    const auto second = c.read ? c.read(frame) : read_first(frame);

    // Calls add up over the cases, hence the difference. After a swap the new engine's calls are
    // added: 0 more on the first and 1 on the new one make 1.
    const std::size_t asked =
        first_engine->calls().size() - calls_before + (engine != first_engine ? engine->calls().size() : 0);
    EXPECT_EQ(asked, c.engine_asked_again ? 1u : 0u);
    EXPECT_EQ(second, std::optional<std::string>(c.engine_asked_again ? "second" : "first"));
    // The counters were taken just before the second read, so the 1 belongs to that read alone.
    EXPECT_EQ(take_ocr_tick_counters().calls, 1u) << "a kept answer still counts as the reader's recognition";
  }
}

TEST_F(RecognitionCacheTest, AReadersOwnPreparationIsAlwaysReadAgain) {
  const PixelPreparation darken = [](RgbaImage& image) {
    for (auto& byte : image.rgba) byte = static_cast<std::uint8_t>(byte / 2);
  };
  engine->answer("own");
  for (int read = 0; read < 2; ++read) {
    const auto text = ocr_prepared_region_text(frame, 0.1, 0.1, 0.4, 0.2, 2, darken);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::optional<std::string>("own"));
  }
  EXPECT_EQ(engine->calls().size(), 2u);
  // Such a read is not even stored, so it takes no room from other answers.
  EXPECT_EQ(RecognitionCache::instance().size(), 0u);
}

TEST_F(RecognitionCacheTest, AFailedRecognitionIsNotKept) {
  engine->fail_with(Error{"ocr_failed", "scripted"});
  EXPECT_EQ(read_first(frame), std::nullopt);
  engine->answer("read");
  EXPECT_EQ(read_first(frame), std::optional<std::string>("read"));
  // The failed call counts as well: one failure and one fresh read of the same pixels.
  EXPECT_EQ(engine->calls().size(), 2u);
}

TEST_F(RecognitionCacheTest, TheOldestAnswerMakesRoomOnceTheCacheIsFull) {
  engine->answer("x");
  // Each row of the frame a region of its own: one more than the cache holds.
  const capture::CaptureFrame tall = patterned_frame(40, static_cast<std::uint32_t>(RecognitionCache::kCapacity) + 8);
  const double row = 1.0 / tall.height;
  const auto read_row = [&](std::size_t r) {
    return ocr_region_text(tall, 0.0, (static_cast<double>(r) + 0.5) * row, 0.5, 4 * row, 1);
  };
  // Runs to kCapacity inclusive, one region more than fits. Each region is read once, so the first
  // stored is also the least recently used.
  for (std::size_t r = 0; r <= RecognitionCache::kCapacity; ++r) ASSERT_TRUE(read_row(r).has_value());
  EXPECT_EQ(RecognitionCache::instance().size(), RecognitionCache::kCapacity);
  const std::size_t calls = engine->calls().size();
  (void)read_row(RecognitionCache::kCapacity);
  EXPECT_EQ(engine->calls().size(), calls) << "the newest is kept";
  (void)read_row(0);
  EXPECT_EQ(engine->calls().size(), calls + 1) << "the oldest was dropped";
}

TEST(FrameRectDigestTest, FollowsThePixelsOfTheRectOnly) {
  capture::CaptureFrame frame = patterned_frame(64, 32);
  // Covers x 8 to 27 and y 4 to 13, which makes (27, 13) the last pixel.
  const PixelRect rect{8, 4, 20, 10};
  const std::uint64_t before = digest_frame_rect(frame, rect);
  EXPECT_EQ(digest_frame_rect(frame, rect), before);
  set_pixel(frame, 40, 20);
  EXPECT_EQ(digest_frame_rect(frame, rect), before) << "outside the rect";
  set_pixel(frame, 27, 13);
  EXPECT_NE(digest_frame_rect(frame, rect), before) << "its last pixel";
  // Both rects hold 200 pixels from the same corner, so the digest has to tell shapes apart, not
  // just areas.
  EXPECT_NE(digest_frame_rect(frame, PixelRect{8, 4, 10, 20}), digest_frame_rect(frame, PixelRect{8, 4, 20, 10}));
}

}  // namespace
}  // namespace orvek::ocr
