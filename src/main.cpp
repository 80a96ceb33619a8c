// Composition root: the only place that builds the platform implementations
// and hands them to the rest of the program.
#include <csignal>

#include "core/clock.h"
#include "core/log.h"
#include "core/log_backend.h"
#include "platform/linux/signals.h"

int main() {
  using namespace orvek;
  platform::linux_os::block_termination_signals();
  (void)core::monotonic_ms();

  log::info("boot", "Orvek {} started", ORVEK_VERSION);
  const int signal_number = platform::linux_os::wait_for_termination();
  log::info("boot", "signal {} received, exiting", signal_number);
  log::flush();
  return 0;
}
