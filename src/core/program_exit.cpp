#include "core/program_exit.h"

#include <memory>
#include <mutex>

namespace orvek::core {
namespace {

struct ExitStop {
  std::mutex mutex;  // only a test swaps the source
  std::stop_source source;
};

ExitStop& exit_stop() {
  // Never destroyed: a thread that outlives main may still ask for its token.
  static ExitStop* const stop = new ExitStop();
  return *stop;
}

}  // namespace

void request_program_exit() noexcept {
  ExitStop& stop = exit_stop();
  std::lock_guard lock(stop.mutex);
  stop.source.request_stop();
}

bool program_exit_requested() noexcept {
  ExitStop& stop = exit_stop();
  std::lock_guard lock(stop.mutex);
  return stop.source.stop_requested();
}

std::stop_token program_exit_token() noexcept {
  ExitStop& stop = exit_stop();
  std::lock_guard lock(stop.mutex);
  return stop.source.get_token();
}

void reset_program_exit_for_test() {
  ExitStop& stop = exit_stop();
  std::lock_guard lock(stop.mutex);
  stop.source = std::stop_source();
}

StopOrExit::StopOrExit(std::stop_token stop)
    : on_stop_(std::move(stop), Forward{&source_}), on_exit_(program_exit_token(), Forward{&source_}) {}

}  // namespace orvek::core
