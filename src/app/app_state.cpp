/*
 * Keeps the process-wide state in function-local statics, built on first use and shared by all
 * callers, and hands the overlay keeper's thread over through a mutex-guarded slot.
 */
#include "app/app_state.h"

#include "app/text_util.h"
#include "core/program_exit.h"
#include "services/user_agent.h"
#include "shell/shell_config.h"

namespace orvek::app {

namespace {
constexpr const char* kFallbackVersion = "1.0.23";
}

const std::string& app_version() {
  static const std::string version = [] {
    const std::string configured{trim(shell::builtin_shell_config().version)};
    return services::is_valid_version_text(configured) ? configured : std::string(kFallbackVersion);
  }();
  return version;
}

void AppState::reset_for_test() {
  native_overlay_hidden = false;
  dcomp_host_active = false;
  dcomp_notice_pending = false;
  calibration_dump = false;
  shutdown = false;
  // The exit path raises this stop together with the shutdown flag, so a reset has to lower both.
  core::reset_program_exit_for_test();
  ui_english = false;
  feedback_english = false;
  bridge_unavailable = false;
  overlay_shown = false;
  main_window = 0;
  overlay_window = 0;
}

AppState& app_state() {
  static AppState state;
  return state;
}

void KeeperThreadSlot::store(std::jthread thread) {
  // Declared outside the locked block: its destructor requests stop and joins, so store can wait
  // here without blocking take.
  std::optional<std::jthread> older;
  {
    std::lock_guard lock(mutex_);
    older.swap(thread_);
    thread_.emplace(std::move(thread));
  }
  // The older keeper is joined outside the lock; it ends at the next SHUTDOWN check.
}

std::optional<std::jthread> KeeperThreadSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::jthread> out;
  // Swapping with an empty optional disengages the slot; a plain move would leave a moved-from
  // thread for the next take.
  out.swap(thread_);
  return out;
}

KeeperThreadSlot& overlay_keeper_thread() {
  static KeeperThreadSlot slot;
  return slot;
}

}  // namespace orvek::app
