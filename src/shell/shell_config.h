#pragma once
// The shell's built-in configuration: the product's identity and the two
// windows every run creates. Nothing here is read from disk; the program
// carries it, so a damaged install cannot change what the windows are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_windows.h"

namespace orvek::shell {

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

/// How a window is placed when it is created: centred on the screen, or at
/// the given coordinates (an unset coordinate is left to the platform).
struct WindowPlacement {
  bool centred = false;
  std::optional<int> x;
  std::optional<int> y;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

struct WindowConfig : platform::WindowTraits {
  std::string label;
  std::string title;
  /// Path of the page on the shell's own origin ("/" is the main page).
  std::string page;
  WindowSize size;
  std::optional<WindowSize> min_size;
  WindowPlacement placement;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;

  /// The window with this label, or nullptr.
  [[nodiscard]] const WindowConfig* find_window(std::string_view label) const;

  /// The label of the window that shows the page at `path` ("/" and
  /// "/index.html" are the same page). Pages no window shows belong to the
  /// main window, the one listed first.
  [[nodiscard]] std::string window_for_page(std::string_view path) const;
};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";

/// The configuration compiled into the program.
[[nodiscard]] const ShellConfig& builtin_shell_config();

}  // namespace orvek::shell
