#include "ocr/weapon_reader.h"

#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

std::optional<std::string> read_equipped_weapon(const capture::CaptureFrame& frame) {
  static constexpr ScreenRegion kLabel = *screen_region("loadout_label");
  const auto text = ocr_region_text(frame, kLabel.x, kLabel.y, kLabel.w, kLabel.h, 2);
  if (!text) return std::nullopt;
  const std::string lowered = lower_case_full(*text);
  // A plain substring on purpose: the engine often glues the label to the
  // ammunition count or the next word.
  const auto word = first_substring_in(lowered, KILL_WEAPON_WORDS);
  if (!word) return std::nullopt;
  log::info("ocr-econ", "Loadout detected: {}", *word);
  return std::string(*word);
}

}  // namespace orvek::ocr
