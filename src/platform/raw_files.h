#pragma once
// Files written with plain OS writes and no user-space buffer: what a write
// returns has left the process, so a crash right after it loses none of it.
// The runtime log, the debug log and the small marker files go through here.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace orvek::platform {

class RawFile {
 public:
  RawFile() = default;
  virtual ~RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  /// Writes every byte, retrying interrupted writes and continuing after
  /// partial ones. Any thread; the caller serialises writes to one file.
  /// "write_failed" (detail: the OS error) when a write fails or makes no progress.
  [[nodiscard]] virtual Status write_all(std::string_view bytes) noexcept = 0;
};

enum class OpenMode {
  append,    // create when missing, every write goes to the end
  truncate,  // create when missing, start empty
};

class RawFiles {
 public:
  RawFiles() = default;
  virtual ~RawFiles() = default;
  RawFiles(const RawFiles&) = delete;
  RawFiles& operator=(const RawFiles&) = delete;

  /// Opens `path` for writing. The handle is not inherited by child processes.
  /// "open_failed" (detail: path and OS error).
  [[nodiscard]] virtual Result<std::unique_ptr<RawFile>> open(const std::filesystem::path& path, OpenMode mode) = 0;

  /// Opens `path` for appending and makes it the process's standard error, so
  /// whatever any code (libraries, child processes) writes there later lands
  /// in the file. Standard error is unchanged on failure ("open_failed",
  /// "redirect_failed").
  [[nodiscard]] virtual Status redirect_stderr(const std::filesystem::path& path) = 0;

  /// Writes to the process's current standard error, unbuffered; errors are dropped.
  virtual void write_stderr(std::string_view bytes) noexcept = 0;

  /// The whole content of a regular file of at most `max_bytes`, read
  /// without ever blocking on what stands in its place (a pipe, a device).
  /// Errors: "file_missing", "not_regular_file" (folder, pipe, device, link),
  /// "file_too_large", "file_read_failed".
  [[nodiscard]] virtual Result<std::string> read_small_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) = 0;
};

}  // namespace orvek::platform
