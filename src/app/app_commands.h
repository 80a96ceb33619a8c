#pragma once
// The program's command handlers. The login commands go to the process-wide
// login session, the display-mode and client-locale commands to the game's
// files; every other command belongs to a subsystem that is not part of this
// build yet and is refused with "<command> is not available yet".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_handlers.h"
#include "app/neighbours.h"
#include "capture/game_files.h"

namespace orvek::app {

/// "<command> is not available yet".
[[nodiscard]] std::string not_available_text(std::string_view command);

class AppCommands final : public CommandHandlers {
 public:
  /// `is_game_running` is asked by the display-mode fix (first, and again
  /// before each file it replaces). Everything must outlive this object.
  AppCommands(Neighbours& neighbours, const capture::GameFiles& game, std::function<bool()> is_game_running)
      : neighbours_(neighbours), game_(game), is_game_running_(std::move(is_game_running)) {}

  CommandReply open_url(std::string url) override;
  CommandReply clear_auth() override;
  CommandReply set_ui_lang(std::string lang, std::optional<std::string> source) override;
  CommandReply watch_status(std::optional<std::string> nav) override;
  CommandReply stop_watching(AppHandle& app, std::optional<std::string> reason) override;
  CommandReply end_match_now(AppHandle& app) override;
  CommandReply widget_status() override;
  CommandReply overlay_ready(AppHandle& app) override;
  CommandReply start_watching(AppHandle& app, std::string auth_token, std::optional<bool> force) override;
  CommandReply report_ui_state(std::optional<std::string> screen, std::optional<bool> page_visible) override;
  CommandReply open_log_folder() override;
  CommandReply report_ui_error(std::string code) override;
  CommandReply reinstall_widget() override;
  CommandReply set_feedback_lang(std::string lang, std::optional<std::string> source) override;
  CommandReply update_auth_token(std::string token) override;
  CommandReply check_widget_upgrade() override;
  CommandReply update_match_context(MatchContextArgs context) override;
  CommandReply valorant_display_mode() override;
  CommandReply force_reinstall_widget(bool consent) override;
  CommandReply update_pattern_context(std::string context) override;
  CommandReply telemetry_update_aborted() override;
  CommandReply fix_valorant_display_mode() override;
  CommandReply get_valorant_client_locale() override;
  CommandReply telemetry_mark_update_started() override;

 private:
  Neighbours& neighbours_;
  const capture::GameFiles& game_;
  std::function<bool()> is_game_running_;
};

}  // namespace orvek::app
