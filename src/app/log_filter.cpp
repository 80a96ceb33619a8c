#include "app/log_filter.h"

#include <spdlog/common.h>

#include <string>

#include "app/text_util.h"
#include "core/log_backend.h"

namespace orvek::app {

namespace {

// The library refuses directives longer than this.
constexpr std::size_t kMaxDirective = 512;

std::optional<log::Level> parse_level(std::string_view name) {
  const std::string lower = ascii_lower(trim(name));
  const auto level = spdlog::level::from_str(lower);
  if (level == spdlog::level::off && lower != "off") return std::nullopt;
  switch (level) {
    case spdlog::level::trace: return log::Level::trace;
    case spdlog::level::debug: return log::Level::debug;
    case spdlog::level::info: return log::Level::info;
    case spdlog::level::warn: return log::Level::warn;
    case spdlog::level::err: return log::Level::error;
    case spdlog::level::critical: return log::Level::critical;
    default: return log::Level::off;
  }
}

}  // namespace

std::optional<log::Level> level_from_directive(std::string_view directive, std::string_view logger_name) {
  if (directive.empty() || directive.size() > kMaxDirective) return std::nullopt;
  std::optional<log::Level> own;
  std::optional<log::Level> global;
  while (!directive.empty()) {
    const std::size_t comma = directive.find(',');
    const std::string_view entry = directive.substr(0, comma);
    directive = comma == std::string_view::npos ? std::string_view{} : directive.substr(comma + 1);
    const std::size_t equals = entry.find('=');
    const std::string_view name = equals == std::string_view::npos ? std::string_view{} : trim(entry.substr(0, equals));
    const auto level = parse_level(equals == std::string_view::npos ? entry : entry.substr(equals + 1));
    if (!level) continue;
    if (name.empty()) {
      global = level;
    } else if (name == logger_name) {
      own = level;
    }
  }
  return own ? own : global;
}

log::Level runtime_log_level(const std::optional<std::string_view>& directive) {
  if (directive) {
    if (auto level = level_from_directive(*directive, log::kLoggerName)) return *level;
  }
  return log::Level::info;
}

}  // namespace orvek::app
