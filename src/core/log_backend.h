#pragma once
// Where log lines go. The logging set-up replaces the sinks with its files;
// tests add a LogCapture (core/log_capture.h). Changing sinks is safe while
// other threads log.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/log.h"
#include "core/log_capture.h"

namespace orvek::log {

/// The logger's name, which level filters such as "orvek=info" refer to.
inline constexpr const char* kLoggerName = "orvek";

/// Replaces every sink (an empty list silences the log).
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
[[nodiscard]] std::vector<spdlog::sink_ptr> sinks();

void set_level(Level level);
[[nodiscard]] Level level();

/// Writes out whatever the sinks buffer.
void flush() noexcept;

[[nodiscard]] spdlog::level::level_enum to_spdlog(Level level) noexcept;

}  // namespace orvek::log
