#pragma once
// What the start-up banner says about the operating system: its build, an
// update revision where the system has one, and the name of its release.

#include <cstdint>
#include <optional>
#include <string>

namespace orvek::platform {

/// Each value is absent when the system does not tell it.
struct OsVersion {
  /// The build the system runs (on Linux the kernel release).
  std::optional<std::string> current_build;
  /// The revision of that build, where the system numbers its updates.
  std::optional<std::uint32_t> update_revision;
  /// The release's display name (on Linux the distribution's name).
  std::optional<std::string> display_version;

  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};

class OsInfo {
 public:
  OsInfo() = default;
  virtual ~OsInfo() = default;
  OsInfo(const OsInfo&) = delete;
  OsInfo& operator=(const OsInfo&) = delete;

  /// Reads the values afresh. Any thread; never fails (missing values are absent).
  [[nodiscard]] virtual OsVersion read_os_version() const = 0;
};

}  // namespace orvek::platform
