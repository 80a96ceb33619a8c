#pragma once
// Starting the program afresh in place of the running one.

#include "core/result.h"

namespace orvek::platform::linux_os {

/// Replaces the process image with a fresh run of the same executable and
/// the same arguments (`argv` as main() received it). Descriptors are not
/// inherited. Returns only on failure: "restart_failed".
[[nodiscard]] Status restart_process(char** argv);

}  // namespace orvek::platform::linux_os
