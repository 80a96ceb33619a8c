#pragma once
// Waiting for the signals that ask the program to end.

namespace orvek::platform::linux_os {

/// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
/// afterwards, so the signals can only be taken by wait_for_termination().
/// Call first thing in main.
void block_termination_signals();

/// Returns the number of the first SIGINT or SIGTERM that arrives.
int wait_for_termination();

}  // namespace orvek::platform::linux_os
