/*
 * Gathers a description of the machine and logs it when a new watch delivers its first frame. The
 * frame's generation number decides whether a profile is due; collecting then joins registry
 * values, display probes and the optional callbacks into one record. That record becomes the first
 * log line, and a second hardware probe supplies the next. Values that can't be read stay absent
 * and don't stop the rest.
 */
#include "capture/rig_profile.h"

#include <charconv>
#include <variant>

#include "capture/optional_source.h"
#include "core/log.h"
#include "services/env_reader.h"

namespace orvek::capture {

namespace {

/// The system keeps these texts in a 128-byte buffer with its terminator.
constexpr std::size_t kMaxVersionTextUnits = 63;

// Counts from the lead bytes alone: continuation bytes (10xxxxxx) are skipped, and a lead byte
// from 0xF0 up stands for a surrogate pair. "é" is two bytes and one unit; an emoji of four bytes
// is two units. The text is taken to be UTF-8.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::optional<platform::RegistryData> read_value(platform::Registry& registry, const char* name) {
  auto value = registry.value(platform::RegistryHive::local_machine, kWindowsVersionKey, name);
  // There are two layers to check: the outer one is empty when the read fails, the inner one when
  // it yields no value. Callers see both as absent.
  if (!value || !*value) return std::nullopt;
  return std::move(**value);
}

std::optional<std::string> read_text(platform::Registry& registry, const char* name) {
  auto data = read_value(registry, name);
  if (!data) return std::nullopt;
  auto* text = std::get_if<std::string>(&*data);
  if (text == nullptr || utf16_units(*text) > kMaxVersionTextUnits) return std::nullopt;
  return std::move(*text);
}


}  // namespace

WindowsVersion read_windows_version(platform::Registry& registry) {
  WindowsVersion version;
  // Each value is read on its own, so a missing or wrongly typed one leaves the other two intact.
  if (const auto ubr = read_value(registry, "UBR")) {
    if (const auto* number = std::get_if<std::uint32_t>(&*ubr)) version.ubr = *number;
  }
  version.current_build = read_text(registry, "CurrentBuild");
  version.display_version = read_text(registry, "DisplayVersion");
  return version;
}

std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  if (!services::is_valid_utf8(text)) return std::nullopt;
  text = services::trim_white_space(text);
  // std::from_chars takes no leading "+", so one is removed by hand: "+22631" gives 22631, while
  // "++22631" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec catches 4294967296, which doesn't fit, and the end pointer catches
  // "22631a", where parsing stops early without an error.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view gpu_vendor_class(std::uint32_t vendor_id) noexcept {
  switch (vendor_id) {
    case 0x10DE:
      return "nv";
    case 0x1002:
    case 0x1022:
      return "amd";
    case 0x8086:
      return "intel";
    case 0x1414:
      return "ms";
    default:
      return "oth";
  }
}

RigProfiler::RigProfiler(platform::Registry& registry, platform::DisplaySensors& displays,
                         platform::SystemSensors& sensors, RigSources sources)
    : registry_(registry), displays_(displays), sensors_(sensors), sources_(std::move(sources)) {}

void RigProfiler::note_captured_frame(std::uint64_t generation, std::uint32_t width, std::uint32_t height) {
  std::uint64_t previous = last_generation_.load();
  // Raises the stored generation to this one unless it is already as high. A failed exchange
  // reloads previous, so after the loop it is below generation only for the caller that did the
  // raising. With 3 stored, the first frame of watch 4 leaves previous at 3 and builds; the next
  // frame reads 4 and doesn't. Generation 0 never builds, as the counter starts there.
  while (previous < generation && !last_generation_.compare_exchange_weak(previous, generation)) {
  }
  if (previous < generation) build_rig_profile(width, height);
}

RigProfile RigProfiler::collect(std::uint32_t width, std::uint32_t height) {
  RigProfile profile;
  if (const auto build = read_windows_version(registry_).current_build) profile.build = parse_build_number(*build);
  const DisplayProbe display =
      probe_display_and_gpu(displays_, sensors_, ask_or(sources_.game_window, platform::WindowId{0}));
  profile.has_dpi = display.has_dpi_scale;
  profile.dpi_percent = display.dpi_scale_percent;
  profile.has_monitors = display.has_monitor_count;
  profile.monitors = display.monitor_count;
  if (display.has_gpu) profile.gpu_vendor = std::string(gpu_vendor_class(display.gpu_vendor_id));
  profile.hardware_adapters = display.hardware_adapter_count;
  profile.frame_width = width;
  profile.frame_height = height;
  profile.wgc_supported = ask_or(sources_.wgc_supported, false) ? 1 : 0;
  profile.border_state = ask_or(sources_.border_state, std::uint8_t{0});
  profile.border_last_resort = ask_or(sources_.border_last_resort, false) ? 1 : 0;
  profile.ui_language = ask_or(sources_.ui_language_is_english, false) ? "en" : "tr";
  profile.ocr_language = ask_or(sources_.ocr_language_class, std::string("no"));
  profile.display_mode = ask_or(sources_.display_mode, std::optional<std::uint8_t>{});
  return profile;
}

void RigProfiler::build_rig_profile(std::uint32_t width, std::uint32_t height) {
  const RigProfile profile = collect(width, height);
  log::info("rig", "{} (telemetri KAPALI — KVKK onayi bekleniyor; yalniz yerel log)", format_rig_profile(profile));
  // Skips the hardware probe when its line would not be logged.
  if (!log::enabled(log::Level::info)) return;
  // The scaling already collected is passed on, so the probe need not find it again.
  const HardwareProbe hardware =
      probe_hardware(displays_, sensors_, ask_or(sources_.game_window, platform::WindowId{0}),
                     profile.has_dpi ? 1 : 0, static_cast<std::int32_t>(profile.dpi_percent));
  log::write(log::Level::info, "", format_rig_details(hardware));
}

}  // namespace orvek::capture
