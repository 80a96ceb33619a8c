#pragma once
// The health number of the bottom HUD. Health and armour stand side by side
// in one region, health in a large font and armour in a small one, so the
// reader tells them apart by the height of the recognised words and returns
// only health. A health of 0 is death evidence for the detection rules, so 0
// is accepted only when two independent parses agree on it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_frame.h"
#include "ocr/region_image.h"

namespace orvek::ocr {

/// One recognised word; left and height in pixels of the bitmap the engine
/// was given (after upscaling).
struct OcrWordBox {
  std::string text;  // built as the region text is (trimmed, lower case)
  float left = 0;
  float height = 0;
  float width = 0;  // 0 where the engine gave none
};

struct HpRegionReading {
  std::string text;  // the whole region text, never empty
  std::vector<OcrWordBox> words;  // engine order: line by line, word by word
  std::uint32_t bitmap_height = 0;
};

/// The health value (0 to 100) of the frame, or nothing. Watch thread only.
[[nodiscard]] std::optional<std::uint8_t> read_hp_armor(const capture::CaptureFrame& frame);

/// Recognises the health region (upscale 3; binarised at 190 when asked).
/// Nothing when recognition fails or gives no text.
[[nodiscard]] std::optional<HpRegionReading> ocr_hp_region_words(const capture::CaptureFrame& frame, bool binarize);

/// Health from the word boxes: the tallest number of at least `min_height`
/// bitmap pixels (on a tie the one further right); shorter numbers are armour.
[[nodiscard]] std::optional<std::uint8_t> select_hp_from_words(std::string_view text,
                                                               std::span<const OcrWordBox> words, float min_height);

/// The earlier parse: the last run of digits in the text.
[[nodiscard]] std::optional<std::uint8_t> legacy_hp_parse(std::string_view text);

/// How often the word selection and the legacy parse disagreed; never reset
/// while the program runs.
class HpReaderStats {
 public:
  static HpReaderStats& instance();
  std::atomic<std::uint32_t> disagreements{0};
  void reset_for_test() { disagreements.store(0); }

 private:
  HpReaderStats() = default;
};

}  // namespace orvek::ocr
