#pragma once
// The program's log facade. Every line starts with a bracketed upper-case tag:
//   log::info("watch", "tick {} took {} ms", n, ms)  ->  "[WATCH] tick 3 took 12 ms"
// Recognised game text must be cleaned before it reaches a log line.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvek::log {

enum class Level { trace, debug, info, warn, error, critical, off };

/// True when a line of this level would be written anywhere.
[[nodiscard]] bool enabled(Level level) noexcept;

/// "[TAG] message"; the tag is upper-cased (ASCII), an empty tag adds nothing.
[[nodiscard]] std::string tagged(std::string_view tag, std::string_view message);

/// Writes one line. Never throws: a failing sink must not take its caller down.
void write(Level level, std::string_view tag, std::string_view message) noexcept;

template <typename... Args>
void emit(Level level, std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!enabled(level)) return;
  try {
    write(level, tag, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    write(level, tag, "(unformattable log line)");
  }
}

template <typename... Args>
void trace(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  emit(Level::trace, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  emit(Level::debug, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  emit(Level::info, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  emit(Level::warn, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) noexcept {
  emit(Level::error, tag, format, std::forward<Args>(args)...);
}

}  // namespace orvek::log
