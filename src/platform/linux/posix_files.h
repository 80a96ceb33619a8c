#pragma once
// POSIX file primitives shared by the file access and the file-backed
// registry. No symbolic link is followed at the path given.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file_access.h"

namespace orvek::platform::linux_os {

/// "what: <system error text>" for the current errno.
[[nodiscard]] std::string errno_text(std::string_view what, int error_number);

[[nodiscard]] Result<FileStatus> lstat_file(const std::filesystem::path& path);

[[nodiscard]] Result<std::vector<DirEntry>> list_folder(const std::filesystem::path& path);

[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

/// Temporary file in the same folder, write, fsync, rename over `path`, fsync
/// the folder. A replaced regular file keeps its permission bits.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

[[nodiscard]] Status add_owner_write(const std::filesystem::path& path);

/// The local file system through the primitives above.
class PosixFileAccess final : public FileAccess {
 public:
  Result<FileStatus> status(const std::filesystem::path& path) override { return lstat_file(path); }
  Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override { return list_folder(path); }
  Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    return read_regular_file(path, max_bytes);
  }
  Status replace_file(const std::filesystem::path& path, std::string_view content) override {
    return write_file_atomically(path, content);
  }
  Status make_writable(const std::filesystem::path& path) override { return add_owner_write(path); }
};

}  // namespace orvek::platform::linux_os
