#pragma once
// Recognitions already made, looked up by everything that decides their
// answer: the cut's pixels, the bitmap size, the preparation, the engine's
// read plan and layout, and the engine itself. The engine reads the same
// bitmap the same way every time, so a region whose pixels did not change
// since the last read (a frame held on screen, a static HUD panel, a second
// reader of the same region in one tick) gets the answer it got then without
// a second recognition. Only successful recognitions are kept.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_frame.h"
#include "ocr/region_image.h"
#include "platform/ocr_backend.h"

namespace orvek::ocr {

/// What decides a recognition's answer. `pixels` is a digest of the cut's
/// rows; the rest is compared as it is.
struct RecognitionKey {
  std::uint64_t pixels = 0;
  PixelRect crop;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  std::uint8_t preparation = 0;  // the recogniser's own step
  std::uint8_t threshold = 0;
  platform::OcrLayout layout = platform::OcrLayout::single_line;
  platform::OcrReadPlan plan;
  std::string characters;  // the plan's, owned: its view may not outlive the plan

  friend bool operator==(const RecognitionKey& a, const RecognitionKey& b) {
    return a.pixels == b.pixels && a.crop == b.crop && a.target_width == b.target_width &&
           a.target_height == b.target_height && a.preparation == b.preparation && a.threshold == b.threshold &&
           a.layout == b.layout && a.characters == b.characters && same_plan_besides_characters(a.plan, b.plan);
  }

 private:
  static bool same_plan_besides_characters(platform::OcrReadPlan a, platform::OcrReadPlan b) {
    a.characters = {};
    b.characters = {};
    return a == b;
  }
};

/// A 64-bit digest of the rows of `rect` in `frame` (which must hold it).
[[nodiscard]] std::uint64_t digest_frame_rect(const capture::CaptureFrame& frame, const PixelRect& rect);

struct CachedRecognition {
  platform::OcrResult result;
  std::uint32_t bitmap_height = 0;
};

class RecognitionCache {
 public:
  /// Enough for every distinct read of the busiest tick, so a held frame's
  /// next tick finds them all.
  static constexpr std::size_t kCapacity = 256;

  static RecognitionCache& instance();

  /// The answer kept for `key` from `engine`; nothing when none is kept or it
  /// came from another engine.
  [[nodiscard]] std::optional<CachedRecognition> find(const RecognitionKey& key,
                                                      const std::shared_ptr<platform::OcrEngine>& engine);
  void store(RecognitionKey key, const std::shared_ptr<platform::OcrEngine>& engine, CachedRecognition answer);

  [[nodiscard]] std::size_t size() const;
  void reset_for_test();

 private:
  RecognitionCache() = default;

  struct Entry {
    RecognitionKey key;
    std::weak_ptr<platform::OcrEngine> engine;
    CachedRecognition answer;
  };

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace orvek::ocr
