#pragma once
// Tidies the calibration dump folder ("score_crops" in the data folder) once
// per start: with the dump off every dump file left from earlier runs goes;
// with it on the newest 100 stay. Only regular files whose lower-cased name
// starts with one of the dump prefixes and ends with ".png" are touched.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string_view>

namespace orvek::app {

inline constexpr std::size_t kCalibrationDumpsKept = 100;
inline constexpr std::chrono::milliseconds kCalibrationCleanupDelay{3000};

struct CalibrationCleanup {
  std::size_t found = 0;    // dump files listed
  std::size_t deleted = 0;  // deletions that succeeded
};

/// True for a file name the screen readers' dumps use ("Calib_score_1.PNG").
[[nodiscard]] bool is_calibration_dump_name(std::string_view file_name);

/// Cleans `folder` now; a missing folder or an unreadable listing does nothing.
CalibrationCleanup clean_calibration_folder(const std::filesystem::path& folder, bool dump_on);

/// The thread's body: waits 3 s on the program clock (a stop ends the wait
/// and the work), then cleans the dump folder of resolve_data_dir().
void clean_calibration_dumps(bool dump_on, std::stop_token stop = {});

/// Runs clean_calibration_dumps on a detached thread: start-up does not wait
/// for it, and it ends by itself after one pass.
void start_calibration_cleanup(bool dump_on);

}  // namespace orvek::app
