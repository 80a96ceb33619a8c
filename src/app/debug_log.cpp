#include "app/debug_log.h"

#include <fmt/format.h>

#include "app/data_files.h"
#include "app/log_rotation.h"
#include "core/clock.h"
#include "core/log.h"

namespace orvek::app {

void DebugLog::start_session(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / files::kDebugLog;
  rotate_log_set(path, files::kDebugLogPrev, files::kDebugLogPrev2, files::kDebugLogPrev3);
  auto opened = files_.open(path, platform::OpenMode::truncate);
  if (!opened) {
    log::error("orvek", "Failed to open debug log: {}", describe(opened.error()));
    return;
  }
  std::unique_ptr<platform::RawFile> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(file_, std::move(*opened));
  }
  // `previous` closes here, outside the lock.
}

void DebugLog::write_line(std::string_view text) {
  const std::string line = fmt::format("[{}] {}\n", core::wall_clock_ms(), text);
  log::write(log::Level::info, "", text);
  std::lock_guard lock(mutex_);
  if (file_) (void)file_->write_all(line);
}

bool DebugLog::is_open() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

}  // namespace orvek::app
