#pragma once
// The back end behind the page's commands: one method per command, called by
// the dispatcher with the arguments already read and typed. A method's reply
// value is what the page receives; its error's detail is the rejection text
// the page sees, unchanged.
//
// Threads: the inline commands run on the UI thread and hold it while they
// run. start_watching, stop_watching, end_match_now and
// telemetry_mark_update_started run on a task thread of their own, and
// several of them may run at once (also alongside the inline ones).

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvek::app {

class AppHandle;

/// A reply value (null for "nothing"), or an error whose detail is the
/// rejection text.
using CommandReply = Result<core::Json>;

/// The arguments of update_match_context.
struct MatchContextArgs {
  std::string map;
  std::string agent;
  std::string rank;
  std::optional<std::string> mode;
  std::optional<std::string> side;
  std::vector<std::string> enemy_comp;
  friend bool operator==(const MatchContextArgs&, const MatchContextArgs&) = default;
};

class CommandHandlers {
 public:
  CommandHandlers() = default;
  virtual ~CommandHandlers() = default;
  CommandHandlers(const CommandHandlers&) = delete;
  CommandHandlers& operator=(const CommandHandlers&) = delete;

  virtual CommandReply open_url(std::string url) = 0;
  virtual CommandReply clear_auth() = 0;
  virtual CommandReply set_ui_lang(std::string lang, std::optional<std::string> source) = 0;
  virtual CommandReply watch_status(std::optional<std::string> nav) = 0;
  /// Task.
  virtual CommandReply stop_watching(AppHandle& app, std::optional<std::string> reason) = 0;
  /// Task.
  virtual CommandReply end_match_now(AppHandle& app) = 0;
  virtual CommandReply widget_status() = 0;
  virtual CommandReply overlay_ready(AppHandle& app) = 0;
  /// Task.
  virtual CommandReply start_watching(AppHandle& app, std::string auth_token, std::optional<bool> force) = 0;
  virtual CommandReply report_ui_state(std::optional<std::string> screen, std::optional<bool> page_visible) = 0;
  virtual CommandReply open_log_folder() = 0;
  virtual CommandReply report_ui_error(std::string code) = 0;
  virtual CommandReply reinstall_widget() = 0;
  virtual CommandReply set_feedback_lang(std::string lang, std::optional<std::string> source) = 0;
  virtual CommandReply update_auth_token(std::string token) = 0;
  virtual CommandReply check_widget_upgrade() = 0;
  virtual CommandReply update_match_context(MatchContextArgs context) = 0;
  virtual CommandReply valorant_display_mode() = 0;
  virtual CommandReply force_reinstall_widget(bool consent) = 0;
  virtual CommandReply update_pattern_context(std::string context) = 0;
  virtual CommandReply telemetry_update_aborted() = 0;
  virtual CommandReply fix_valorant_display_mode() = 0;
  virtual CommandReply get_valorant_client_locale() = 0;
  /// Task.
  virtual CommandReply telemetry_mark_update_started() = 0;
};

}  // namespace orvek::app
