/*
 * Collects the program's log lines and its standard error in one file. A line passes from the
 * logging library through RuntimeLogSink to RuntimeLog::write, which under one mutex reopens a
 * lost file when due, writes the line and splits the file once it has grown too large.
 * init_runtime_logging rotates the older logs before it empties and opens the current one, then
 * redirects standard error and installs the sink.
 */
#include "app/runtime_log.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/data_dir.h"
#include "app/data_files.h"
#include "app/log_filter.h"
#include "app/log_rotation.h"
#include "core/clock.h"
#include "core/log_backend.h"
#include "services/data_folder_writes.h"

namespace orvek::app {

namespace {

constexpr std::int64_t kReopenIntervalMs = 1000;
// Lets the first reopen go ahead at once instead of waiting for the interval.
constexpr std::int64_t kNeverAttempted = -1;

// Hands each formatted line to the runtime log, or to standard error when the
// log could not be opened.
class RuntimeLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RuntimeLogSink(std::shared_ptr<RuntimeLog> log, platform::RawFiles& files) : log_(std::move(log)), files_(files) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string_view line(formatted.data(), formatted.size());
    if (log_) {
      log_->write(line);
    } else {
      files_.write_stderr(line);
    }
  }
  // Nothing to do: sink_it_ passes each line on at once and this sink holds none back.
  void flush_() override {}

 private:
  std::shared_ptr<RuntimeLog> log_;
  // A reference, so it must outlive the sink, which stays in use after init_runtime_logging
  // returns.
  platform::RawFiles& files_;
};

}  // namespace

RuntimeLog::RuntimeLog(std::filesystem::path path, std::unique_ptr<platform::RawFile> file, platform::RawFiles& files,
                       Options options)
    : path_(std::move(path)),
      mid_path_(path_.parent_path() / files::kRuntimeLogMid),
      files_(files),
      options_(std::move(options)),
      file_(std::move(file)),
      last_reopen_attempt_ms_(kNeverAttempted) {}

std::size_t RuntimeLog::write(std::string_view bytes) noexcept {
  std::optional<Error> failure;
  bool recovered = false;
  {
    std::lock_guard lock(mutex_);
    // Tried before writing, so the line that brings the file back is itself kept.
    if (!file_) reopen_if_due_locked();
    const std::uint64_t generation_before = generation_.load();
    bool written = false;
    if (file_) {
      if (auto ok = file_->write_all(bytes); ok) {
        written = true;
        const std::uint64_t total = bytes_written_.fetch_add(bytes.size()) + bytes.size();
        // Checked after the write, so the line that crosses the limit stays in the old part. With
        // a limit of 100, 90 bytes written and a line of 20, the old part ends at 110.
        if (total >= options_.split_limit_bytes) split_locked();
      } else {
        failure = ok.error();
        // Without a handle, the next write goes through reopen_if_due_locked.
        file_.reset();
      }
    }
    // Standard error keeps pointing at the file that was moved aside until told otherwise.
    if (generation_.load() != generation_before) (void)files_.redirect_stderr(path_);
    if (!written) lost_writes_.fetch_add(1);
    // failing_ stays set while writes find no file, so recovery is announced once, by the first
    // write that succeeds. Likewise failure is set only by a write_all that failed, so an outage
    // is not announced again for each line lost meanwhile.
    recovered = written && std::exchange(failing_, false);
    if (failure) failing_ = true;
  }
  // Outside the lock: telling the page logs, and a log line would come back here.
  try {
    if (failure) services::data_folder_writes().failed(path_.filename().string(), failure->detail);
    if (recovered) services::data_folder_writes().succeeded(path_.filename().string());
  } catch (...) {
    // Out of memory: the notice is skipped, the log goes on.
  }
  return bytes.size();
}

void RuntimeLog::reopen_if_due_locked() noexcept {
  // The program clock, not the wall clock: a clock set back must not silence the log.
  const std::int64_t now = core::monotonic_ms();
  if (last_reopen_attempt_ms_ != kNeverAttempted && now - last_reopen_attempt_ms_ < kReopenIntervalMs) return;
  last_reopen_attempt_ms_ = now;
  auto reopened = files_.open(path_, platform::OpenMode::append);
  if (!reopened) return;
  // bytes_written_ keeps its value, because appending continues the same file.
  file_ = std::move(*reopened);
  // The current line is not counted yet. If one write fails, the next finds the reopen refused and
  // a third comes within the same second, the fourth can reopen the file and report 3 lost.
  const std::uint64_t lost = lost_writes_.exchange(0);
  if (lost == 0) return;
  try {
    (void)file_->write_all(fmt::format("[LOG-RECOVER] log kanali geri geldi — arada {} yazim kaybedildi\n", lost));
  } catch (...) {
    // Out of memory while formatting: the count is gone, the log goes on.
  }
}

void RuntimeLog::split_locked() noexcept {
  // Closed first, because some systems refuse to rename an open file.
  file_.reset();
  std::error_code ec;
  // A second split in the same run replaces the part the first one set aside, as both use the same
  // name.
  std::filesystem::rename(path_, mid_path_, ec);
  std::string message;
  try {
    if (ec) {
      message = fmt::format("[LOG-ROTATE] rotasyon basarisiz ({}) — ayni dosyada devam\n", ec.message());
    } else {
      // Raised before the message is formatted, so that running out of memory there still leaves
      // write knowing it must redirect standard error.
      generation_.fetch_add(1);
      message = fmt::format(
          "[LOG-ROTATE] {} MB tavani asildi — onceki bolum {} (orvek v{}; yeniden acilista .prev.mid.log adini alir)\n",
          options_.split_limit_bytes / (1024 * 1024), files::kRuntimeLogMid, options_.app_version);
    }
  } catch (...) {
    message.clear();
  }
  auto reopened = files_.open(path_, platform::OpenMode::append);
  if (!reopened) {
    bytes_written_.store(0);
    return;
  }
  file_ = std::move(*reopened);
  (void)file_->write_all(message);
  // The count restarts after a failed rename too. With a limit of 20 MB the next attempt then
  // comes after about 20 MB more, not on the very next line.
  bytes_written_.store(message.size());
}

RuntimeLogSetup runtime_log_setup_from_environment(std::string app_version) {
  RuntimeLogSetup setup;
  setup.data_dir = resolve_data_dir();
  setup.app_version = std::move(app_version);
  if (const char* directive = std::getenv("SPDLOG_LEVEL")) setup.level_directive = directive;
  return setup;
}

std::shared_ptr<RuntimeLog> init_runtime_logging(const RuntimeLogSetup& setup, platform::RawFiles& files) {
  const std::filesystem::path log_path = setup.data_dir / files::kRuntimeLog;
  rotate_log_set(log_path, files::kRuntimeLogPrev, files::kRuntimeLogPrev2, files::kRuntimeLogPrev3);
  rotate_log_set(setup.data_dir / files::kRuntimeLogMid, files::kRuntimeLogPrevMid, files::kRuntimeLogPrev2Mid,
                 files::kRuntimeLogPrev3Mid);
  // A log of an earlier start that could not be moved aside is emptied rather than continued.
  (void)files.open(log_path, platform::OpenMode::truncate);

  std::shared_ptr<RuntimeLog> log;
  if (auto file = files.open(log_path, platform::OpenMode::append)) {
    log = std::make_shared<RuntimeLog>(log_path, std::move(*file), files,
                                       RuntimeLog::Options{setup.split_limit_bytes, setup.app_version});
  }
  // Text sent to standard error reaches the file without passing RuntimeLog::write, so it does not
  // count towards the split limit.
  if (files.redirect_stderr(log_path)) files.write_stderr("[ORVEK] Logging to " + log_path.string() + "\n");

  // Created even when log is null; the sink then writes its lines to standard error.
  auto sink = std::make_shared<RuntimeLogSink>(log, files);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kRuntimeLogPattern));
  log::set_sinks({std::move(sink)});
  const std::optional<std::string_view> directive =
      setup.level_directive ? std::optional<std::string_view>(*setup.level_directive) : std::nullopt;
  log::set_level(runtime_log_level(directive));
  return log;
}

}  // namespace orvek::app
