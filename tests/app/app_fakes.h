#pragma once
// Fakes of the platform interfaces the app core uses. The raw files write
// real files (so tests read what was written) and fail on request.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crash_handler.h"
#include "platform/process_info.h"
#include "platform/raw_files.h"

namespace orvek::test {

class FakeRawFiles final : public platform::RawFiles {
 public:
  std::atomic<bool> fail_opens{false};
  std::atomic<bool> fail_writes{false};  // writes through every handle, open or yet to open
  std::atomic<bool> disk_full{false};    // the same, failing as a full disk does

  Result<std::unique_ptr<platform::RawFile>> open(const std::filesystem::path& path, platform::OpenMode mode) override;
  Status redirect_stderr(const std::filesystem::path& path) override;
  void write_stderr(std::string_view bytes) noexcept override;
  /// Real files, read the way the platform's reader does.
  Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) override;

  [[nodiscard]] std::vector<std::filesystem::path> redirects() const;
  [[nodiscard]] std::string stderr_text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> redirects_;
  std::string stderr_;
};

class FakeProcessInfo final : public platform::ProcessInfo {
 public:
  std::uint32_t pid = 4000;
  std::optional<std::filesystem::path> own_exe = std::filesystem::path("/opt/orvek/orvek");
  std::map<std::uint32_t, std::filesystem::path> running;  // pid -> image of a running process

  std::uint32_t current_pid() const noexcept override { return pid; }
  Result<std::filesystem::path> executable_path() const override;
  Result<std::filesystem::path> running_image_path(std::uint32_t other) const override;
  /// The pid itself for a running process (and this one).
  Result<std::uint64_t> start_time(std::uint32_t other) const override;
};

class FakeCrashHandler final : public platform::CrashHandler {
 public:
  struct Report {
    std::string thread;
    std::string location;
    std::string message;
  };

  Status install(const platform::CrashReportSetup& setup) override;
  void write_report(const platform::CrashFields& fields) noexcept override;
  void mark_report_final() noexcept override { final_ = true; }

  [[nodiscard]] std::optional<platform::CrashReportSetup> setup() const;
  [[nodiscard]] std::vector<Report> reports() const;

 private:
  mutable std::mutex mutex_;
  std::optional<platform::CrashReportSetup> setup_;
  std::vector<Report> reports_;
  std::atomic<bool> final_{false};
};

/// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// The names of the entries of `dir`, sorted.
[[nodiscard]] std::vector<std::string> list_names(const std::filesystem::path& dir);

}  // namespace orvek::test
