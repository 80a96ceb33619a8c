#pragma once
// Fakes of what the command handlers reach: an opener that records what it
// was asked to open (and fails on demand), and a watch session whose
// records and bodies a test scripts.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/neighbours.h"
#include "commands/watch_control.h"
#include "platform/opener.h"

namespace orvek::commands::testing {

class RecordingOpener final : public platform::Opener {
 public:
  /// When set, every open fails with this text.
  std::optional<std::string> failure;

  Status open(std::string_view target) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(target);
    if (failure) return fail("open_failed", *failure);
    return {};
  }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

/// WATCHING and WATCH_GEN as the test sets them.
class ScriptedSession final : public app::WatchSession {
 public:
  bool is_watching = false;
  std::uint64_t generation = 0;

  bool watching() const override { return is_watching; }
  std::uint64_t watch_gen() const override { return generation; }
  void mark_generation_stopped() override {}
  bool stop_watch_with_reason(app::StopReason) override { return false; }
  void queue_match_on_exit() override {}
  void clear_current_match_id() override {}
  void reset_black_frame_streak() override {}
  void clear_round_queue() override {}
  void clear_held_feedback() override {}
  void clear_parked_prefetch() override {}
};

/// Bodies that record their arguments and answer what the test set.
class ScriptedWatch final : public WatchControl {
 public:
  std::optional<PendingMatchView> pending;
  std::string status_msg;
  Result<std::string> start_reply = std::string("Watching started");
  Result<std::string> stop_reply = std::string("Watching stopped");
  Result<EndMatchOutcome> end_reply = EndMatchOutcome{};
  std::vector<std::string> calls;

  Result<std::string> start_watching(app::AppHandle&, std::string token, bool force) override {
    calls.push_back("start " + token + (force ? " force" : ""));
    return start_reply;
  }
  Result<std::string> stop_watching(app::AppHandle&, std::optional<std::string> reason) override {
    calls.push_back("stop " + reason.value_or("<none>"));
    return stop_reply;
  }
  Result<EndMatchOutcome> end_match_now(app::AppHandle&) override {
    calls.push_back("end");
    return end_reply;
  }
  std::optional<PendingMatchView> pending_match() const override { return pending; }
  std::string last_status_msg() const override { return status_msg; }
};

}  // namespace orvek::commands::testing
