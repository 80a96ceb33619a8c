/*
 * Names the saved window mode, words the log line written when the game regains focus, and looks
 * up the compatibility flag that turns full-screen optimisations off. Saved values pass through
 * display_mode_of, so an unexpected number reads as unknown in the texts.
 */
#include "capture/display_mode.h"

#include <fmt/format.h>

#include "capture/probe_text.h"

namespace orvek::capture {

namespace {

constexpr std::string_view kFocusLabel =
    "odak dönüşü — KAYITLI ayar (aktif hesap ini; oyun içinde değişen ayar diske yazılana dek eskiyi gösterebilir, "
    "canlı mod DEĞİL)";

constexpr std::string_view kCompatLayersKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr std::string_view kShippingExe = "valorant-win64-shipping.exe";
constexpr std::string_view kNoOptimisationsFlag = "DISABLEDXMAXIMIZEDWINDOWEDMODE";

// Changes only a to z, so the bytes of non-ASCII characters stay intact and the locale plays no
// part.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<DisplayMode> display_mode_of(std::optional<std::uint8_t> value) {
  // The range is checked before the cast, which would otherwise produce a DisplayMode with no
  // name.
  if (!value || *value > 2) return std::nullopt;
  return static_cast<DisplayMode>(*value);
}

std::string_view display_mode_text(std::optional<std::uint8_t> value) {
  const auto mode = display_mode_of(value);
  if (!mode) return "unknown";
  switch (*mode) {
    case DisplayMode::exclusive:
      return "exclusive";
    case DisplayMode::windowed_fullscreen:
      return "windowed_fullscreen";
    case DisplayMode::windowed:
      return "windowed";
  }
  return "unknown";
}

std::string describe_focus_return_display(PreviousDisplayReading previous, std::optional<std::uint8_t> current,
                                          std::string_view current_text, std::string_view shell_state_text) {
  const std::string shell =
      fmt::format(" | canlı gözlem: Windows kabuk durumu (odak dönüşü anı) = {}", shell_state_text);
  const auto unchanged = [&] { return fmt::format("{}: {} (değişmedi){}", kFocusLabel, current_text, shell); };
  const auto changed = [&](std::string_view before) {
    return fmt::format("{}: {} — DEĞİŞTİ (önceki: {}){}", kFocusLabel, current_text, before, shell);
  };
  switch (previous.kind) {
    case PreviousDisplayReading::Kind::none_this_session:
      return fmt::format("{}: {} (bu oturumda önceki okuma yok){}", kFocusLabel, current_text, shell);
    case PreviousDisplayReading::Kind::known:
      // A known value followed by an unreadable one also counts as a change: 0 then nothing
      // reports a change from "exclusive". Two unknown readings in a row count as unchanged.
      if (current && *current == previous.value) return unchanged();
      return changed(display_mode_text(previous.value));
    case PreviousDisplayReading::Kind::unknown:
      if (current) return changed("unknown");
      return unchanged();
  }
  return unchanged();
}

bool check_fullscreen_optimizations_flag(platform::Registry& registry) {
  auto values = registry.values(platform::RegistryHive::current_user, kCompatLayersKey);
  if (!values) return false;
  for (const platform::RegistryValue& value : *values) {
    const std::string name = lower_ascii(value.name);
    // Value names in this key are full paths to programs, so only the ending is compared, in lower
    // case because Windows paths ignore case.
    if (!name.ends_with(kShippingExe)) continue;
    const auto* text = std::get_if<std::string>(&value.data);
    // The data can hold several flags in one string, hence the substring search. Values that are
    // not text are skipped, and one matching entry is enough.
    if (text != nullptr && upper_ascii(*text).find(kNoOptimisationsFlag) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvek::capture
