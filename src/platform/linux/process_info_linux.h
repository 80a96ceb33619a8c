#pragma once
// Process identity from /proc.

#include <optional>
#include <string_view>

#include "platform/process_info.h"

namespace orvek::platform::linux_os {

class LinuxProcessInfo final : public ProcessInfo {
 public:
  /// `proc_root` is "/proc" except in tests.
  explicit LinuxProcessInfo(std::filesystem::path proc_root = "/proc") : proc_root_(std::move(proc_root)) {}

  [[nodiscard]] std::uint32_t current_pid() const noexcept override;
  [[nodiscard]] Result<std::filesystem::path> executable_path() const override;
  [[nodiscard]] Result<std::filesystem::path> running_image_path(std::uint32_t pid) const override;
  [[nodiscard]] Result<std::uint64_t> start_time(std::uint32_t pid) const override;

 private:
  std::filesystem::path proc_root_;
};

/// The state letter of a /proc/<pid>/stat line ("R", "S", "Z"...), or 0 when
/// the line is malformed. The command name in parentheses may itself hold
/// blanks and parentheses, so the state is found after the last ")".
[[nodiscard]] char proc_stat_state(std::string_view stat_line) noexcept;

/// The start time of a /proc/<pid>/stat line (field 22, clock ticks since
/// boot), or nullopt when the line is malformed.
[[nodiscard]] std::optional<std::uint64_t> proc_stat_start_time(std::string_view stat_line) noexcept;

}  // namespace orvek::platform::linux_os
