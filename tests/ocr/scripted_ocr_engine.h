#pragma once
// An engine that answers recognitions in call order from a script of texts
// (or full results with word boxes), so a reader that reads several regions
// is driven region by region. Unscripted calls answer with no text. A session
// rig installs it as the ready engine and resets the OCR state around a test.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_frame.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "platform/ocr_backend.h"

namespace orvek::ocr::test {

/// A frame of one grey, for readers driven by the script alone. Small frames
/// keep the upscaled regions cheap; the readers work in fractions.
[[nodiscard]] inline capture::CaptureFrame uniform_frame(std::uint32_t width, std::uint32_t height) {
  capture::CaptureFrame frame{width, height, {}};
  frame.rgba.assign(frame.expected_size(), 60);
  return frame;
}

/// A line of one word per entry, for results whose word boxes matter.
struct ScriptedWord {
  std::string text;
  std::int32_t left = 0;
  std::int32_t height = 0;
  std::int32_t width = 10;
};

[[nodiscard]] inline platform::OcrResult words_result(const std::vector<ScriptedWord>& words) {
  platform::OcrResult result;
  platform::OcrLine line;
  for (const auto& word : words) {
    line.words.push_back(platform::OcrWord{word.text, platform::OcrBox{word.left, 0, word.width, word.height}});
    if (!line.text.empty()) line.text.push_back(' ');
    line.text += word.text;
  }
  result.text = line.text;
  if (!line.words.empty()) result.lines.push_back(std::move(line));
  return result;
}

class ScriptedOcrEngine final : public platform::OcrEngine {
 public:
  struct Call {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  Result<std::string> recognizer_language() const override { return std::string("en-US"); }

  Result<platform::OcrResult> recognize(const platform::OcrBitmap& bitmap, platform::OcrLayout) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{bitmap.width, bitmap.height});
    if (script_.empty()) return platform::OcrResult{};
    platform::OcrResult next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  /// Records the family each read was planned for; reads as asked.
  platform::OcrReadPlan plan_read(const platform::OcrReadRequest& request) const override {
    std::lock_guard lock(mutex_);
    planned_families_.push_back(request.family);
    return {};
  }

  /// Queues one answer holding just a text ("" for a region without text).
  void then_text(std::string text) {
    platform::OcrResult result;
    result.text = std::move(text);
    then(std::move(result));
  }
  void then(platform::OcrResult result) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(result));
  }
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<platform::OcrRegionFamily> planned_families() const {
    std::lock_guard lock(mutex_);
    return planned_families_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<platform::OcrResult> script_;
  std::vector<Call> calls_;
  mutable std::vector<platform::OcrRegionFamily> planned_families_;
};

/// Makes a scripted engine the session's ready engine for its lifetime.
class ScriptedOcrSession {
 public:
  ScriptedOcrSession() {
    reset();
    OcrEngineState::instance().engine.assign(engine_);
    OcrEngineState::instance().ready.store(true);
  }
  ~ScriptedOcrSession() { reset(); }
  ScriptedOcrSession(const ScriptedOcrSession&) = delete;
  ScriptedOcrSession& operator=(const ScriptedOcrSession&) = delete;

  ScriptedOcrEngine& engine() { return *engine_; }
  /// The engine gone: readers see "not ready".
  static void drop_engine() { shutdown_ocr_engine(); }

 private:
  static void reset() {
    OcrEngineState::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
    RecognizerConfig::instance().reset_for_test();
  }
  std::shared_ptr<ScriptedOcrEngine> engine_ = std::make_shared<ScriptedOcrEngine>();
};

}  // namespace orvek::ocr::test
