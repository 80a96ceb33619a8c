#pragma once
// The per-watch debug log: started empty at every watch start (the three
// before it kept), written with time-stamped diagnostic lines by the watch,
// the health sampling and the round dispatch. Each line also goes to the
// runtime log, so nothing is lost while no watch has started.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/raw_files.h"

namespace orvek::app {

class DebugLog {
 public:
  explicit DebugLog(platform::RawFiles& files) : files_(files) {}
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  /// Rotates the debug logs in `data_dir` and starts an empty one that
  /// replaces the open one. When it cannot be created, the failure is logged
  /// and the open one (if any) stays. Called at every watch start.
  void start_session(const std::filesystem::path& data_dir);

  /// Writes "[{ms since the Unix epoch}] {text}" to the debug log, and `text`
  /// to the program's log at level info. Any thread; a failed write loses the
  /// line and keeps the file.
  void write_line(std::string_view text);

  [[nodiscard]] bool is_open() const;

 private:
  platform::RawFiles& files_;
  mutable std::mutex mutex_;  // the handle; held across a line's write so lines never interleave
  std::unique_ptr<platform::RawFile> file_;
};

}  // namespace orvek::app
