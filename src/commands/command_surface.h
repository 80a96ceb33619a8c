#pragma once
// The back end behind the page's 24 commands, as the dispatcher calls them.
// The watch, context, language and utility commands are answered here; the
// login, display-mode and client-locale commands, and the commands of the
// in-game display, by the app core's handlers, which keep refusing those
// whose subsystem is not part of the program yet.

#include <optional>
#include <string>

#include "app/app_commands.h"
#include "app/command_handlers.h"
#include "app/neighbours.h"
#include "commands/context_stores.h"
#include "commands/utility_commands.h"
#include "commands/watch_control.h"
#include "display/widget_commands.h"

namespace orvek::capture {
class LangOriginRecorder;
}

namespace orvek::commands {

struct CommandSurfaceParts {
  app::AppCommands& app_core;
  const app::WatchSession& session;
  WatchControl& watch;
  ContextStores& contexts;
  capture::LangOriginRecorder& lang_origin;
  UtilityCommands& utility;
};

class CommandSurface final : public app::CommandHandlers {
 public:
  /// Every part must outlive this object.
  explicit CommandSurface(CommandSurfaceParts parts) : parts_(parts) {}
  /// The widget's commands; until attached, the app core refuses them.
  void attach_widget(display::WidgetCommands& widget) { widget_ = &widget; }

  app::CommandReply open_url(std::string url) override;
  app::CommandReply clear_auth() override;
  app::CommandReply set_ui_lang(std::string lang, std::optional<std::string> source) override;
  app::CommandReply watch_status(std::optional<std::string> nav) override;
  app::CommandReply stop_watching(app::AppHandle& app, std::optional<std::string> reason) override;
  app::CommandReply end_match_now(app::AppHandle& app) override;
  app::CommandReply widget_status() override;
  app::CommandReply overlay_ready(app::AppHandle& app) override;
  app::CommandReply start_watching(app::AppHandle& app, std::string auth_token, std::optional<bool> force) override;
  app::CommandReply report_ui_state(std::optional<std::string> screen, std::optional<bool> page_visible) override;
  app::CommandReply open_log_folder() override;
  app::CommandReply report_ui_error(std::string code) override;
  app::CommandReply reinstall_widget() override;
  app::CommandReply set_feedback_lang(std::string lang, std::optional<std::string> source) override;
  app::CommandReply update_auth_token(std::string token) override;
  app::CommandReply check_widget_upgrade() override;
  app::CommandReply update_match_context(app::MatchContextArgs context) override;
  app::CommandReply valorant_display_mode() override;
  app::CommandReply force_reinstall_widget(bool consent) override;
  app::CommandReply update_pattern_context(std::string context) override;
  app::CommandReply telemetry_update_aborted() override;
  app::CommandReply fix_valorant_display_mode() override;
  app::CommandReply get_valorant_client_locale() override;
  app::CommandReply telemetry_mark_update_started() override;

 private:
  CommandSurfaceParts parts_;
  display::WidgetCommands* widget_ = nullptr;
};

}  // namespace orvek::commands
