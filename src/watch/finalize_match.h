#pragma once
// Closing one match: whether it is reported at all (confirmed, rounds, a
// login, not reported yet), the repairs of what the screen left
// inconsistent at the very end (the last round's score, the final round's
// result from the end screen, a death the round-history rule moved), whether
// the match is complete and why it ended, the report's context and side,
// and the hand-over to the report thread. It never talks to the network.
//
// Runs on its caller's thread (the watch thread or a stop/end-match command
// under the session lock). Each lock it takes is held alone; REPORT_LATCH is
// an atomic swap, so of two finalisations of one match exactly one reports.

#include <cstdint>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>

#include "coach/feedback_delivery.h"
#include "coach/vision_facts.h"
#include "core/result.h"
#include "watch/finalize_request.h"
#include "watch/report_thread.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

/// What the match-end screen said.
enum class EndScreenClaim : std::uint8_t { none = 0, defeat = 1, victory = 2 };

/// The end screen's claim, process-wide: stored by the watch loop when the
/// match ends from the victory or defeat screen, taken by finalisation.
class VictoryScreenClaim {
 public:
  [[nodiscard]] static VictoryScreenClaim& instance();
  /// Read also through a damaged lock.
  [[nodiscard]] EndScreenClaim read() const;
  /// Resets to none, also through a damaged lock; the value it held.
  EndScreenClaim take();
  /// The watch loop neither stores nor resets through a damaged lock.
  void store(EndScreenClaim claim);
  void clear();
  void reset_for_test();
  void poison_for_test();

 private:
  VictoryScreenClaim() = default;
  mutable std::mutex mutex_;
  EndScreenClaim value_ = EndScreenClaim::none;
  bool damaged_ = false;
};

/// "Some(true)" for victory, "Some(false)" for defeat, "None".
[[nodiscard]] std::string_view claim_text(EndScreenClaim claim) noexcept;

/// The lead and minimum interval of the refresh requests of the report path.
inline constexpr std::int64_t kReportRefreshLeadS = 120;
inline constexpr std::int64_t kReportRefreshIntervalMs = 15'000;

/// What finalisation asks of the subsystems around it.
class FinalizePorts {
 public:
  virtual ~FinalizePorts() = default;
  /// Asks the page for a fresh token when the current one is near its end.
  virtual void request_auth_refresh(app::AppHandle& app, std::string_view reason) = 0;
  /// Blocks while an AI request is in flight, at most 78 s, or until `stop`.
  virtual void wait_ai_call_idle(std::string_view tag, std::stop_token stop) = 0;
  [[nodiscard]] virtual bool ai_call_in_progress() = 0;
  /// Delivers a held death-time answer to every surface (label "finalize").
  virtual void deliver_round_feedback(coach::RoundFeedback feedback, std::uint64_t dispatch_id,
                                      std::uint64_t since_ms) = 0;
  /// Where the placeholder cards of rounds left without one go; nothing while
  /// the round stages are not wired in.
  [[nodiscard]] virtual coach::DeliveryPorts* card_delivery() { return nullptr; }
  /// The login token; "" when signed out or its lock is damaged.
  [[nodiscard]] virtual std::string auth_token() = 0;
  /// The account hash the program last saw signed in; "" when none.
  [[nodiscard]] virtual std::string last_known_account_hash() = 0;
  /// A copy of the page's match context; empty while its lock is damaged.
  [[nodiscard]] virtual coach::UiMatchContext ui_match_context() = 0;
  [[nodiscard]] virtual std::string app_version() = 0;
  /// Hands the job to its own thread; false when no thread started (the
  /// report was then queued for the retry pass and the page told).
  virtual bool dispatch_report(app::AppHandle& app, ReportJob job) = 0;
  /// Stores the report without a lease and without a token to post it now.
  [[nodiscard]] virtual Result<QueuedReport> queue_report(const ReportJob& job) = 0;
};

/// The mode's end threshold: 5 "swiftplay", 4 "spike_rush", 13 otherwise.
[[nodiscard]] std::uint32_t mode_threshold(std::string_view mode) noexcept;
/// Whether a final score (ours, theirs) ends a match of `mode` without an end screen.
[[nodiscard]] bool is_terminal_score(std::string_view mode, std::uint32_t ours, std::uint32_t theirs) noexcept;

/// Whether the match's report is on its way after a finalisation answered
/// `outcome`: this one dispatched it, or a racing one (a stop during the
/// match end) took the latch and its report thread has not finished.
[[nodiscard]] bool report_on_its_way(FinalizeOutcome outcome);

[[nodiscard]] FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request, FinalizePorts& ports);

}  // namespace orvek::watch
