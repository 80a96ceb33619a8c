/*
 * Works out at start how the previous run ended, and leaves a marker by which the next start can
 * judge this one. The crash markers are checked before the session marker, because a run already
 * known to have panicked must not be counted as unclean as well. A crash text moves to a pending
 * file and stays there until its delivery is confirmed, so an undelivered crash is queued again at
 * the next start. The session marker is written last, unless another live process owns it, and
 * remove_session_marker takes it away again.
 */
#include "app/session_markers.h"

#include <fmt/format.h>

#include <system_error>

#include "app/data_files.h"
#include "app/panic_code.h"
#include "app/small_file.h"
#include "app/text_util.h"
#include "core/clock.h"
#include "core/log.h"

namespace orvek::app {

namespace {

constexpr std::size_t kMarkerLogBytes = 80;

// A marker is one of our small regular files. Whatever else stands under its
// name (a folder, a pipe) is never opened. Under a name this process writes
// (`set_aside`) it is moved aside, kept under a name of its own, so the
// marker can be written again, and counts as no marker. A regular file that
// cannot be read is the marker's own business. The log says why either way.
enum class Foreign { leave, set_aside };

Result<std::string> read_marker(platform::RawFiles& files, const std::filesystem::path& path, std::string_view tag,
                                Foreign foreign) {
  auto text = read_trimmed_text(files, path);
  if (text) return text;
  const auto reason = unread_reason(text.error());
  // An error for which unread_reason has nothing to say goes back to the caller without a log
  // line.
  if (!reason) return text;
  if (text.error().code != "not_regular_file" || foreign == Foreign::leave) {
    log::warn(tag, "{} okunmadı: {}", path.string(), *reason);
    return text;
  }
  std::filesystem::path aside = path;
  // The time in milliseconds keeps the names apart, as in "name.bad-1700000000000".
  aside += fmt::format(".bad-{}", core::wall_clock_ms());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    log::warn(tag, "{} okunmadı: {} — kenara da alınamadı ({}), olduğu gibi duruyor", path.string(), *reason,
              ec.message());
  } else {
    log::warn(tag, "{} okunmadı: {} — dokunulmadan kenara alındı: {}", path.string(), *reason, aside.string());
  }
  // Returned even if the rename failed, so callers treat a foreign object as no marker at all.
  return fail("file_missing", path.string());
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Drops index leading fields, then cuts at the next bar. In "1.2|99|7", index 2 drops "1.2|" and
// "99|" and yields "7". A field that does not exist comes back empty, the same as one that is
// blank.
std::string_view field(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) return {};
    text.remove_prefix(bar + 1);
  }
  return text.substr(0, text.find('|'));
}

}  // namespace

// Reads what write_session_marker writes: version, time, process id. The time is skipped, and a
// part that is blank or does not parse leaves its field unset.
SessionMarkerFields parse_session_marker(std::string_view text) {
  text = trim(text);
  SessionMarkerFields fields;
  if (const std::string_view version = trim(field(text, 0)); !version.empty()) fields.version = std::string(version);
  if (std::uint32_t pid = 0; parse_u32(trim(field(text, 2)), pid)) fields.pid = pid;
  return fields;
}

// Accepts both kinds of slash, so "C:\Apps\Orvek.EXE" becomes "orvek.exe".
std::string exe_file_name_lower(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return ascii_lower(path);
}

void write_update_stamp(platform::RawFiles& files, const std::filesystem::path& path, std::string_view from_version,
                        std::uint64_t started_ms) {
  if (auto written = replace_file(files, path, fmt::format("{}|{}", from_version, started_ms)); !written) {
    log::warn("updater", "güncelleme damgası yazılamadı: {}", describe(written.error()));
  }
}

// data_dir is a function that is called at each use, not once here.
SessionMarkers::SessionMarkers(platform::ProcessInfo& process, platform::RawFiles& files, std::string app_version,
                               DataDir data_dir)
    : process_(process), files_(files), app_version_(std::move(app_version)), data_dir_(std::move(data_dir)) {}

PreviousSession SessionMarkers::check_previous_session() {
  const std::filesystem::path dir = data_dir_();
  PreviousSession out;
  check_crash_markers(dir, out);
  check_session_marker(dir, out);
  return out;
}

// A fresh marker means the last run panicked; it is renamed to the pending file and its delivery
// is tracked. Without one, a pending file left from an earlier run is queued again. Codes go out
// with an overwritten older crash first.
void SessionMarkers::check_crash_markers(const std::filesystem::path& dir, PreviousSession& out) {
  const std::filesystem::path marker = dir / files::kCrashMarker;
  const std::filesystem::path pending = dir / files::kCrashPending;
  std::string text;
  std::optional<std::string> old_panic;
  bool tracked = false;

  // The panic hook writes its marker under this name: whatever else stands there goes aside.
  auto marker_read = read_marker(files_, marker, "crash", Foreign::set_aside);
  // Only a missing file means no panic. A marker that exists but cannot be read still counts as
  // one.
  const bool marker_present = marker_read || marker_read.error().code != "file_missing";
  if (marker_present) {
    if (auto& read = marker_read) {
      text = std::move(*read);
      auto earlier = read_marker(files_, pending, "crash", Foreign::leave);
      // Read before the rename below, which replaces the pending file. Equal texts are taken as
      // the same crash and not counted twice.
      if (earlier && !earlier->empty() && *earlier != text) {
        old_panic = std::move(*earlier);
      }
      std::error_code ec;
      std::filesystem::rename(marker, pending, ec);
      if (ec) {
        // Counted once now, without delivery tracking; the old pending file is handled at a later start.
        remove_quietly(marker);
        old_panic.reset();
      } else {
        tracked = true;
      }
    } else {
      // Removed so that the next start does not count it again. text stays empty, which makes the
      // code plain "panic".
      remove_quietly(marker);
    }
    panicked_.store(true);
    out.panicked = true;
    log::error("crash", "önceki oturum PANİKLE bitmiş ({}) — ayrıntı: {}", text, (dir / files::kPanicLog).string());
  } else {
    // This crash belongs to an earlier run, so out.panicked stays false and the session marker can
    // still be judged unclean.
    auto read = read_marker(files_, pending, "crash", Foreign::leave);
    if (!read) return;
    text = std::move(*read);
    tracked = true;
    log::warn("crash", "önceki bir oturumun paniği ({}) henüz sunucuya ulaşmadı — yeniden sıraya alındı", text);
  }

  if (old_panic) {
    log::warn("crash", "teslim edilmemiş eski panik ({}) yenisi tarafından ezildi — kodu bir kez sıraya alındı",
              *old_panic);
    out.error_codes.push_back(panic_code(*old_panic));
  }
  if (tracked) {
    // Kept so that on_crash_event_delivered can tell whether the pending file still holds this
    // crash.
    pending_crash_text_.assign(text);
    out.delivery_code = panic_code(text);
  }
  out.error_codes.push_back(panic_code(text));
}

void SessionMarkers::check_session_marker(const std::filesystem::path& dir, PreviousSession& out) {
  const std::filesystem::path path = dir / files::kSessionMarker;
  if (auto read = read_marker(files_, path, "session", Foreign::set_aside)) {
    const SessionMarkerFields fields = parse_session_marker(*read);
    out.live_owner = is_live_owner(fields.pid);
    const std::string_view shown = cut_utf8(*read, kMarkerLogBytes);
    // A marker left by a different version is not counted, so a start after a version change does
    // not report an unclean end.
    if (!out.live_owner && !out.panicked && fields.version == app_version_) {
      log::warn("session", "önceki oturum temiz kapanmadı (işaretçi '{}') — {}", shown, kPrevSessionUnclean);
      out.error_codes.emplace_back(kPrevSessionUnclean);
    } else {
      log::info("session", "önceki işaretçi sayılmadı ('{}'; panik={} canlı-sahip={} sürüm={})", shown, out.panicked,
                out.live_owner, app_version_);
    }
  }
  // Returning here leaves marker_written_ false, so remove_session_marker will not delete the
  // other process's marker.
  if (out.live_owner) {
    log::info("session", "başka bir ORVEK süreci çalışıyor — işaretçi onun, dokunulmadı");
    return;
  }
  out.marker_written = write_session_marker(path);
}

// A process id alone proves little, because the system reuses ids after a process ends. The id
// must belong to another running process whose file name matches our own. If a marker names 4120
// and that id now runs "editor.exe", the marker has no live owner. When either path cannot be
// found the answer is also no.
bool SessionMarkers::is_live_owner(std::optional<std::uint32_t> pid) const {
  if (!pid || *pid == 0 || *pid == process_.current_pid()) return false;
  const auto image = process_.running_image_path(*pid);
  if (!image) return false;
  const auto own = process_.executable_path();
  if (!own) return false;
  const std::string name = exe_file_name_lower(image->string());
  return !name.empty() && name == exe_file_name_lower(own->string());
}

// Taking the text empties it, so a second confirmation does nothing. Both sides of the comparison
// were read with read_trimmed_text, so surrounding blanks cannot make them differ.
void SessionMarkers::on_crash_event_delivered() {
  const std::optional<std::string> taken = pending_crash_text_.take();
  if (!taken) return;
  const std::filesystem::path pending = data_dir_() / files::kCrashPending;
  const auto current = read_trimmed_text(files_, pending);
  // A newer crash may have replaced the file since; that one still waits.
  if (!current || *current != *taken) return;
  std::error_code ec;
  if (std::filesystem::remove(pending, ec)) log::info("crash", "panik olayı teslim edildi — bekleyen işaretçi silindi");
}

bool SessionMarkers::write_session_marker(const std::filesystem::path& path) {
  const std::string text = fmt::format("{}|{}|{}", app_version_, core::wall_clock_ms(), process_.current_pid());
  if (auto written = replace_file(files_, path, text); !written) {
    log::warn("session", "oturum işaretçisi yazılamadı: {}", describe(written.error()));
    return false;
  }
  // Set only after the file is in place, since it is what entitles this process to remove the
  // marker.
  marker_written_.store(true);
  return true;
}

bool SessionMarkers::remove_session_marker() {
  // The exchange lets just one caller remove the file, even if several exit paths arrive here
  // together.
  const bool was_written = marker_written_.exchange(false);
  if (was_written) remove_quietly(data_dir_() / files::kSessionMarker);
  return was_written;
}

}  // namespace orvek::app
