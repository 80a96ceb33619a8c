#pragma once
// What the previous run left behind, read once at start: a crash marker
// becomes a telemetry code and waits as "orvek-crash-pending" until telemetry
// has delivered that code; a session marker that no clean exit removed means
// the previous run ended uncleanly, unless another running copy of the
// program owns it. Each process then writes its own session marker and
// removes it at a clean exit.
//
// Telemetry is not called from here: check_previous_session returns the codes
// to count and the one whose delivery on_crash_event_delivered waits for.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/process_info.h"
#include "platform/raw_files.h"

namespace orvek::app {

inline constexpr std::string_view kPrevSessionUnclean = "prev_session_unclean";

struct PreviousSession {
  bool panicked = false;        // a crash marker was found
  bool live_owner = false;      // the session marker belongs to another running copy
  bool marker_written = false;  // this process wrote its own session marker
  /// Codes to count with record_error_code, in this order.
  std::vector<std::string> error_codes;
  /// The code whose delivery should call on_crash_event_delivered
  /// (register_delivery_hook), when a crash waits in the pending file.
  std::optional<std::string> delivery_code;
};

struct SessionMarkerFields {
  std::optional<std::string> version;
  std::optional<std::uint32_t> pid;
};

/// "version|ms|pid": the version (trimmed, absent when empty) and the process
/// id (third field, trimmed, an unsigned 32-bit number with an optional "+").
[[nodiscard]] SessionMarkerFields parse_session_marker(std::string_view text);

/// The file-name part of `path` (after the last "/" or "\"), ASCII lower-cased.
[[nodiscard]] std::string exe_file_name_lower(std::string_view path);

/// Writes "{from_version}|{started_ms}" to `path` ("update-started.txt").
void write_update_stamp(platform::RawFiles& files, const std::filesystem::path& path, std::string_view from_version,
                        std::uint64_t started_ms);

class SessionMarkers {
 public:
  using DataDir = std::function<std::filesystem::path()>;

  /// `data_dir` is asked again for every file operation (resolve_data_dir in the program).
  SessionMarkers(platform::ProcessInfo& process, platform::RawFiles& files, std::string app_version, DataDir data_dir);
  SessionMarkers(const SessionMarkers&) = delete;
  SessionMarkers& operator=(const SessionMarkers&) = delete;

  /// The crash markers first, then the session marker. Once, at start, on the main thread.
  PreviousSession check_previous_session();

  /// Telemetry delivered (or saved) the pending crash's code: deletes the
  /// pending file when it still holds that crash. At most once has an effect.
  /// Any thread.
  void on_crash_event_delivered();

  /// Writes "{app version}|{ms since the Unix epoch}|{pid}" to `path`.
  bool write_session_marker(const std::filesystem::path& path);

  /// Deletes the session marker when this process wrote it; true when it had.
  bool remove_session_marker();

  [[nodiscard]] bool previous_session_panicked() const { return panicked_.load(); }
  [[nodiscard]] bool session_marker_written() const { return marker_written_.load(); }

 private:
  void check_crash_markers(const std::filesystem::path& dir, PreviousSession& out);
  void check_session_marker(const std::filesystem::path& dir, PreviousSession& out);
  [[nodiscard]] bool is_live_owner(std::optional<std::uint32_t> pid) const;

  platform::ProcessInfo& process_;
  platform::RawFiles& files_;
  const std::string app_version_;
  const DataDir data_dir_;
  std::atomic<bool> panicked_{false};
  std::atomic<bool> marker_written_{false};
  core::Guarded<std::optional<std::string>> pending_crash_text_;
};

}  // namespace orvek::app
