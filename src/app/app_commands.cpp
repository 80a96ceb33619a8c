#include "app/app_commands.h"

#include "app/auth_session.h"
#include "capture/display_fix.h"

namespace orvek::app {

namespace {

CommandReply unavailable(std::string_view command) { return fail("not_available", not_available_text(command)); }

}  // namespace

std::string not_available_text(std::string_view command) { return std::string(command) + " is not available yet"; }

CommandReply AppCommands::update_auth_token(std::string token) {
  auto updated = auth_session().update_auth_token(token);
  if (!updated) return fail(updated.error());
  return core::Json(std::move(*updated));
}

CommandReply AppCommands::clear_auth() { return core::Json(app::clear_auth(auth_session(), neighbours_)); }

CommandReply AppCommands::valorant_display_mode() { return core::Json(game_.valorant_display_mode()); }

CommandReply AppCommands::fix_valorant_display_mode() {
  auto fixed = capture::fix_valorant_display_mode(game_, is_game_running_);
  // The page tells the two refusals apart by their code text alone.
  if (!fixed) return fail(fixed.error().code, fixed.error().code);
  // The reply is sent as an object; its key order is not part of it.
  return core::parse_json(core::dump_json(capture::to_json(*fixed)));
}

// The page's paint ping never fails: whether a show was waiting is the display's business.
CommandReply AppCommands::overlay_ready(AppHandle&) {
  neighbours_.display.overlay_ready();
  return core::Json(nullptr);
}

CommandReply AppCommands::get_valorant_client_locale() {
  auto locale = game_.get_valorant_client_locale();
  if (!locale) return core::Json(nullptr);
  return core::Json(std::move(*locale));
}

// The watch session, the in-game display and the command surface own the
// commands below; until they are part of the program, the page gets a plain
// refusal rather than a reply that pretends the work was done.

CommandReply AppCommands::open_url(std::string) { return unavailable("open_url"); }
CommandReply AppCommands::set_ui_lang(std::string, std::optional<std::string>) { return unavailable("set_ui_lang"); }
CommandReply AppCommands::watch_status(std::optional<std::string>) { return unavailable("watch_status"); }
CommandReply AppCommands::stop_watching(AppHandle&, std::optional<std::string>) {
  return unavailable("stop_watching");
}
CommandReply AppCommands::end_match_now(AppHandle&) { return unavailable("end_match_now"); }
CommandReply AppCommands::widget_status() { return unavailable("widget_status"); }
CommandReply AppCommands::start_watching(AppHandle&, std::string, std::optional<bool>) {
  return unavailable("start_watching");
}
CommandReply AppCommands::report_ui_state(std::optional<std::string>, std::optional<bool>) {
  return unavailable("report_ui_state");
}
CommandReply AppCommands::open_log_folder() { return unavailable("open_log_folder"); }
CommandReply AppCommands::report_ui_error(std::string) { return unavailable("report_ui_error"); }
CommandReply AppCommands::reinstall_widget() { return unavailable("reinstall_widget"); }
CommandReply AppCommands::set_feedback_lang(std::string, std::optional<std::string>) {
  return unavailable("set_feedback_lang");
}
CommandReply AppCommands::check_widget_upgrade() { return unavailable("check_widget_upgrade"); }
CommandReply AppCommands::update_match_context(MatchContextArgs) { return unavailable("update_match_context"); }
CommandReply AppCommands::force_reinstall_widget(bool) { return unavailable("force_reinstall_widget"); }
CommandReply AppCommands::update_pattern_context(std::string) { return unavailable("update_pattern_context"); }
CommandReply AppCommands::telemetry_update_aborted() { return unavailable("telemetry_update_aborted"); }
CommandReply AppCommands::telemetry_mark_update_started() { return unavailable("telemetry_mark_update_started"); }

}  // namespace orvek::app
