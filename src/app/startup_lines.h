#pragma once
// What start-up reads from its command line and environment, and the four
// lines it writes about itself before the shell exists: the "[BOOT]" line,
// the age of the last in-app update, the calibration dump and the overlay
// surfaces. Everything here is pure apart from read_startup_switches.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_info.h"

namespace orvek::app {

inline constexpr std::string_view kUnknownText = "bilinmiyor";
inline constexpr std::string_view kDumpCalibrationArg = "--dump-calibration";

/// The start-up switches, each present or absent: a variable is present
/// when it is set to valid UTF-8, whatever its value ("" and "0" included).
struct StartupSwitches {
  bool hide_native_overlay = false;  // ORVEK_HIDE_NATIVE_OVERLAY
  bool dump_calibration_env = false;  // ORVEK_DUMP_CALIBRATION
  bool dump_calibration_arg = false;  // "--dump-calibration" on the command line
  bool no_dcomp = false;              // ORVEK_NO_DCOMP
};

/// The process-wide flags start-up sets from them.
struct StartupFlags {
  bool native_overlay_hidden = false;
  bool dcomp_host_active = false;
  bool calibration_dump = false;

  friend bool operator==(const StartupFlags&, const StartupFlags&) = default;
};

/// True when some argument after the program path (args[0], never compared)
/// is exactly "--dump-calibration".
[[nodiscard]] bool has_dump_calibration_arg(std::span<const std::string> args);

/// The switches as the environment holds them now. ORVEK_DUMP_CALIBRATION is
/// read directly, so its lazily held cell for the screen readers stays unread.
[[nodiscard]] StartupSwitches read_startup_switches(std::span<const std::string> args);

/// The overlay is hidden by ORVEK_HIDE_NATIVE_OVERLAY; the native host is
/// wanted when the overlay is hidden or ORVEK_NO_DCOMP is absent; the dump is
/// on by the variable or the argument.
[[nodiscard]] StartupFlags startup_flags(const StartupSwitches& switches);

/// The build, "." and the revision when known, "/" and the release name
/// when not empty; "bilinmiyor" when the build is missing or empty.
[[nodiscard]] std::string os_text(const platform::OsVersion& version);

/// "[BOOT] orvek v{version} os={os} exe={exe}"; exe "bilinmiyor" when unknown.
[[nodiscard]] std::string boot_line(std::string_view app_version, const platform::OsVersion& version,
                                    const std::optional<std::filesystem::path>& executable);

/// The stamp an in-app update leaves: "{from version}|{ms since the Unix epoch}".
struct UpdateStamp {
  std::string from_version;
  std::int64_t started_ms = 0;

  friend bool operator==(const UpdateStamp&, const UpdateStamp&) = default;
};

/// nullopt when the version is empty or the time is not a decimal number
/// (optional sign) above 0. Parts after the second "|" are ignored.
[[nodiscard]] std::optional<UpdateStamp> parse_update_stamp(std::string_view text);

/// The "[UPDATE-AGE]" line for the stamp file's text (nullopt: the file is
/// missing or unreadable), the running version and now in ms since the epoch.
[[nodiscard]] std::string update_age_line(const std::optional<std::string>& stamp_text, std::string_view app_version,
                                          std::int64_t now_ms);

/// "[ORVEK] calibration dump: ON (score_crops/)" or "... OFF".
[[nodiscard]] std::string calibration_dump_line(bool calibration_dump);

/// "[ORVEK] native overlay: {surface} — webwin: {role}; DComp host: {host}".
[[nodiscard]] std::string native_overlay_line(bool native_overlay_hidden, bool no_dcomp);

}  // namespace orvek::app
