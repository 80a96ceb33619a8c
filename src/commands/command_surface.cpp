/*
 * Carries the page's commands to the parts handed in at construction and gives back their answers
 * as command replies. Start, stop and end-match yield typed results, which become JSON or a
 * failure here; the context, utility and app core calls are returned as they come. The two
 * language setters share one helper that writes a flag in the application state. The widget
 * commands pick their target on each call, depending on whether a widget has been attached.
 */
#include "commands/command_surface.h"

#include <utility>

#include "app/app_state.h"
#include "capture/lang_origin.h"
#include "commands/watch_status.h"

namespace orvek::commands {

namespace {

// Turns a typed result into a reply: an error goes through fail(), a value is moved out into JSON.
// Taking the result by value makes that move act on this function's own object.
template <typename T>
app::CommandReply text_reply(Result<T> result) {
  if (!result) return fail(result.error());
  return core::Json(std::move(*result));
}

/// English exactly for "en"; "EN", "en-US" and "" mean Turkish.
bool is_english(std::string_view lang) noexcept { return lang == "en"; }

// Stores the choice as a flag, then gives the recorder the same boolean, so the flag and the
// recorded value agree. No text is refused: "fr" stores false, just as "tr" does, and the command
// still succeeds.
void push_language(std::atomic<bool>& flag, capture::LangOriginRecorder& origin, capture::LangSetting setting,
                   std::string_view lang, const std::optional<std::string>& source) {
  const bool english = is_english(lang);
  flag.store(english);
  // The optional string becomes an optional view into `source`, with an absent source kept apart
  // from an empty one. The view is good only while the caller's string lives.
  origin.log_lang_origin(setting, english,
                         source ? std::optional<std::string_view>(*source) : std::optional<std::string_view>());
}

}  // namespace

// ---- watch ----

app::CommandReply CommandSurface::start_watching(app::AppHandle& app, std::string auth_token,
                                                 std::optional<bool> force) {
  // An absent `force` counts as false, so the page has to ask for a forced start explicitly.
  return text_reply(parts_.watch.start_watching(app, std::move(auth_token), force.value_or(false)));
}

app::CommandReply CommandSurface::stop_watching(app::AppHandle& app, std::optional<std::string> reason) {
  return text_reply(parts_.watch.stop_watching(app, std::move(reason)));
}

app::CommandReply CommandSurface::end_match_now(app::AppHandle& app) {
  auto outcome = parts_.watch.end_match_now(app);
  // The outcome may be read only after this check; an error leaves before the dereference below.
  if (!outcome) return fail(outcome.error());
  return end_match_outcome_json(*outcome);
}

app::CommandReply CommandSurface::watch_status(std::optional<std::string> nav) {
  // The `commands::` qualifier is needed: inside this member the bare name finds the member itself
  // and hides the free function.
  return commands::watch_status(parts_.session, parts_.watch, nav);
}

// ---- context and language ----

app::CommandReply CommandSurface::set_ui_lang(std::string lang, std::optional<std::string> source) {
  push_language(app::app_state().ui_english, parts_.lang_origin, capture::LangSetting::ui, lang, source);
  // The reply is JSON null: success with no value to show.
  return core::Json(nullptr);
}

app::CommandReply CommandSurface::set_feedback_lang(std::string lang, std::optional<std::string> source) {
  push_language(app::app_state().feedback_english, parts_.lang_origin, capture::LangSetting::feedback, lang, source);
  return core::Json(nullptr);
}

app::CommandReply CommandSurface::update_match_context(app::MatchContextArgs context) {
  return parts_.contexts.update_match_context(context);
}

app::CommandReply CommandSurface::update_pattern_context(std::string context) {
  return parts_.contexts.update_pattern_context(std::move(context));
}

// ---- utility and reporting ----

app::CommandReply CommandSurface::open_url(std::string url) { return parts_.utility.open_url(url); }
app::CommandReply CommandSurface::open_log_folder() { return parts_.utility.open_log_folder(); }
app::CommandReply CommandSurface::report_ui_state(std::optional<std::string> screen, std::optional<bool> page_visible) {
  return parts_.utility.report_ui_state(screen, page_visible);
}
app::CommandReply CommandSurface::report_ui_error(std::string code) { return parts_.utility.report_ui_error(code); }
app::CommandReply CommandSurface::telemetry_update_aborted() { return parts_.utility.telemetry_update_aborted(); }
app::CommandReply CommandSurface::telemetry_mark_update_started() {
  return parts_.utility.telemetry_mark_update_started();
}

// ---- the app core's and the in-game display's ----

app::CommandReply CommandSurface::clear_auth() { return parts_.app_core.clear_auth(); }
app::CommandReply CommandSurface::update_auth_token(std::string token) {
  return parts_.app_core.update_auth_token(std::move(token));
}
app::CommandReply CommandSurface::valorant_display_mode() { return parts_.app_core.valorant_display_mode(); }
app::CommandReply CommandSurface::fix_valorant_display_mode() { return parts_.app_core.fix_valorant_display_mode(); }
app::CommandReply CommandSurface::get_valorant_client_locale() { return parts_.app_core.get_valorant_client_locale(); }
app::CommandReply CommandSurface::widget_status() {
  // The pointer is null until attach_widget() and is read without a lock, so attaching must not
  // run at the same time as a widget command on another thread.
  if (widget_ == nullptr) return parts_.app_core.widget_status();
  return widget_->widget_status();
}
// Unlike widget_status(), whose answer is returned directly, this command and the two below wrap
// the widget's answer in JSON.
app::CommandReply CommandSurface::reinstall_widget() {
  if (widget_ == nullptr) return parts_.app_core.reinstall_widget();
  return core::Json(widget_->reinstall_widget());
}
app::CommandReply CommandSurface::check_widget_upgrade() {
  if (widget_ == nullptr) return parts_.app_core.check_widget_upgrade();
  return core::Json(widget_->check_widget_upgrade());
}
app::CommandReply CommandSurface::force_reinstall_widget(bool consent) {
  // `consent` is handed on unchanged to whichever side answers; it is not judged here.
  if (widget_ == nullptr) return parts_.app_core.force_reinstall_widget(consent);
  return core::Json(widget_->run_force_widget_install(consent));
}
app::CommandReply CommandSurface::overlay_ready(app::AppHandle& app) { return parts_.app_core.overlay_ready(app); }

}  // namespace orvek::commands
