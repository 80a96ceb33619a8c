#pragma once
// The watch as the running program has it: the health record with its
// sensors, the per-watch debug log, the watch ports over the capture objects
// of ProgramCapture, the round stages' ports over the AI client and the
// display, the environment of a watch start with the program's thread
// spawner, and the watch commands over it.
//
// Built once the application handle exists. stop() is the exit's last word
// on the watch: it closes the dispatch ports and stops and joins every watch
// thread, so it must run before anything those threads reach goes away.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/debug_log.h"
#include "capture/cpu_sensor.h"
#include "capture/rig_profile.h"
#include "capture/watch_health.h"
#include "capture/webview_processes.h"
#include "capture/window_sensor.h"
#include "commands/session_watch_control.h"
#include "watch/program_report_ports.h"
#include "watch/program_round_ports.h"
#include "watch/program_watch_ports.h"
#include "watch/start_watching.h"

namespace orvek::platform {
class DisplaySensors;
class OcrBackend;
class ProcessProbe;
class RawFiles;
class Registry;
class SystemSensors;
class WindowFinder;
}  // namespace orvek::platform
namespace orvek::services {
class HttpClient;
class PendingMatchStore;
class TelemetryUploader;
}  // namespace orvek::services

namespace orvek::program {

class ProgramCapture;

/// The detection state as sign-out and the expired-login teardown reset it.
class ProgramDetection final : public app::DetectionControl {
 public:
  void reset_detection() override;
  void log_first_confirm_age(std::string_view reason) override;
};

/// The platform objects the watch reads; each outlives the watch.
struct WatchPlatform {
  platform::SystemSensors& sensors;
  platform::DisplaySensors& displays;
  platform::WindowFinder& window_finder;
  platform::ProcessProbe& process_probe;
  platform::OcrBackend& ocr;
  platform::Registry& registry;
  platform::RawFiles& raw_files;
  std::uint32_t own_pid = 0;
};

/// The program's objects the watch reaches; each outlives stop().
struct WatchNeighbourhood {
  app::AppHandle& app;
  app::Neighbours& neighbours;
  ProgramCapture& capture;
  app::AuthSession& auth;
  /// The main window's sensor, which also counts the delivered cards.
  capture::WindowSensor& window_sensor;
  capture::HiddenCommands& children;
  services::PendingMatchStore& store;
  services::TelemetryUploader& uploader;
  /// Shared with the dispatch threads, which may outlive the program's objects.
  std::shared_ptr<services::HttpClient> http;
  std::function<bool(std::string_view)> init_persistence;
  std::function<std::filesystem::path()> data_dir;
  /// Where the match report goes and in which language; read at each send.
  std::function<coach::ReportCallEnv()> report_env{};
  /// The display's overlay show, card window line, display step and hide;
  /// unset: not available.
  std::function<void()> show_overlay_when_painted{};
  std::function<std::optional<std::string>()> describe_card_window_state{};
  std::function<watch::InGameDisplayState()> show_in_game_display{};
  std::function<void()> hide_overlay_window{};
  /// The web-view overlay window's restack above the game and one pass of
  /// the widget window's click-through; unset: not available.
  std::function<void()> raise_overlay_window{};
  std::function<void()> find_widget_window{};
};

class ProgramWatch {
 public:
  ProgramWatch(const WatchPlatform& platform, WatchNeighbourhood around);
  ~ProgramWatch() { stop(); }
  ProgramWatch(const ProgramWatch&) = delete;
  ProgramWatch& operator=(const ProgramWatch&) = delete;

  [[nodiscard]] commands::WatchControl& control() { return control_; }
  [[nodiscard]] watch::WatchPorts& ports() { return ports_; }
  [[nodiscard]] watch::ProgramRoundPorts& round_ports() { return round_ports_; }
  [[nodiscard]] capture::WatchHealth& health() { return health_; }

  /// Stops and joins every watch, warm-up, report, match-end flush and
  /// round dispatch thread, then closes the dispatch ports. Idempotent.
  void stop();
  /// The exit's first join: the report threads and the match-end telemetry
  /// flushes, which abandon their posts. Their rows stay queued (each gives
  /// its own lease back) and their batches go back to the telemetry queue.
  void stop_report_senders();

 private:
  [[nodiscard]] watch::ProgramWatchParts watch_parts(const WatchPlatform& platform, const WatchNeighbourhood& around);

  app::DebugLog debug_log_;
  capture::WebViewRegistry webviews_;
  capture::CpuSensor cpu_;
  capture::WindowStateSampler sampler_;
  capture::WatchHealth health_;
  capture::RigProfiler rig_;
  std::shared_ptr<watch::ProgramDispatchPorts> dispatch_;
  watch::ProgramRoundPorts round_ports_;
  watch::ProgramReportPorts report_ports_;
  watch::ProgramWatchPorts ports_;
  watch::WatchEnv env_;
  commands::SessionWatchControl control_;
};

}  // namespace orvek::program
