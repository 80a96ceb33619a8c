#pragma once
// The machine description as the runtime log writes it: a compact "[RIG]"
// line of at most 64 characters, and a longer "[RIG2]" detail line.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/hardware_probe.h"

namespace orvek::capture {

/// The record behind the compact line; every part may be missing.
struct RigProfile {
  std::optional<std::uint32_t> build;
  bool has_dpi = false;
  std::uint32_t dpi_percent = 0;
  bool has_monitors = false;
  std::int32_t monitors = 0;
  /// "nv", "amd", "intel", "ms" or "oth".
  std::optional<std::string> gpu_vendor;
  std::uint32_t hardware_adapters = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  /// "en" or "tr".
  std::string ui_language;
  /// "en", "tr", "xx" or "no".
  std::string ocr_language;
  /// The game's display-mode code, when it was read.
  std::optional<std::uint8_t> display_mode;
  std::uint8_t wgc_supported = 0;
  std::uint8_t border_last_resort = 0;
  /// 0 unknown, 1 suppressed, 2 denied.
  std::uint8_t border_state = 0;
};

inline constexpr std::size_t kRigProfileMaxChars = 64;

/// The decimal text of `value`, or "?" when it is above `cap`.
[[nodiscard]] std::string format_capped_number(std::uint32_t value, std::uint32_t cap);

/// "w<build> wgc<n> b<n>L<n> g<vendor><count> <w>x<h>@<dpi> m<monitors> ui<code> ocr<code> fs<mode>",
/// cut to 64 characters.
[[nodiscard]] std::string format_rig_profile(const RigProfile& profile);

/// The "[RIG2] ..." line: cores, memory, refresh rate, power, battery, DPI note.
[[nodiscard]] std::string format_rig_details(const HardwareProbe& probe);

}  // namespace orvek::capture
