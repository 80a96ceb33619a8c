#pragma once
// Reading and rewriting small files that belong to the user or to other
// programs (the game's settings, our own diagnostic records). Nothing here
// follows a symbolic link at the path it is given, so a link planted where a
// settings file or a folder is expected is seen as a link, never as its
// target. Callers that walk folders check each folder with status() before
// they descend.
//
// Every method may be called from any thread; implementations keep no state
// between calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvek::platform {

enum class FileKind { missing, regular, directory, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::missing;
  std::uint64_t size_bytes = 0;
  /// Last write, nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
  /// The owner may not write it (the user's own lock on the file).
  bool is_read_only = false;
};

struct DirEntry {
  /// The name as the file system stores it (bytes, not necessarily UTF-8).
  std::string name;
  /// The entry's own kind: a link reads as symlink, whatever it points to.
  FileKind kind = FileKind::other;
};

class FileAccess {
 public:
  FileAccess() = default;
  virtual ~FileAccess() = default;
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  /// The path's own status, links not followed. A path that does not exist is
  /// kind `missing`, not an error. Errors: "file_stat_failed".
  [[nodiscard]] virtual Result<FileStatus> status(const std::filesystem::path& path) = 0;

  /// The entries of a folder in the order the file system returns them,
  /// without "." and "..". Errors: "dir_unreadable" (missing, not a folder,
  /// a link, no permission).
  [[nodiscard]] virtual Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) = 0;

  /// The whole content of a regular file of at most `max_bytes`.
  /// Errors: "file_missing", "not_regular_file" (folder, link, device, pipe),
  /// "file_too_large", "file_read_failed".
  [[nodiscard]] virtual Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) = 0;

  /// Creates or replaces `path` with `content` so that a reader sees the old
  /// content or the new one, never a mix: a temporary file in the same folder
  /// is written, synced and renamed over `path`. A replaced file keeps its
  /// permission bits. On failure the old file is left as it was.
  /// Errors: "file_write_failed".
  [[nodiscard]] virtual Status replace_file(const std::filesystem::path& path, std::string_view content) = 0;

  /// Gives the owner write permission on a regular file (clears the user's
  /// read-only lock). Errors: "not_regular_file", "file_chmod_failed".
  [[nodiscard]] virtual Status make_writable(const std::filesystem::path& path) = 0;
};

/// The local file system of this machine.
[[nodiscard]] std::unique_ptr<FileAccess> make_local_file_access();

}  // namespace orvek::platform
