#pragma once
// Whether the data folder can be written. The store, the telemetry file and
// the kept match tell it about each write that failed for lack of space and
// each that went through again. The first failure of a full disk writes one
// plain line and tells the page once (the notice hook); the first write that
// succeeds afterwards ends the episode. Everything else about a failed write
// stays with its caller.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace orvek::services {

/// SQLite's and the system's words for a full disk ("database or disk is
/// full", "No space left on device", "disk quota exceeded").
[[nodiscard]] bool is_disk_full_text(std::string_view detail) noexcept;

class DataFolderWrites {
 public:
  using LineWriter = std::function<void(std::string_view line)>;
  /// `full` true when an episode starts, false when it ends.
  using NoticeHook = std::function<void(bool full)>;

  explicit DataFolderWrites(LineWriter write_line);

  /// Called on the thread that starts or ends an episode, never under a lock.
  void set_notice(NoticeHook hook);
  /// A write of `what` ("orvek.db", a file name) failed with `detail`; only a
  /// full disk counts.
  void failed(std::string_view what, std::string_view detail);
  /// A write went through: a full disk has space again.
  void succeeded(std::string_view what);
  [[nodiscard]] bool is_full() const;

  void reset_for_test();

 private:
  LineWriter write_line_;
  mutable std::mutex mutex_;
  NoticeHook notice_;
  bool full_ = false;
};

/// The program's record; its lines go to standard error.
[[nodiscard]] DataFolderWrites& data_folder_writes();

}  // namespace orvek::services
