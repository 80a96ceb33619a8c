#pragma once
// An OCR backend and engine that answer from a script and record what they
// were asked, so recogniser and engine tests run without Tesseract data.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr_backend.h"

namespace orvek::ocr::test {

class FakeOcrEngine final : public platform::OcrEngine {
 public:
  struct Call {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    platform::OcrLayout layout = platform::OcrLayout::single_line;
    std::vector<std::uint8_t> rgba;
    platform::OcrReadPlan plan;  // the default plan for a plain recognize
  };

  explicit FakeOcrEngine(std::optional<std::string> language = "en-US") : language_(std::move(language)) {}

  Result<std::string> recognizer_language() const override {
    if (!language_) return fail("ocr_language_unreadable", "scripted");
    return *language_;
  }

  Result<platform::OcrResult> recognize(const platform::OcrBitmap& bitmap, platform::OcrLayout layout) override {
    return recognize_planned(bitmap, layout, {});
  }

  Result<platform::OcrResult> recognize_planned(const platform::OcrBitmap& bitmap, platform::OcrLayout layout,
                                                const platform::OcrReadPlan& plan) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{bitmap.width, bitmap.height, layout, bitmap.rgba, plan});
    if (error_) return fail(*error_);
    platform::OcrResult result;
    if (!once_.empty()) {
      result.text = std::move(once_.front());
      once_.erase(once_.begin());
      return result;
    }
    result.text = text_;
    return result;
  }

  /// Whether the recogniser may keep this engine's answers (a scripted
  /// engine answers one bitmap otherwise from call to call, so by default not).
  bool repeatable = false;
  bool answers_are_repeatable() const override { return repeatable; }

  platform::OcrReadPlan plan_read(const platform::OcrReadRequest& request) const override {
    std::lock_guard lock(mutex_);
    plan_requests_.push_back(request);
    return plan_;
  }

  /// Answers the next recognition with `text`, ahead of the standing answer.
  void answer_once(std::string text) {
    std::lock_guard lock(mutex_);
    once_.push_back(std::move(text));
  }
  void plan_with(platform::OcrReadPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = plan;
  }
  [[nodiscard]] std::vector<platform::OcrReadRequest> plan_requests() const {
    std::lock_guard lock(mutex_);
    return plan_requests_;
  }

  void answer(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    error_.reset();
  }
  void fail_with(Error error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const std::optional<std::string> language_;
  mutable std::mutex mutex_;
  std::string text_ = "text";
  std::vector<std::string> once_;
  std::optional<Error> error_;
  std::vector<Call> calls_;
  platform::OcrReadPlan plan_;
  mutable std::vector<platform::OcrReadRequest> plan_requests_;
};

class FakeOcrBackend final : public platform::OcrBackend {
 public:
  /// Installed tags as listed; nullopt makes the list unreadable.
  std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en-US"};
  /// Requested tag -> the engine it yields.
  std::map<std::string, std::shared_ptr<FakeOcrEngine>> by_tag;
  /// The profile engine, or none.
  std::shared_ptr<FakeOcrEngine> profile;
  std::vector<std::string> requests;

  Result<std::vector<std::string>> available_languages() override {
    if (!languages) return fail("ocr_languages_unreadable", "scripted");
    return *languages;
  }
  Result<std::shared_ptr<platform::OcrEngine>> create_for_language(std::string_view tag) override {
    requests.emplace_back(tag);
    const auto it = by_tag.find(std::string(tag));
    if (it == by_tag.end()) return fail("ocr_language_unavailable", std::string(tag));
    return std::shared_ptr<platform::OcrEngine>(it->second);
  }
  Result<std::shared_ptr<platform::OcrEngine>> create_for_user_profile() override {
    requests.emplace_back("user-profile");
    if (!profile) return fail("ocr_language_unavailable", "no profile language");
    return std::shared_ptr<platform::OcrEngine>(profile);
  }
};

}  // namespace orvek::ocr::test
