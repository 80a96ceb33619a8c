#pragma once
// A line a component logs the first time a missing part is asked for and
// never again, so a port that is asked on every tick does not flood the log.

#include <atomic>
#include <string_view>

namespace orvek::app {

/// Logs its line the first time only. Any thread.
class OnceNote {
 public:
  void debug(std::string_view tag, std::string_view what);
  void warn(std::string_view tag, std::string_view what);

 private:
  std::atomic<bool> done_{false};
};

}  // namespace orvek::app
