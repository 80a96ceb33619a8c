#pragma once
// The Game Bar widget as the program runs it: the installer with its pin step
// over the real services, the guide's widget commands, and the starters the
// setup step calls. Built once by run() after the hidden child commands.

#include <functional>

#include "display/in_game_display.h"
#include "display/widget_click_through.h"
#include "display/widget_commands.h"
#include "display/widget_install.h"
#include "display/widget_settings.h"

namespace orvek::capture {
class GameWindowTracker;
class HiddenCommands;
}  // namespace orvek::capture

namespace orvek::program {

struct RunPlatform;

class ProgramWidget {
 public:
  /// Everything passed must outlive this object; its threads end with it.
  ProgramWidget(RunPlatform& platform, capture::HiddenCommands& children, std::function<bool()> is_game_running,
                capture::GameWindowTracker& game);
  ProgramWidget(const ProgramWidget&) = delete;
  ProgramWidget& operator=(const ProgramWidget&) = delete;

  [[nodiscard]] display::WidgetCommands& commands() { return commands_; }
  [[nodiscard]] display::WidgetStarters starters();
  /// One click-through pass over the top-level windows, as the watch loop
  /// runs it when it writes the status slot. Any thread.
  void find_widget_windows() { click_through_.find_widget_windows(); }

 private:
  display::WidgetPorts ports_;
  display::WidgetPinStep pin_;
  display::WidgetClickThrough click_through_;
  display::WidgetInstaller installer_;
  display::WidgetCommands commands_;
};

}  // namespace orvek::program
