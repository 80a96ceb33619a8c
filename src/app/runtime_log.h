#pragma once
// The runtime log: one file per process that receives every line of the
// program's log and everything written to standard error. It is rotated at
// start, split once it has grown past its limit during a run, and survives a
// file that stops accepting writes: the lost lines are counted and the file is
// reopened, at most once a second, with a "[LOG-RECOVER]" line saying how many.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/raw_files.h"

namespace orvek::app {

inline constexpr std::uint64_t kRuntimeLogSplitBytes = 20ull * 1024 * 1024;

/// spdlog's default layout without the logger name: "[2025-01-31 12:00:00.123] [info] [TAG] text".
inline constexpr const char* kRuntimeLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

class RuntimeLog {
 public:
  struct Options {
    std::uint64_t split_limit_bytes = kRuntimeLogSplitBytes;
    std::string app_version;
  };

  /// `file` is `path` already open for appending.
  RuntimeLog(std::filesystem::path path, std::unique_ptr<platform::RawFile> file, platform::RawFiles& files,
             Options options);
  RuntimeLog(const RuntimeLog&) = delete;
  RuntimeLog& operator=(const RuntimeLog&) = delete;

  /// Writes one formatted line. Any thread; lines never interleave. Reports
  /// the whole length as written whatever became of the bytes, so the logging
  /// library never sees an error.
  std::size_t write(std::string_view bytes) noexcept;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// Writes that failed or found no open file since the last reopen.
  [[nodiscard]] std::uint64_t lost_writes() const noexcept { return lost_writes_.load(); }
  /// Bytes written into the current file since start or the last split.
  [[nodiscard]] std::uint64_t bytes_written() const noexcept { return bytes_written_.load(); }
  /// Successful splits so far.
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_.load(); }

 private:
  void reopen_if_due_locked() noexcept;
  void split_locked() noexcept;

  const std::filesystem::path path_;
  const std::filesystem::path mid_path_;
  platform::RawFiles& files_;
  const Options options_;
  std::mutex mutex_;  // serialises writes, the file handle, the reopen stamp and failing_
  bool failing_ = false;  // the last write was lost
  std::unique_ptr<platform::RawFile> file_;
  std::int64_t last_reopen_attempt_ms_ = 0;
  std::atomic<std::uint64_t> lost_writes_{0};
  std::atomic<std::uint64_t> bytes_written_{0};
  std::atomic<std::uint64_t> generation_{0};
};

struct RuntimeLogSetup {
  std::filesystem::path data_dir;
  std::string app_version;
  /// SPDLOG_LEVEL's value when it is set.
  std::optional<std::string> level_directive;
  std::uint64_t split_limit_bytes = kRuntimeLogSplitBytes;
};

/// The set-up for this process: resolve_data_dir() and its SPDLOG_LEVEL.
[[nodiscard]] RuntimeLogSetup runtime_log_setup_from_environment(std::string app_version);

/// Rotates the runtime logs of earlier starts, starts an empty log, sends
/// standard error into it, and makes it the destination of every log line
/// with the level filter applied. Never fails: without a log file the lines go
/// to the standard error the process started with. Returns the log (nullptr
/// when it could not be opened); it lives as long as the log lines need it.
std::shared_ptr<RuntimeLog> init_runtime_logging(const RuntimeLogSetup& setup, platform::RawFiles& files);

}  // namespace orvek::app
