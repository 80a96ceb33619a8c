#pragma once
// Shifting a log file and its three predecessors by one place at start.

#include <filesystem>
#include <string_view>

namespace orvek::app {

/// Deletes `prev3`, renames `prev2` to `prev3`, `prev` to `prev2` and `log` to
/// `prev` (each name in the folder of `log`). Each step stands alone: a
/// missing or busy file only skips its own step.
void rotate_log_set(const std::filesystem::path& log, std::string_view prev, std::string_view prev2,
                    std::string_view prev3);

}  // namespace orvek::app
