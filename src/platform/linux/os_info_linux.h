#pragma once
// The operating system's version on Linux: the kernel release as the build,
// and the distribution's name from its os-release file as the release name.
// Linux has no update revision to report.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_info.h"

namespace orvek::platform::linux_os {

class LinuxOsInfo final : public OsInfo {
 public:
  /// `root` is "/" except in tests: the os-release file is looked for in
  /// root/etc/os-release, then root/usr/lib/os-release.
  explicit LinuxOsInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

  [[nodiscard]] OsVersion read_os_version() const override;

 private:
  std::filesystem::path root_;
};

/// The value of `key` in an os-release text ("KEY=value" lines, the value
/// optionally in single or double quotes, with the shell's backslash escapes
/// inside double quotes); nullopt when absent or empty.
[[nodiscard]] std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

/// PRETTY_NAME, else VERSION_ID.
[[nodiscard]] std::optional<std::string> os_release_name(std::string_view text);

/// The running kernel's release (uname), or nullopt.
[[nodiscard]] std::optional<std::string> kernel_release();

}  // namespace orvek::platform::linux_os
