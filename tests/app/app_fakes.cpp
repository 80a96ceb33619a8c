/*
 * Provides test doubles for the file, process and crash-handler interfaces, plus an environment
 * guard and a directory lister. File output lands in real files, while atomic switches on
 * FakeRawFiles make opens or writes fail. Stderr text, redirects and crash reports are kept in
 * memory under a mutex, and tests read them back as copies, so a reader is not disturbed by later
 * calls from other threads.
 */
#include "app_fakes.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "platform/linux/raw_files_linux.h"

namespace orvek::test {

namespace {

class FakeRawFile final : public platform::RawFile {
 public:
  // Keeps references to the switches of the FakeRawFiles that opened it, so flipping one reaches
  // handles that are already open. That object must therefore outlive the handle.
  FakeRawFile(std::ofstream out, const std::atomic<bool>& fail, const std::atomic<bool>& full)
      : out_(std::move(out)), fail_(fail), full_(full) {}

  Status write_all(std::string_view bytes) noexcept override {
    // A full disk is tested first and wins when both switches are set. Either failure returns
    // before any byte reaches the file.
    if (full_.load()) return fail("write_failed", "No space left on device");
    if (fail_.load()) return fail("write_failed", "failing on request");
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here lets a test read the file while the handle is still open, and brings stream
    // errors to light before the check below.
    out_.flush();
    if (!out_) return fail("write_failed", "stream error");
    return {};
  }

 private:
  std::ofstream out_;
  const std::atomic<bool>& fail_;
  const std::atomic<bool>& full_;
};

}  // namespace

Result<std::unique_ptr<platform::RawFile>> FakeRawFiles::open(const std::filesystem::path& path,
                                                              platform::OpenMode mode) {
  if (fail_opens.load()) return fail("open_failed", path.string() + ": failing on request");
  const auto how = std::ios::binary | (mode == platform::OpenMode::append ? std::ios::app : std::ios::trunc);
  std::ofstream out(path, how);
  if (!out) return fail("open_failed", path.string() + ": cannot open");
  return std::unique_ptr<platform::RawFile>(std::make_unique<FakeRawFile>(std::move(out), fail_writes, disk_full));
}

// Records the path without touching the real stderr. The switch for failing opens applies here
// too, and a failed call records nothing.
Status FakeRawFiles::redirect_stderr(const std::filesystem::path& path) {
  if (fail_opens.load()) return fail("open_failed", path.string());
  std::lock_guard lock(mutex_);
  redirects_.push_back(path);
  return {};
}

void FakeRawFiles::write_stderr(std::string_view bytes) noexcept {
  std::lock_guard lock(mutex_);
  stderr_.append(bytes);
}

// Delegates to the Linux reader, so the failure switches have no effect on reads.
Result<std::string> FakeRawFiles::read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  platform::linux_os::LinuxRawFiles real;
  return real.read_small_file(path, max_bytes);
}

std::vector<std::filesystem::path> FakeRawFiles::redirects() const {
  std::lock_guard lock(mutex_);
  return redirects_;
}

std::string FakeRawFiles::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

Result<std::filesystem::path> FakeProcessInfo::executable_path() const {
  if (!own_exe) return fail("exe_path_unavailable");
  return *own_exe;
}

Result<std::filesystem::path> FakeProcessInfo::running_image_path(std::uint32_t other) const {
  const auto it = running.find(other);
  if (it == running.end()) return fail("process_not_running");
  return it->second;
}

Result<std::uint64_t> FakeProcessInfo::start_time(std::uint32_t other) const {
  if (other != pid && !running.contains(other)) return fail("process_not_running");
  return other;
}

Status FakeCrashHandler::install(const platform::CrashReportSetup& setup) {
  std::lock_guard lock(mutex_);
  setup_ = setup;
  return {};
}

void FakeCrashHandler::write_report(const platform::CrashFields& fields) noexcept {
  std::lock_guard lock(mutex_);
  reports_.push_back({std::string(fields.thread), std::string(fields.location), std::string(fields.message)});
}

std::optional<platform::CrashReportSetup> FakeCrashHandler::setup() const {
  std::lock_guard lock(mutex_);
  return setup_;
}

std::vector<FakeCrashHandler::Report> FakeCrashHandler::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer getenv returned.
  if (const char* old = ::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<std::string> list_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed, a directory that cannot be opened gives an end iterator and so an
  // empty list. Iteration order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvek::test
