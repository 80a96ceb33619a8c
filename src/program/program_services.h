#pragma once
// The program's own background services: the telemetry upload with its
// pending file and flush threads, and the queue of undelivered match reports
// with its retry pass. run() owns one set; setup starts them, the exit path
// uses them.
//
// The retry pass needs the AI client's match-report request to send a row.
// Until one is attached the queue opens and keeps its rows untouched: a pass
// without a sender could only mark each attempt failed, which would use up a
// row's attempt budget and give the report up (telling the player so) while
// the report itself was never tried.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error_toast.h"
#include "services/http_client.h"
#include "services/report_retry.h"
#include "services/report_sender.h"
#include "services/report_store.h"
#include "services/telemetry_file.h"
#include "services/telemetry_flusher.h"
#include "services/telemetry_upload.h"

namespace orvek::app {
class AppHandle;
}
namespace orvek::platform {
class FileAccess;
}

namespace orvek::program {

/// The toast the pages show when the data folder's disk is full.
[[nodiscard]] app::ErrorToast disk_full_toast(bool english);

struct ProgramServicesSetup {
  /// A copy of the login token; "" when signed out.
  std::function<std::string()> access_token;
  /// Where the data folder is, asked again for every file operation.
  std::function<std::filesystem::path()> data_dir;
  services::TelemetryUploadConfig upload = services::TelemetryUploadConfig::from_settings();
  services::PlainLineWriter write_line = services::stderr_line_writer();
};

class ProgramServices {
 public:
  /// `files`, `http` and `store` must outlive this object.
  ProgramServices(platform::FileAccess& files, services::HttpClient& http, services::PendingMatchStore& store,
                  ProgramServicesSetup setup);
  ProgramServices(const ProgramServices&) = delete;
  ProgramServices& operator=(const ProgramServices&) = delete;

  [[nodiscard]] services::TelemetryUploader& uploader() { return uploader_; }
  [[nodiscard]] services::PendingEventsFile& pending_events() { return pending_events_; }
  [[nodiscard]] services::TelemetryFlusher& flusher() { return flusher_; }
  [[nodiscard]] services::PendingMatchStore& report_store() { return store_; }

  /// Builds the retry pass over `sender`; its notices reach the pages
  /// through `app`. Both must outlive stop_threads(). Before setup, once.
  void attach_report_sender(services::MatchReportSender& sender, app::AppHandle& app);
  [[nodiscard]] bool has_retry_pass() const { return retry_.has_value(); }

  /// Opens the report queue ("orvek.db" in the data folder) for the caller
  /// named by `label`; with a retry pass attached, the first success starts
  /// it. True when the queue is usable. Any thread.
  bool init_persistence(std::string_view label);

  /// Stops and joins the retry pass, which may still emit to the pages.
  /// Before the application handle goes away; the telemetry threads, which
  /// reach nothing of the shell, stop with this object.
  void stop_threads();
  /// Stops and joins the retry pass, which abandons a post in flight and
  /// leaves its row queued. The exit calls it before the leases go.
  void stop_report_retry();

 private:
  services::PendingMatchStore& store_;
  std::function<std::filesystem::path()> data_dir_;
  std::function<std::string()> access_token_;
  services::TelemetryUploader uploader_;
  services::PendingEventsFile pending_events_;
  services::TelemetryFlusher flusher_;
  std::optional<services::ReportRetry> retry_;  // last: its thread stops before the rest goes
};

}  // namespace orvek::program
