#pragma once
// What the watch commands need of the watch session: the bodies of
// start_watching, stop_watching and end_match_now (run on a task thread,
// serialised among themselves by the session lock), and the two records of
// the running watch that watch_status reads (each under its own short lock,
// never the session lock).
//
// Until the watch session is part of the program, UnbuiltWatchControl stands
// in: its bodies refuse with "<command> is not available yet" and its
// records read as "nothing held".

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace orvek::commands {

/// The match suspended when the game closed mid-match, as watch_status shows it.
struct PendingMatchView {
  std::uint32_t round_count = 0;
  std::string score;
  friend bool operator==(const PendingMatchView&, const PendingMatchView&) = default;
};

/// EndMatchOutcome, the reply of end_match_now.
struct EndMatchOutcome {
  enum class Action : std::uint8_t { forced, ignored };
  Action action = Action::ignored;
  std::uint32_t rounds = 0;
  /// Only with forced: a match report is expected to follow.
  bool will_report = false;
  /// Only with ignored: "report_pending", "report_sent", "report_failed",
  /// "report_skipped", "no_match" or "watch_stopped".
  std::string reason;
  friend bool operator==(const EndMatchOutcome&, const EndMatchOutcome&) = default;
};

/// {"action":"forced","rounds":n,"willReport":b} or {"action":"ignored","reason":r,"rounds":n}.
[[nodiscard]] core::Json end_match_outcome_json(const EndMatchOutcome& outcome);

class WatchControl {
 public:
  WatchControl() = default;
  virtual ~WatchControl() = default;
  WatchControl(const WatchControl&) = delete;
  WatchControl& operator=(const WatchControl&) = delete;

  /// Task thread. "Watching started", or the refusal ("already_watching",
  /// "Auth token required") as the error's detail.
  [[nodiscard]] virtual Result<std::string> start_watching(app::AppHandle& app, std::string auth_token,
                                                           bool force) = 0;
  /// Task thread. "Watching stopped" or "Stale stop ignored".
  [[nodiscard]] virtual Result<std::string> stop_watching(app::AppHandle& app, std::optional<std::string> reason) = 0;
  /// Task thread.
  [[nodiscard]] virtual Result<EndMatchOutcome> end_match_now(app::AppHandle& app) = 0;

  /// Any thread; a damaged lock reads as no match held.
  [[nodiscard]] virtual std::optional<PendingMatchView> pending_match() const = 0;
  /// LAST_STATUS_MSG. Any thread; a damaged lock reads as "".
  [[nodiscard]] virtual std::string last_status_msg() const = 0;
};

class UnbuiltWatchControl final : public WatchControl {
 public:
  Result<std::string> start_watching(app::AppHandle& app, std::string auth_token, bool force) override;
  Result<std::string> stop_watching(app::AppHandle& app, std::optional<std::string> reason) override;
  Result<EndMatchOutcome> end_match_now(app::AppHandle& app) override;
  std::optional<PendingMatchView> pending_match() const override { return std::nullopt; }
  std::string last_status_msg() const override { return {}; }
};

}  // namespace orvek::commands
