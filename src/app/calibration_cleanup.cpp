/*
 * Deletes leftover dump images from one folder in a single delayed pass on a background thread.
 * The pass lists the matching files with their write times, then either removes the whole list or
 * sorts it by age and removes the oldest beyond the kept number. File system errors are absorbed
 * through error codes, so a file that cannot be examined or removed is passed over.
 */
#include "app/calibration_cleanup.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "app/data_dir.h"
#include "app/data_files.h"
#include "app/text_util.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/thread.h"

namespace orvek::app {

namespace {

// Compared with a lower-cased name, so a prefix containing a capital would never match. The
// underscore counts: "present_1.png" matches, "present1.png" does not.
constexpr std::array<std::string_view, 6> kDumpPrefixes = {"calib", "vsdiag", "livediag", "slot", "creport", "present_"};

struct DumpFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
};

std::vector<DumpFile> list_dump_files(const std::filesystem::path& folder, std::error_code& ec) {
  std::vector<DumpFile> found;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Separate from the listing's own error code, so one unreadable entry is skipped without
    // ending the walk.
    std::error_code entry_ec;
    // symlink_status: a link named like a dump is not a dump.
    if (!std::filesystem::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    if (!is_calibration_dump_name(it->path().filename().string())) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    found.push_back({it->path(), written});
  }
  return found;
}

// Removes the first `count` entries, so the caller must put the files to lose at the front.
// `count` must not exceed the list's size.
std::size_t delete_files(const std::vector<DumpFile>& files, std::size_t count) {
  std::size_t deleted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::error_code ec;
    // A file a reader is still writing may refuse; it is simply not counted.
    if (std::filesystem::remove(files[i].path, ec)) ++deleted;
  }
  return deleted;
}

}  // namespace

bool is_calibration_dump_name(std::string_view file_name) {
  if (!is_valid_utf8(file_name)) return false;
  const std::string lower = ascii_lower(file_name);
  if (!lower.ends_with(".png")) return false;
  return std::any_of(kDumpPrefixes.begin(), kDumpPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

CalibrationCleanup clean_calibration_folder(const std::filesystem::path& folder, bool dump_on) {
  CalibrationCleanup result;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return result;
  std::vector<DumpFile> dumps = list_dump_files(folder, ec);
  if (dumps.empty()) return result;
  result.found = dumps.size();

  if (!dump_on) {
    result.deleted = delete_files(dumps, dumps.size());
    log::info("calib-clean", "bayrak kapalı — {} kalıntı PNG silindi (score_crops/)", result.deleted);
    return result;
  }
  // This return also keeps the subtraction below from wrapping around. With 130 dumps the 30
  // oldest go; a failed deletion is not made up for by removing a newer file.
  if (dumps.size() <= kCalibrationDumpsKept) return result;
  std::stable_sort(dumps.begin(), dumps.end(),
                   [](const DumpFile& a, const DumpFile& b) { return a.written < b.written; });
  result.deleted = delete_files(dumps, dumps.size() - kCalibrationDumpsKept);
  log::info("calib-clean", "bayrak açık — {} eski PNG silindi, en yeni ~{} dosya tutuldu (score_crops/)", result.deleted,
            kCalibrationDumpsKept);
  return result;
}

// The stop token is looked at during the delay only; once the cleaning has begun it runs to its
// end.
void clean_calibration_dumps(bool dump_on, std::stop_token stop) {
  if (!core::sleep_for(kCalibrationCleanupDelay, stop)) return;
  (void)clean_calibration_folder(resolve_data_dir() / files::kCalibrationDumps, dump_on);
}

void start_calibration_cleanup(bool dump_on) {
  // Detached: one short pass that nothing waits for; ending the process ends it.
  core::start_thread("orvek-calib-clean", [dump_on](std::stop_token stop) { clean_calibration_dumps(dump_on, stop); })
      .detach();
}

}  // namespace orvek::app
