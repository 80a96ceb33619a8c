#pragma once
// The page's remaining commands: opening the maker's pages and the log
// folder, where the player is in the page, the page's own failures, and the
// two telemetry marks around an in-app update.
//
// All run on the UI thread except telemetry_mark_update_started, which runs
// on a task thread and waits there for its flush thread.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_handlers.h"
#include "commands/url_policy.h"
#include "core/guarded.h"

namespace orvek::platform {
class Opener;
class RawFiles;
}  // namespace orvek::platform
namespace orvek::capture {
class WindowSensor;
}
namespace orvek::app {
class SessionMarkers;
}
namespace orvek::services {
class TelemetryFlusher;
}

namespace orvek::commands {

inline constexpr std::array<std::string_view, 5> kAllowedUiErrorCodes = {
    "render", "window_error", "unhandled_rejection", "updater_check_error", "updater_install_error"};
inline constexpr std::size_t kMaxUiErrorCodeBytes = 40;
/// How much of a refused address its warning line shows.
inline constexpr std::size_t kRefusedUrlLogBytes = 120;

/// 1 to 40 bytes of digits, a-z and "_", and one of the five allowed codes.
[[nodiscard]] bool is_valid_ui_error_code(std::string_view code) noexcept;

/// The refused address as its warning line shows it: without its query or
/// fragment (where sign-in links carry their tokens), cut to 120 bytes on a
/// character boundary.
[[nodiscard]] std::string_view refused_url_log_text(std::string_view url) noexcept;

/// The UI error codes already counted in this process.
class ReportedUiErrors {
 public:
  /// True the first time `code` is seen (it is then remembered).
  bool first_report(std::string_view code);
  void reset_for_test() { codes_.reset_for_test(); }

 private:
  core::Guarded<std::vector<std::string>> codes_;
};
[[nodiscard]] ReportedUiErrors& reported_ui_errors();

/// The update-start flags: announced by the first telemetry_mark_update_started,
/// and whether that removed the session marker (until telemetry_update_aborted).
struct UpdateMarks {
  std::atomic<bool> announced{false};
  std::atomic<bool> marker_removed{false};
  void reset_for_test() {
    announced = false;
    marker_removed = false;
  }
};
[[nodiscard]] UpdateMarks& update_marks();

struct UtilityContext {
  platform::Opener& opener;
  capture::WindowSensor& presence;
  app::SessionMarkers& markers;
  platform::RawFiles& raw_files;
  services::TelemetryFlusher& flusher;
  /// resolve_data_dir in the program.
  std::function<std::filesystem::path()> data_dir;
  /// A copy of the login token; "" when signed out or its lock is damaged.
  std::function<std::string()> access_token;
  std::function<OpenUrlDomains()> domains = open_url_domains;
  /// The support address the pages' mail link may open; "" for none.
  std::function<std::string()> support_address = support_mail_address;
  std::string app_version;
};

class UtilityCommands {
 public:
  /// Everything in `context` must outlive this object.
  explicit UtilityCommands(UtilityContext context) : context_(std::move(context)) {}

  app::CommandReply open_url(std::string_view url);
  /// A link a page followed out of the shell's pages: a new e-mail to the
  /// support address goes to the desktop's opener (its mail program);
  /// anything else is judged, and logged when refused, as open_url does.
  app::CommandReply open_link(std::string_view url);
  app::CommandReply open_log_folder();
  app::CommandReply report_ui_state(const std::optional<std::string>& screen, std::optional<bool> page_visible);
  app::CommandReply report_ui_error(std::string_view code);
  app::CommandReply telemetry_update_aborted();
  /// Task thread.
  app::CommandReply telemetry_mark_update_started();

 private:
  UtilityContext context_;
};

}  // namespace orvek::commands
