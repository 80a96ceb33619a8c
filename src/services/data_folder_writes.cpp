/*
 * Reduces the results of many writes to one flag, and acts only when that flag changes. failed and
 * succeeded flip it and copy the hook under the mutex, then write the line and call the hook after
 * letting the mutex go, so a hook may call back into the object without a deadlock.
 */
#include "services/data_folder_writes.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <utility>


namespace orvek::services {
namespace {

// Entries must be lower-case, because the detail is lowered before the search; a match anywhere in
// it counts.
constexpr std::array<std::string_view, 4> kDiskFullWords = {"database or disk is full", "no space left on device",
                                                            "disk quota exceeded", "sqlite_full"};

}  // namespace

bool is_disk_full_text(std::string_view detail) noexcept {
  std::string lower(detail);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view words : kDiskFullWords) {
    if (lower.find(words) != std::string::npos) return true;
  }
  return false;
}

DataFolderWrites::DataFolderWrites(LineWriter write_line) : write_line_(std::move(write_line)) {}

void DataFolderWrites::set_notice(NoticeHook hook) {
  std::lock_guard lock(mutex_);
  notice_ = std::move(hook);
}

void DataFolderWrites::failed(std::string_view what, std::string_view detail) {
  if (!is_disk_full_text(detail)) return;
  NoticeHook notice;
  {
    std::lock_guard lock(mutex_);
    if (full_) return;
    full_ = true;
    // Copied so that the call after the lock uses one intact hook even if set_notice replaces it
    // meanwhile.
    notice = notice_;
  }
  write_line_(fmt::format("[DISK] veri klasörüne yazılamıyor — disk dolu ({}: {}); yer açılınca kuyruk yeniden denenir",
                          what, detail));
  if (notice) notice(true);
}

void DataFolderWrites::succeeded(std::string_view what) {
  NoticeHook notice;
  {
    std::lock_guard lock(mutex_);
    if (!full_) return;
    full_ = false;
    notice = notice_;
  }
  write_line_(fmt::format("[DISK] veri klasörüne yeniden yazılabiliyor ({})", what));
  if (notice) notice(false);
}

bool DataFolderWrites::is_full() const {
  std::lock_guard lock(mutex_);
  return full_;
}

void DataFolderWrites::reset_for_test() {
  std::lock_guard lock(mutex_);
  full_ = false;
  notice_ = {};
}

DataFolderWrites& data_folder_writes() {
  static DataFolderWrites writes([](std::string_view line) {
    std::string text(line);
    // Text and newline go out in one fwrite call, so another thread's output does not fall between
    // them.
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
  return writes;
}

}  // namespace orvek::services
