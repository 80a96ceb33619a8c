#pragma once
// Makes Game Bar show the widget by itself: pinned, a favourite, placed at the
// top right in every layout that already has an entry for it, and with Game
// Bar's own click-through setting on. Game Bar's files are edited only while
// Game Bar is closed, and a widget the player unpinned is left alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "display/widget_ports.h"
#include "platform/app_hive.h"
#include "platform/file_access.h"

namespace orvek::display {

inline constexpr std::string_view kWidgetSettingsId = "widget_OrvekWidget_8wq3kz6hn0tdp_App_Widget1";
inline constexpr std::string_view kWidgetLayoutId = "OrvekWidget_8wq3kz6hn0tdp_App_Widget1";
/// The type under which app-data settings store a boolean.
inline constexpr std::uint32_t kAppDataBoolType = 0x5F5E10B;

struct WidgetRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  friend bool operator==(const WidgetRect&, const WidgetRect&) = default;
};

/// "1920x1080" -> 1460,20,440,700; nothing for a key that is no resolution.
[[nodiscard]] std::optional<WidgetRect> widget_rect_for_resolution(std::string_view key);
/// The member when it is an integer that fits 64 signed bits.
[[nodiscard]] std::optional<std::int64_t> read_json_integer(const core::OrderedJson& object, std::string_view name);

/// 1 on, 0 written but not read back on, 2 not reachable.
enum class ClickThroughResult : std::uint8_t { Off = 0, On = 1, Unreachable = 2 };

/// The 9 bytes of an "on" value written at `wall_ms` (Unix milliseconds).
[[nodiscard]] std::vector<std::uint8_t> click_through_on_value(std::int64_t wall_ms);

/// What the edit did to profileDataSettings.txt's text; nothing when it must not
/// be rewritten (unreadable, no settings object, a number that would change).
struct PinEdit {
  bool changed = false;
  std::string text;
};
[[nodiscard]] std::optional<PinEdit> edit_pin_settings(std::string_view text);

class WidgetPinStep {
 public:
  /// Everything must outlive this object.
  WidgetPinStep(const WidgetPorts& ports, platform::FileAccess& files, platform::AppHives& hives)
      : ports_(ports), files_(files), hives_(hives) {}

  void pin_widget_in_settings(const std::filesystem::path& data_dir);
  [[nodiscard]] ClickThroughResult set_click_through_value(const std::filesystem::path& game_bar_folder);

 private:
  /// The edit after Game Bar was closed; true when pinned reads back true
  /// (or was already right).
  enum class PinResult { AlreadyRight, Written, Failed };
  [[nodiscard]] PinResult edit_settings_file(const std::filesystem::path& settings);
  void backup_once(const std::filesystem::path& file, std::string_view backup_extension);

  const WidgetPorts& ports_;
  platform::FileAccess& files_;
  platform::AppHives& hives_;
};

}  // namespace orvek::display
