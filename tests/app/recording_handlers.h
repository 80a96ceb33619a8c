#pragma once
// Command handlers that record each call with its typed arguments (as one
// JSON array, so a test compares them in one go) and the thread it ran on.
// Every handler replies its own name unless the test sets another reply; a
// hook runs inside each handler, so a test can block one or make it throw.
// RecordingDispatcherTest puts them behind a dispatcher.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/command_handlers.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "core/json.h"
#include "core/thread.h"
#include "neighbour_fakes.h"

namespace orvek::app::testing {

class RecordingHandlers final : public CommandHandlers {
 public:
  struct Call {
    std::string command;
    core::Json args;     // the typed arguments in order; "app" for the expected handle
    std::string thread;  // full name of the thread the handler ran on ("" for the test's)
  };

  explicit RecordingHandlers(AppHandle& expected_app) : expected_app_(expected_app) {}

  /// Runs inside every handler before it replies (may block or throw).
  std::function<void(std::string_view command)> on_call;
  /// The reply of every handler; by default the command's name.
  std::function<CommandReply(std::string_view command)> reply;

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  CommandReply open_url(std::string url) override { return record("open_url", {url}); }
  CommandReply clear_auth() override { return record("clear_auth", {}); }
  CommandReply set_ui_lang(std::string lang, std::optional<std::string> source) override {
    return record("set_ui_lang", {lang, opt(source)});
  }
  CommandReply watch_status(std::optional<std::string> nav) override { return record("watch_status", {opt(nav)}); }
  CommandReply stop_watching(AppHandle& app, std::optional<std::string> reason) override {
    return record("stop_watching", {handle(app), opt(reason)});
  }
  CommandReply end_match_now(AppHandle& app) override { return record("end_match_now", {handle(app)}); }
  CommandReply widget_status() override { return record("widget_status", {}); }
  CommandReply overlay_ready(AppHandle& app) override { return record("overlay_ready", {handle(app)}); }
  CommandReply start_watching(AppHandle& app, std::string auth_token, std::optional<bool> force) override {
    return record("start_watching", {handle(app), auth_token, opt(force)});
  }
  CommandReply report_ui_state(std::optional<std::string> screen, std::optional<bool> page_visible) override {
    return record("report_ui_state", {opt(screen), opt(page_visible)});
  }
  CommandReply open_log_folder() override { return record("open_log_folder", {}); }
  CommandReply report_ui_error(std::string code) override { return record("report_ui_error", {code}); }
  CommandReply reinstall_widget() override { return record("reinstall_widget", {}); }
  CommandReply set_feedback_lang(std::string lang, std::optional<std::string> source) override {
    return record("set_feedback_lang", {lang, opt(source)});
  }
  CommandReply update_auth_token(std::string token) override { return record("update_auth_token", {token}); }
  CommandReply check_widget_upgrade() override { return record("check_widget_upgrade", {}); }
  CommandReply update_match_context(MatchContextArgs c) override {
    return record("update_match_context", {c.map, c.agent, c.rank, opt(c.mode), opt(c.side), c.enemy_comp});
  }
  CommandReply valorant_display_mode() override { return record("valorant_display_mode", {}); }
  CommandReply force_reinstall_widget(bool consent) override { return record("force_reinstall_widget", {consent}); }
  CommandReply update_pattern_context(std::string context) override {
    return record("update_pattern_context", {context});
  }
  CommandReply telemetry_update_aborted() override { return record("telemetry_update_aborted", {}); }
  CommandReply fix_valorant_display_mode() override { return record("fix_valorant_display_mode", {}); }
  CommandReply get_valorant_client_locale() override { return record("get_valorant_client_locale", {}); }
  CommandReply telemetry_mark_update_started() override { return record("telemetry_mark_update_started", {}); }

 private:
  template <typename T>
  static core::Json opt(const std::optional<T>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
  }
  [[nodiscard]] core::Json handle(AppHandle& app) const { return &app == &expected_app_ ? "app" : "other handle"; }

  CommandReply record(std::string_view command, std::vector<core::Json> args) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{std::string(command), core::Json(std::move(args)), core::current_thread_name()});
    }
    if (on_call) on_call(command);
    if (reply) return reply(command);
    return core::Json(std::string(command));
  }

  AppHandle& expected_app_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

/// A dispatcher over recording handlers, with a task runner of its own
/// (declared after the handlers, so its threads end before they go).
class RecordingDispatcherTest : public ::testing::Test {
 protected:
  CallLog log_;
  RecordingAppHandle app_{log_};
  RecordingHandlers handlers_{app_};
  TaskRunner tasks_;
  CommandDispatcher dispatcher_{handlers_, app_, tasks_};
};

}  // namespace orvek::app::testing
