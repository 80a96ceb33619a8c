#pragma once
// The round stages' ports as the program runs them. The dispatch and the
// card delivery go to the application handle, the in-game display, the
// login session, the debug log, the report rows and the web service; late
// round results move from the detection rules' queue into the banner hold
// and the report rows; the death ring walk reads the buffered frames; the
// recognition totals and the process clock feed the health record.
//
// Dispatch threads are detached and keep their ports alive on their own, so
// a thread still waiting for the service when the program exits would reach
// objects that are gone. The program closes the dispatch ports before those
// objects die: every later call does nothing and answers "not watching",
// and the HTTP client is shared, so a request in flight keeps it.

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/neighbours.h"
#include "app/once_note.h"
#include "capture/late_round_results.h"
#include "coach/round_dispatch.h"
#include "detection/death_record.h"
#include "watch/round_ports.h"

namespace orvek::app {
class AppHandle;
class AuthSession;
class DebugLog;
class DisplayControl;
struct Neighbours;
}  // namespace orvek::app
namespace orvek::capture {
class OcrClassTotals;
class WindowSensor;
}  // namespace orvek::capture
namespace orvek::platform {
class SystemSensors;
}
namespace orvek::services {
class HttpClient;
}

namespace orvek::watch {

/// Everything but the HTTP client must outlive close().
struct ProgramDispatchParts {
  app::AppHandle& app;
  app::DisplayControl& display;
  app::Neighbours& neighbours;
  app::AuthSession& auth;
  app::DebugLog& debug_log;
  /// Counts the cards delivered for the health record.
  capture::WindowSensor& window;
  std::shared_ptr<services::HttpClient> http;
  /// Copies of the page's match context and pattern text.
  std::function<coach::UiMatchContext()> ui_match_context{};
  std::function<std::string()> pattern_context{};
  /// The web-view overlay window shown once painted, and its state for the
  /// log; unset: the display cannot show it in this build.
  std::function<void()> show_overlay_when_painted{};
  std::function<std::optional<std::string>()> describe_card_window_state{};
};

class ProgramDispatchPorts final : public coach::DispatchPorts {
 public:
  explicit ProgramDispatchPorts(ProgramDispatchParts parts) : parts_(std::move(parts)) {}

  /// Exit: waits for calls in progress; every later call is a no-op.
  void close();

  void emit_to(std::string_view window, std::string_view event, const core::Json& payload) override;
  void show_overlay_when_painted() override;
  void push_round_record(coach::RoundFeedback feedback) override;
  std::uint32_t current_report_epoch() override;
  void count_card_in_watch_health() override;
  std::optional<std::string> describe_card_window_state() override;

  bool watching() override;
  std::string access_token() override;
  std::string pattern_context() override;
  coach::UiMatchContext ui_match_context() override;
  std::string current_match_id() override;
  bool feedback_english() override;
  void request_auth_refresh(std::int64_t lead_s, std::int64_t min_interval_ms, std::string_view reason) override;
  bool token_expired(std::string_view token) override;
  bool login_expiry_known() override;
  std::optional<std::int64_t> token_seconds_left() override;
  void notify_ai_error(const coach::AiError& error) override;
  bool is_stale_token_401(const coach::AiError& error, std::string_view request_token) override;
  void write_debug_log_line(std::string_view line) override;
  coach::LocationAges location_ages_for_round(bool died, std::int32_t death_snapshot_gen,
                                              std::string_view death_location,
                                              const detection::DeathSnapshot& snapshot) override;
  coach::ServiceEndpoint service_endpoint() override;

 private:
  // Every call runs under the shared lock and only while open, so close()
  // returns once no call can reach the objects behind the parts any more.
  template <typename Fn>
  std::invoke_result_t<Fn&> when_open(std::invoke_result_t<Fn&> closed, Fn&& fn) {
    std::shared_lock lock(open_mutex_);
    if (!open_) return closed;
    return fn();
  }
  template <typename Fn>
  void when_open(Fn&& fn) {
    std::shared_lock lock(open_mutex_);
    if (open_) fn();
  }

  ProgramDispatchParts parts_;
  std::shared_mutex open_mutex_;  // shared by every call, exclusive for close()
  bool open_ = true;
  app::OnceNote overlay_show_note_;
};

/// The records late round results reach: the detection rules' queue, the
/// banner hold (its result, won flag and score) and the report rows.
class ProgramLateResultPeers final : public capture::LateResultPeers {
 public:
  std::vector<capture::PendingRoundResult> take_pending_rows() override;
  bool edit_held_card(const std::function<void(capture::WaitingCardView*)>& edit) override;
  bool edit_round_rows(const std::function<void(std::span<capture::RoundRowView>)>& edit) override;
};

using RingWalk = std::function<std::optional<std::string>(std::span<const detection::RingFrame>)>;

/// Everything must outlive the ports.
struct ProgramRoundParts {
  std::shared_ptr<ProgramDispatchPorts> dispatch;
  capture::OcrClassTotals& ocr_totals;
  platform::SystemSensors& sensors;
  /// Unset: the detection rules' ring walk with their own readers.
  RingWalk ring_walk{};
};

class ProgramRoundPorts final : public RoundPorts {
 public:
  explicit ProgramRoundPorts(ProgramRoundParts parts) : parts_(std::move(parts)) {}

  bool spawn_round_dispatch(coach::RoundSnapshot snapshot) override;
  coach::DeliveryPorts& delivery() override { return *parts_.dispatch; }
  void apply_score_retro_results(std::uint64_t now_ms) override { late_.apply_score_retro_results(now_ms); }
  void clear_late_results() override { late_.clear(); }
  void locate_death_by_ring_walk(std::span<const detection::RingFrame> ring) override;
  void accumulate_ocr_classes(const capture::OcrClassStats& tick) override;
  std::uint64_t process_cpu_ms_in_tick() override;

  [[nodiscard]] const capture::LateRoundResults& late_results() const { return late_; }

 private:
  ProgramRoundParts parts_;
  ProgramLateResultPeers peers_;
  capture::LateRoundResults late_{peers_};
};

}  // namespace orvek::watch
