#pragma once
// Raw files on POSIX descriptors.

#include "platform/raw_files.h"

namespace orvek::platform::linux_os {

class LinuxRawFiles final : public RawFiles {
 public:
  [[nodiscard]] Result<std::unique_ptr<RawFile>> open(const std::filesystem::path& path, OpenMode mode) override;
  [[nodiscard]] Status redirect_stderr(const std::filesystem::path& path) override;
  void write_stderr(std::string_view bytes) noexcept override;
  [[nodiscard]] Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) override;
};

/// Writes every byte to `fd`, retrying on EINTR and after partial writes.
/// False when a write fails or writes nothing. Async-signal-safe.
bool write_all_fd(int fd, const char* data, std::size_t size) noexcept;

}  // namespace orvek::platform::linux_os
