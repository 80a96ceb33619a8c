#pragma once
// Region reads shared by the event readers: one named rectangle of the frame
// through the region recogniser, and the same with the text dropped when it
// is not the game's (the program's own overlay, a developer's screen).

#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture_frame.h"
#include "ocr/screen_regions.h"

namespace orvek::screens {

/// The recognised text of `region` (trimmed, lower-cased), or nothing.
[[nodiscard]] std::optional<std::string> read_region(const capture::CaptureFrame& frame,
                                                     const ocr::ScreenRegion& region, std::uint32_t scale = 1);

/// `read_region` at upscale 1, but nothing for overlay or developer-screen
/// text (`is_overlay_text`, `is_dev_noise_text`, which also refuses texts
/// over 200 bytes).
[[nodiscard]] std::optional<std::string> read_game_text(const capture::CaptureFrame& frame,
                                                        const ocr::ScreenRegion& region);

/// Neither overlay nor developer-screen text.
[[nodiscard]] bool is_game_text(std::string_view text);

}  // namespace orvek::screens
