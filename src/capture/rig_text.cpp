/*
 * Formats the machine profile and the hardware details as two compact log texts. Small helpers
 * turn each field into a short code or number and give "?" for one that is missing, out of range
 * or malformed, so a bad field never hides its neighbours. The functions only read their arguments
 * and keep no state.
 */
#include "capture/rig_text.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace orvek::capture {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

/// `text` when it is `min`..`max` characters, each a lower-case ASCII letter or digit; else "?".
std::string_view short_code(std::string_view text, std::size_t min, std::size_t max) {
  // Unfit text is replaced whole rather than shortened. The minimum of 1 used by the callers also
  // turns an empty text, such as an absent vendor, into "?".
  if (text.size() < min || text.size() > max || !std::all_of(text.begin(), text.end(), is_lower_alnum)) return "?";
  return text;
}

// The flag keeps a real 0 apart from an unread value: present with 0 prints "0", absent prints
// "?".
std::string number_or_unknown(bool present, std::uint64_t value) {
  return present ? std::to_string(value) : std::string("?");
}

std::string_view refresh_source_text(RefreshSource source) {
  switch (source) {
    case RefreshSource::game_monitor:
      return "oyun monitoru";
    case RefreshSource::primary:
      return "birincil monitor";
    default:
      return "?";
  }
}

std::string_view power_text(AcLine line) {
  switch (line) {
    case AcLine::battery:
      return "pil";
    case AcLine::mains:
      return "priz";
    default:
      return "?";
  }
}

// The percentage is used only when the charge is known, so its value doesn't matter in the other
// states. The sign comes first, as Turkish writes it: 80 gives "%80".
std::string battery_text(BatteryState battery, std::uint8_t percent) {
  switch (battery) {
    case BatteryState::none:
      return "yok";
    case BatteryState::known_charge:
      return fmt::format("%{}", percent);
    case BatteryState::unknown_charge:
      return "var";
    default:
      return "?";
  }
}

}  // namespace

// The cap itself is still allowed: with a cap of 99, the value 99 prints as "99" and 100 as "?".
std::string format_capped_number(std::uint32_t value, std::uint32_t cap) {
  return value > cap ? std::string("?") : std::to_string(value);
}

// A full profile may read "w22631 wgc1 b1L0 gnv1 1920x1080@100 m2 uitr ocrtr fs1": the vendor code
// is followed directly by the adapter count, and the number after "@" is the scaling in percent.
// An overlong text loses its end, so the last fields go first.
std::string format_rig_profile(const RigProfile& p) {
  std::string text = fmt::format(
      "w{} wgc{} b{}L{} g{}{} {}x{}@{} m{} ui{} ocr{} fs{}", p.build ? format_capped_number(*p.build, 999'999) : "?",
      p.wgc_supported, p.border_state <= 2 ? std::to_string(p.border_state) : "?", p.border_last_resort,
      short_code(p.gpu_vendor.value_or(""), 1, 5), format_capped_number(p.hardware_adapters, 9),
      format_capped_number(p.frame_width, 99'999), format_capped_number(p.frame_height, 99'999),
      p.has_dpi ? format_capped_number(p.dpi_percent, 9'999) : "?",
      p.has_monitors && p.monitors >= 0 ? format_capped_number(static_cast<std::uint32_t>(p.monitors), 99) : "?",
      short_code(p.ui_language, 1, 2), short_code(p.ocr_language, 1, 2),
      p.display_mode && *p.display_mode <= 2 ? std::to_string(*p.display_mode) : "?");
  // Every part is ASCII, so bytes are characters here.
  if (text.size() > kRigProfileMaxChars) text.resize(kRigProfileMaxChars);
  return text;
}

std::string format_rig_details(const HardwareProbe& probe) {
  // This note explains the "@" number of the profile line, which is easily taken for a refresh
  // rate. A flag of 0 gives the "?" form, matching what that line prints when the scaling is
  // absent.
  const std::string dpi_note = probe.dpi_flag != 0
                                   ? fmt::format("[RIG] '@{}' = DPI olcegi %{}", probe.dpi_value, probe.dpi_value)
                                   : std::string("[RIG] '@?' = DPI olcegi (okunamadi)");
  return fmt::format(
      "[RIG2] cekirdek={} mantiksal/{} fiziksel ram_os={}GB ram_kurulu={}GB monitor_hz={} ({}) guc={} pil={} | not: "
      "{}, yenileme hizi DEGIL (yenileme hizi = monitor_hz); ram_os = isletim sisteminin gordugu, ram_kurulu = "
      "takili modul toplami - yalniz yerel log, telemetriye gitmez",
      number_or_unknown(probe.has_logical_processors, probe.logical_processors),
      number_or_unknown(probe.has_cores, probe.cores), number_or_unknown(probe.has_ram, probe.ram_gib),
      number_or_unknown(probe.has_installed_ram, probe.installed_ram_gib),
      number_or_unknown(probe.has_refresh, probe.refresh_hz), refresh_source_text(probe.refresh_source),
      power_text(probe.ac_line), battery_text(probe.battery, probe.battery_percent), dpi_note);
}

}  // namespace orvek::capture
