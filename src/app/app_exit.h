#pragma once
// The way out of the program, run by the shell for both the exit request and
// the exit itself: the watch ends with the reason app_exit, the background
// threads are told to stop, this process's session marker goes, an
// unfinished match is queued, telemetry is sent (when signed in) and what is
// left is saved for the next start, report-queue leases are given back, and
// the overlay windows are closed. It never holds the exit back: the exit
// stop ends every wait for the service at once, the posts of reports and
// telemetry are abandoned (their rows and events kept for the next start),
// and the exit's own telemetry flush is cut off after a short deadline so
// the UI thread is not stuck behind an unresponsive service.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace orvek::services {
class PendingEventsFile;
class PendingMatchStore;
class TelemetryUploader;
}  // namespace orvek::services

namespace orvek::shell {
struct RunEvent;
}

namespace orvek::app {

class AuthSession;
class DetectionControl;
class DisplayControl;
class SessionMarkers;
class WatchSession;

/// How long the exit waits for the telemetry service before it gives up and
/// saves the rest to disk: the program is to be gone within a second of the
/// request, and nothing is lost by saving instead of sending.
inline constexpr std::chrono::milliseconds kExitFlushDeadline{700};

/// The log line's reason for a match-confirmation delay still pending at exit.
inline constexpr const char* kExitConfirmReason = "uygulama çıkışı";

/// What the exit path calls; every reference outlives the handler.
struct ExitServices {
  WatchSession& watch;
  DetectionControl& detection;
  DisplayControl& display;
  SessionMarkers& markers;
  AuthSession& auth;
  services::TelemetryUploader& uploader;
  services::PendingEventsFile& pending_events;
  services::PendingMatchStore& report_store;
  std::chrono::milliseconds flush_deadline = kExitFlushDeadline;
  /// Stops and joins the threads that may be posting a queued report or
  /// holding telemetry taken from the queue (report threads, the retry pass,
  /// match-end flushes); they abandon their posts. Unset: none run.
  std::function<void()> stop_report_senders = {};
};

class ExitHandler {
 public:
  explicit ExitHandler(ExitServices services) : services_(services) {}
  ExitHandler(const ExitHandler&) = delete;
  ExitHandler& operator=(const ExitHandler&) = delete;

  /// The shell's run-event handler. UI thread. Safe to run more than once:
  /// queueing the match and the telemetry work happen on the first call only.
  void on_app_exit(const shell::RunEvent& event);

 private:
  void send_and_save_telemetry();
  std::uint64_t flush_within_deadline(const std::string& token);

  ExitServices services_;
  std::atomic<bool> queue_done_{false};      // EXIT_QUEUE_DONE
  std::atomic<bool> telemetry_done_{false};  // EXIT_TELEMETRY_DONE
};

}  // namespace orvek::app
