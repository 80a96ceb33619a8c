#pragma once
// The level filter of the program's log, from the logging library's own
// variable (SPDLOG_LEVEL) in the library's syntax: comma-separated entries,
// "name=level" for one logger or a bare "level" for all of them.

#include <optional>
#include <string_view>

#include "core/log.h"

namespace orvek::app {

/// The level `directive` gives the logger `logger_name`: its own entry, else
/// the bare entry. nullopt when the directive says nothing valid about it
/// (entries with unknown level names are ignored, as the library does).
[[nodiscard]] std::optional<log::Level> level_from_directive(std::string_view directive,
                                                             std::string_view logger_name);

/// The filter in force: the variable's value when it is set and valid,
/// otherwise "orvek=info".
[[nodiscard]] log::Level runtime_log_level(const std::optional<std::string_view>& directive);

}  // namespace orvek::app
