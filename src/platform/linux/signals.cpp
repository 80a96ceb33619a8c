/*
 * Lets a thread wait for SIGINT or SIGTERM as a plain function result. Both functions use the same
 * set, and blocking must come first, because sigwait needs its signals blocked to take them
 * reliably.
 */
#include "platform/linux/signals.h"

#include <signal.h>

#include <cerrno>

namespace orvek::platform::linux_os {

namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void block_termination_signals() {
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination() {
  const sigset_t set = termination_set();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
    if (errno != EINTR) return SIGTERM;
  }
  return signal_number;
}

}  // namespace orvek::platform::linux_os
