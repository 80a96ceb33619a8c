/*
 * Builds the built-in configuration on first use and answers two lookups on it: a window by its
 * label, and the label of the window that shows a page path.
 */
#include "shell/shell_config.h"

#include "core/version.h"

namespace orvek::shell {

namespace {

// Drops the query and fragment, then maps the bare root to the index page: "/?tab=2" becomes "/"
// and then "/index.html". Other paths must match character for character. The result may view into
// the argument, so it must not outlive it.
std::string_view page_key(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

ShellConfig make_builtin() {
  ShellConfig config;
  config.product_name = "Orvek";
  config.version = std::string(core::kConfiguredVersion);
  config.identifier = "app.orvek.desktop";

  WindowConfig main;
  main.label = std::string(kMainWindow);
  main.title = "Orvek — AI Valorant Coach";
  main.page = "/";
  main.size = {1280, 680};
  main.min_size = WindowSize{960, 520};
  main.placement.centred = true;
  // Pushed first because window_for_page falls back to the front of the list.
  config.windows.push_back(main);

  // The overlay sits above the game: it must never steal the focus from it
  // or show up as a task of its own, and it appears only when there is a card.
  WindowConfig overlay;
  overlay.label = std::string(kOverlayWindow);
  overlay.title = "ORVEK Overlay";
  overlay.page = "/overlay.html";
  overlay.size = {480, 760};
  overlay.placement.y = 40;
  overlay.resizable = false;
  overlay.decorated = false;
  overlay.always_on_top = true;
  overlay.transparent = true;
  overlay.skip_taskbar = true;
  overlay.visible = false;
  overlay.focused_at_start = false;
  overlay.focusable = false;
  config.windows.push_back(overlay);
  return config;
}

}  // namespace

// The pointer aims into `windows`, so it is good only until that vector changes.
const WindowConfig* ShellConfig::find_window(std::string_view label) const {
  for (const WindowConfig& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

std::string ShellConfig::window_for_page(std::string_view path) const {
  const std::string_view key = page_key(path);
  for (const WindowConfig& window : windows) {
    if (page_key(window.page) == key) return window.label;
  }
  return windows.empty() ? std::string() : windows.front().label;
}

const ShellConfig& builtin_shell_config() {
  // A function-local static is initialised once, even when several threads call first.
  static const ShellConfig config = make_builtin();
  return config;
}

}  // namespace orvek::shell
