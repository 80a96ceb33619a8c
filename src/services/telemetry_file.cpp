/*
 * Carries unsent telemetry events from one run to a later one through a text file. Saving drains
 * the queue, merges with the file's events when the account matches, cuts to the cap and replaces
 * the file; loading reads the file, deletes it and puts the events back at the front of the queue.
 * Free functions handle the text format without touching the disk, and the class does the file
 * work under one mutex. Content in which no event can be read is copied aside before it is
 * replaced or deleted.
 */
#include "services/telemetry_file.h"
#include "core/saturating.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/json.h"
#include "services/data_folder_writes.h"
#include "services/env_reader.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "services/user_agent.h"

namespace orvek::services {

namespace {

using core::saturating_add;

// Both limits are inclusive and are tested by adding, since an unsigned now_ms - ts would wrap for
// a timestamp in the future. Saturation keeps a huge ts from wrapping into the window. With now_ms
// = 3,000,000,000, a ts from 494,400,000 to 5,505,600,000 passes.
bool within_age_window(std::uint64_t ts, std::uint64_t now_ms) {
  return ts <= saturating_add(now_ms, kPendingAgeWindowMs) && saturating_add(ts, kPendingAgeWindowMs) >= now_ms;
}

// The line without its line feed, a trailing carriage return and surrounding white space.
std::string_view clean_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return trim_white_space(line);
}

// Other keys in the header are ignored. An empty hash is accepted here, but it matches no account
// later, because saving and loading both refuse an empty hash of their own.
std::optional<std::string> parse_header(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto hash = parsed->find("user_hash");
  if (hash == parsed->end() || !hash->is_string()) return std::nullopt;
  return hash->get<std::string>();
}

std::optional<PendingEvent> admit(Result<PendingEvent> event, std::uint64_t now_ms,
                                  std::string_view running_version) {
  if (!event || !within_age_window(event->ts, now_ms)) return std::nullopt;
  if (event->app_version) {
    if (!is_valid_version_text(*event->app_version)) return std::nullopt;
    // An event of the running version then looks like a freshly made one, and pending_file_text
    // stamps it again on the next save. A different version stays on the event, so it keeps naming
    // the program that produced it.
    if (*event->app_version == running_version) event->app_version.reset();
  }
  event->attempts = 0;
  return std::move(*event);
}

std::uint64_t wall_now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(core::wall_clock_ms(), 0)); }

// Guards both saving and loading, so events are never tied to an empty or anonymous account.
bool is_usable_hash(std::string_view hash) { return !hash.empty() && hash != kAnonUserHash; }

}  // namespace

LoadedPending load_pending_events(std::string_view text, std::uint64_t now_ms, std::string_view running_version) {
  LoadedPending loaded;
  bool first = true;
  while (!text.empty()) {
    // Without a further line feed, find returns npos and min turns it into the rest of the text.
    // "a\nb" gives the lines a and b, and a closing line feed adds no empty line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = clean_line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    // The first line is taken as the header even when it is blank or broken. Later lines are still
    // parsed and counted, but without a hash the callers do not use their events.
    if (first) {
      first = false;
      loaded.user_hash = parse_header(line);
      continue;
    }
    if (line.empty()) continue;
    ++loaded.event_lines;
    auto parsed = parse_event_line(line);
    // Counted before admission, so a file holding only expired events still counts as readable and
    // is not set aside as bad.
    if (parsed) ++loaded.readable_lines;
    if (auto event = admit(std::move(parsed), now_ms, running_version)) loaded.events.push_back(std::move(*event));
  }
  return loaded;
}

// Blank text gives false, as does a valid header with no event lines. With three event lines, one
// that parses is enough for false.
bool holds_no_readable_event(std::string_view text, const LoadedPending& loaded) {
  if (trim_white_space(text).empty()) return false;
  return !loaded.user_hash || (loaded.event_lines > 0 && loaded.readable_lines == 0);
}

std::string pending_file_text(std::string_view user_hash, const std::vector<PendingEvent>& events,
                              std::string_view running_version) {
  core::OrderedJson header = core::OrderedJson::object();
  header["user_hash"] = user_hash;
  std::string text = core::dump_json(header);
  text.push_back('\n');
  for (const PendingEvent& event : events) {
    core::OrderedJson line = event_json(event);
    // event_json writes appVersion last, so adding it here puts it at the same place in the key
    // order.
    if (!event.app_version) line["appVersion"] = running_version;
    text += core::dump_json(line);
    text.push_back('\n');
  }
  return text;
}

PendingEventsFile::PendingEventsFile(platform::FileAccess& files, DataDir data_dir, PlainLineWriter write_line,
                                     std::function<std::string()> app_version)
    : files_(files),
      data_dir_(std::move(data_dir)),
      write_line_(std::move(write_line)),
      app_version_(std::move(app_version)) {}

std::filesystem::path PendingEventsFile::path() const { return data_dir_() / kPendingFileName; }

std::filesystem::path PendingEventsFile::bad_path() const {
  return data_dir_() / (std::string(kPendingFileName) + ".bad");
}

std::optional<std::string> PendingEventsFile::read_bytes(const std::filesystem::path& path) {
  auto bytes = files_.read_file(path, kMaxPendingFileBytes);
  if (!bytes) {
    // Anything but a missing file is left in place, with the reason.
    if (bytes.error().code != "file_missing") {
      write_line_(fmt::format("[TELEMETRY] bekleyen olay dosyası okunmadı ({}) — olduğu gibi bırakıldı",
                              describe(bytes.error())));
    }
    return std::nullopt;
  }
  return std::move(*bytes);
}

// A file nobody can read is most likely the trace of a fault (a torn write, a
// bug in an older writer); one copy is enough to look at it, so the newest
// replaces an older one.
bool PendingEventsFile::keep_as_bad(std::string_view bytes) {
  const std::string bad_name = bad_path().filename().string();
  if (auto kept = files_.replace_file(bad_path(), bytes); !kept) {
    write_line_(fmt::format("[TELEMETRY] bekleyen olay dosyasında okunur olay yok ({} bayt) — {} yazılamadı: {}",
                            bytes.size(), bad_name, describe(kept.error())));
    return false;
  }
  write_line_(fmt::format("[TELEMETRY] bekleyen olay dosyasında okunur olay yok ({} bayt) — {} olarak saklandı",
                          bytes.size(), bad_name));
  return true;
}

std::size_t PendingEventsFile::save_pending_events() {
  const std::string user = telemetry_user().hash();
  // Checked before the queue is drained, so events stay queued while no account is known.
  if (!is_usable_hash(user)) return 0;
  std::vector<PendingEvent> taken = take_all_events();
  if (taken.empty()) return 0;

  const std::string version = app_version_();
  std::vector<PendingEvent> written;
  Status saved;
  {
    std::lock_guard lock(file_mutex_);
    // Resolved once, so the read and the replace below hit the same file even if the data folder's
    // answer changes in between.
    const std::filesystem::path target = path();
    if (const auto bytes = read_bytes(target)) {
      LoadedPending existing;
      // Bytes that are not UTF-8 leave `existing` without a hash, so nothing is merged from them
      // and they are set aside below.
      if (is_valid_utf8(*bytes)) existing = load_pending_events(*bytes, wall_now(), version);
      // A missing hash compares unequal too. Moving the events out does not disturb the check
      // below, which looks at the hash and the line counts only.
      if (existing.user_hash == user) written = std::move(existing.events);
      // The replace below would discard it without a trace otherwise.
      if (!is_valid_utf8(*bytes) || holds_no_readable_event(*bytes, existing)) (void)keep_as_bad(*bytes);
    }
    // Copied rather than moved, because `taken` is still needed if the write fails.
    written.insert(written.end(), taken.begin(), taken.end());
    if (written.size() > kTelemetryQueueCap) {
      // Drops from the front, where the file's older events stand. With a cap of 5000, 4,990
      // events on file plus 30 taken make 5,020, so the first 20 go.
      written.erase(written.begin(), written.end() - static_cast<std::ptrdiff_t>(kTelemetryQueueCap));
    }
    saved = files_.replace_file(target, pending_file_text(user, written, version));
  }

  // Handled after the lock is released. On failure only `taken` goes back, not the merged list:
  // the file's own events are still on disk and would otherwise exist twice.
  if (!saved) {
    data_folder_writes().failed(kPendingFileName, describe(saved.error()));
    write_line_(fmt::format("[TELEMETRY] bekleyen olaylar diske yazılamadı: {}", describe(saved.error())));
    // The old file is untouched by a failed replace; the taken events would
    // otherwise be gone, so they wait in the queue for the next flush or save.
    requeue_events_front(std::move(taken));
    return 0;
  }
  data_folder_writes().succeeded(kPendingFileName);
  run_delivery_hook(written);
  write_line_(fmt::format("[TELEMETRY] {} bekleyen olay diske yazıldı (sonraki açılışta aynı hesapla gönderilir)",
                          written.size()));
  // Includes events merged from the file, so the count can exceed what was queued.
  return written.size();
}

std::size_t PendingEventsFile::load_at_start(std::string_view user_hash) {
  if (!is_usable_hash(user_hash)) return 0;
  LoadedPending loaded;
  {
    std::lock_guard lock(file_mutex_);
    const std::filesystem::path target = path();
    const auto text = read_bytes(target);
    if (!text) return 0;
    // Bytes that are no text hold no event either: kept as the junk they are, like unreadable text.
    const bool is_text = is_valid_utf8(*text);
    if (is_text) loaded = load_pending_events(*text, wall_now(), app_version_());
    // When the copy cannot be written the file stays where it is, for a later start.
    if ((!is_text || holds_no_readable_event(*text, loaded)) && !keep_as_bad(*text)) return 0;
    // Deleted under the lock and before the events are requeued; a save running in between could
    // otherwise merge the same events from both file and queue. The error_code overload reports a
    // failure without throwing.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  // The file has been consumed by now, so events of another account end here.
  if (loaded.user_hash != user_hash || loaded.events.empty()) return 0;
  // Taken before the move below, which gives the vector away.
  const std::size_t count = loaded.events.size();
  requeue_events_front(std::move(loaded.events));
  return count;
}

}  // namespace orvek::services
