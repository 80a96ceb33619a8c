// Regions read as cut on a frame of twice 1080 lines or more: the engine gets
// the cut brought back to the text's size at 1080 lines, and the readers
// make of it what they make of the 1080-line frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_backend.h"
#include "core/test_clock.h"
#include "fixtures/hard_case_reading.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "platform/linux/tesseract_ocr.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using fixtures::HardFamily;

// The real engine, noting the size of every bitmap it is handed.
class SizeNotingEngine final : public platform::OcrEngine {
 public:
  explicit SizeNotingEngine(std::shared_ptr<platform::OcrEngine> inner) : inner_(std::move(inner)) {}

  Result<std::string> recognizer_language() const override { return inner_->recognizer_language(); }
  Result<platform::OcrResult> recognize(const platform::OcrBitmap& bitmap, platform::OcrLayout layout) override {
    note(bitmap);
    return inner_->recognize(bitmap, layout);
  }
  Result<platform::OcrResult> recognize_planned(const platform::OcrBitmap& bitmap, platform::OcrLayout layout,
                                                const platform::OcrReadPlan& plan) override {
    note(bitmap);
    return inner_->recognize_planned(bitmap, layout, plan);
  }
  std::optional<std::uint32_t> best_line_height() const override { return inner_->best_line_height(); }
  std::optional<double> best_block_upscale() const override { return inner_->best_block_upscale(); }
  platform::OcrReadPlan plan_read(const platform::OcrReadRequest& request) const override {
    return inner_->plan_read(request);
  }
  bool answers_are_repeatable() const override { return inner_->answers_are_repeatable(); }

  // The most pixels of one bitmap since the last call, and the count reset.
  std::uint64_t take_largest() {
    const std::lock_guard lock(mutex_);
    return std::exchange(largest_, 0);
  }

 private:
  void note(const platform::OcrBitmap& bitmap) {
    const std::lock_guard lock(mutex_);
    largest_ = std::max<std::uint64_t>(largest_, std::uint64_t{bitmap.width} * bitmap.height);
  }

  std::shared_ptr<platform::OcrEngine> inner_;
  std::mutex mutex_;
  std::uint64_t largest_ = 0;
};

class SizeNotingBackend final : public platform::OcrBackend {
 public:
  Result<std::vector<std::string>> available_languages() override { return inner_.available_languages(); }
  Result<std::shared_ptr<platform::OcrEngine>> create_for_language(std::string_view tag) override {
    return wrap(inner_.create_for_language(tag));
  }
  Result<std::shared_ptr<platform::OcrEngine>> create_for_user_profile() override {
    return wrap(inner_.create_for_user_profile());
  }
  std::uint64_t take_largest() {
    std::uint64_t out = 0;
    for (const auto& engine : engines_) out = std::max(out, engine->take_largest());
    return out;
  }

 private:
  Result<std::shared_ptr<platform::OcrEngine>> wrap(Result<std::shared_ptr<platform::OcrEngine>> made) {
    if (!made) return made;
    auto engine = std::make_shared<SizeNotingEngine>(std::move(*made));
    engines_.push_back(engine);
    return std::shared_ptr<platform::OcrEngine>(engine);
  }

  platform::linux_os::TesseractBackend inner_;
  std::vector<std::shared_ptr<SizeNotingEngine>> engines_;
};

class TallFrameReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    OcrEngineState::instance().reset_for_test();
    ASSERT_TRUE(init_ocr_engine(*backend_).has_value());
  }
  static void TearDownTestSuite() { shutdown_ocr_engine(); }
  void SetUp() override { RecognizerConfig::instance().reset_for_test(); }

  static inline std::unique_ptr<SizeNotingBackend> backend_ = std::make_unique<SizeNotingBackend>();
  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  services::ScopedTestEnv env_;
};

// The round banner is read as cut: at 3840x2160 the engine gets bitmaps of
// about the 1080-line size, not four times its pixels, and reads them as at
// 1920x1080. The killer card's first read keeps its crop (its engine plan
// says so) and reads the same too: the same outcome of the reader, and the
// anchor and the name the region recognised (the drawn card is not the
// current card, whose reader names the killer only from the real layout).
TEST_F(TallFrameReadTest, RegionsReadAsCutAreBroughtToTheTextSize) {
  std::size_t checked = 0;
  for (const fixtures::HardCase& c : fixtures::hard_hud_cases()) {
    if (c.family != HardFamily::killer && c.family != HardFamily::banner) continue;
    SCOPED_TRACE(std::string(fixtures::hard_family_name(c.family)) + " " + std::string(c.drawn));
    backend_->take_largest();
    const fixtures::HardReading at_1080 = fixtures::read_hard_case(c, fixtures::hard_case_frame(c, 1920, 1080));
    const std::uint64_t largest_1080 = backend_->take_largest();
    const fixtures::HardReading at_2160 = fixtures::read_hard_case(c, fixtures::hard_case_frame(c, 3840, 2160));
    const std::uint64_t largest_2160 = backend_->take_largest();
    EXPECT_EQ(at_2160.reader, at_1080.reader);
    if (c.family == HardFamily::killer) {
      EXPECT_TRUE(fixtures::holds_killer_lines(at_1080.recognized, c.expected)) << at_1080.recognized;
      EXPECT_TRUE(fixtures::holds_killer_lines(at_2160.recognized, c.expected)) << at_2160.recognized;
    } else {
      EXPECT_EQ(at_1080.reader, std::string(c.expected));
    }
    ASSERT_GT(largest_1080, 0u);
    if (c.family == HardFamily::banner) {
      EXPECT_LE(largest_2160, largest_1080 * 11 / 10);
    }
    ++checked;
  }
  EXPECT_GE(checked, 9u);
}

}  // namespace
}  // namespace orvek::ocr
