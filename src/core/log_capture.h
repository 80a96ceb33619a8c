#pragma once
// Log lines collected for a test. Apart from log_backend.h so that the many
// tests that only look at what was logged do not parse spdlog's headers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace orvek::log {

/// Collects the lines written while it lives ("[TAG] message", no time stamp).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const;
  /// True when some line contains `fragment`.
  [[nodiscard]] bool contains(std::string_view fragment) const;
  [[nodiscard]] std::size_t count(std::string_view fragment) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvek::log
