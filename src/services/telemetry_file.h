#pragma once
// Telemetry that outlives the process: what is still queued at exit or
// before an update is written to "telemetry-pending.jsonl" in the data
// folder and sent by a later run, but only under the account that produced
// it (the file's first line names the account hash).
//
// Format: line 1 {"user_hash":"..."}; then one event per line, oldest
// first, each with its appVersion; every line ends with a line feed; at
// most 5000 events. A reader takes a CR before the LF, trims each line,
// skips lines it cannot read and events older or newer than 29 days.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"
#include "services/telemetry_event.h"
#include "services/telemetry_upload.h"

namespace orvek::services {

inline constexpr std::string_view kPendingFileName = "telemetry-pending.jsonl";
inline constexpr std::uint64_t kPendingAgeWindowMs = 2'505'600'000;  // 29 days, either side of now
/// Larger files are treated as unreadable (5000 events fit many times over).
inline constexpr std::size_t kMaxPendingFileBytes = 64u << 20;

struct LoadedPending {
  std::optional<std::string> user_hash;  // absent when line 1 is no valid header
  std::vector<PendingEvent> events;
  std::size_t event_lines = 0;    // non-blank lines after the header
  std::size_t readable_lines = 0;  // of those, the ones that parse as an event (admitted or not)
};

/// Text that holds something but no event anyone could read: no valid
/// header, or event lines of which none parses. Such a file is kept aside
/// as "<name>.bad" instead of being thrown away.
[[nodiscard]] bool holds_no_readable_event(std::string_view text, const LoadedPending& loaded);

/// Reads a pending file's text. Pure. An event is admitted when its line
/// parses, its type is known, its ts lies within the age window of `now_ms`,
/// and its appVersion (if any) is a valid version text; an appVersion equal
/// to `running_version` is removed. Attempt counts start at 0.
[[nodiscard]] LoadedPending load_pending_events(std::string_view text, std::uint64_t now_ms,
                                                std::string_view running_version);

/// The file's text for `events`; an event without appVersion gets `running_version`.
[[nodiscard]] std::string pending_file_text(std::string_view user_hash, const std::vector<PendingEvent>& events,
                                            std::string_view running_version);

class PendingEventsFile {
 public:
  using DataDir = std::function<std::filesystem::path()>;

  /// `data_dir` is asked again for every file operation (resolve_data_dir in the program).
  PendingEventsFile(platform::FileAccess& files, DataDir data_dir, PlainLineWriter write_line,
                    std::function<std::string()> app_version);
  PendingEventsFile(const PendingEventsFile&) = delete;
  PendingEventsFile& operator=(const PendingEventsFile&) = delete;

  /// Moves every queued event to the file, merged after the file's own when
  /// they belong to the same account, replacing the file otherwise. Nothing
  /// happens while no account hash is known or the queue is empty. The file
  /// is replaced atomically; when that fails, the events go back to the
  /// front of the queue. Returns the number of events written. Any thread.
  std::size_t save_pending_events();

  /// The start-up load for the account `user_hash`: consumes the file
  /// (deletes it once it could be read; a file with no readable event is
  /// kept as "<name>.bad" instead, with a line) and puts the events of that
  /// account in front of the queue. Returns their number.
  /// An empty or "anon" hash, or a file that cannot be read, does nothing.
  std::size_t load_at_start(std::string_view user_hash);

  [[nodiscard]] std::filesystem::path path() const;
  /// Where the last file with no readable event is kept (one copy, the newest).
  [[nodiscard]] std::filesystem::path bad_path() const;

 private:
  /// The file's bytes; nullopt when missing or unreadable.
  std::optional<std::string> read_bytes(const std::filesystem::path& path);
  /// Copies `bytes` to bad_path() and says so; false when that copy failed.
  bool keep_as_bad(std::string_view bytes);

  platform::FileAccess& files_;
  DataDir data_dir_;
  PlainLineWriter write_line_;
  std::function<std::string()> app_version_;
  // One lock for every read, delete and rewrite of the file, so the start-up
  // load and a save (exit or update) never interleave.
  std::mutex file_mutex_;
};

}  // namespace orvek::services
