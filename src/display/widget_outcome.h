#pragma once
// What one run of the widget's install script came to: the script's own
// verdict in its last log line, the class of the run (which decides whether
// the run series of this app version goes on), the label and telemetry codes
// that report it, and the packages Windows named as holding the install.
// Pure functions of their inputs; nothing here touches a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek::display {

/// The run's own result: the script's exit code, killed at its time limit, or
/// never started (or the wait for it failed).
struct ScriptExit {
  std::int32_t code = 0;
  friend bool operator==(const ScriptExit&, const ScriptExit&) = default;
};
struct ScriptTimeout {
  friend bool operator==(const ScriptTimeout&, const ScriptTimeout&) = default;
};
struct ScriptNoStart {
  friend bool operator==(const ScriptNoStart&, const ScriptNoStart&) = default;
};
using ScriptRunOutcome = std::variant<ScriptExit, ScriptTimeout, ScriptNoStart>;

/// "Exit(3)", "Timeout", "NoStart".
[[nodiscard]] std::string debug_form(const ScriptRunOutcome& run);

enum class OutcomeKind : std::uint8_t { Installed, AlreadyInstalled, Failed, MsixMissing, Unknown };

struct WidgetInstallOutcome {
  OutcomeKind kind = OutcomeKind::Unknown;
  /// Only for Failed: the text after "HATA:", trimmed, at most 600 characters.
  std::string detail;
  friend bool operator==(const WidgetInstallOutcome&, const WidgetInstallOutcome&) = default;
};

/// "installed", "already_installed", "failed", "msix_missing", "unknown".
[[nodiscard]] std::string_view serialised_name(OutcomeKind kind) noexcept;
/// For log lines: the variant name, with the detail shortened by compact_app_list.
[[nodiscard]] std::string debug_form(const std::optional<WidgetInstallOutcome>& outcome);

enum class RunClass : std::uint8_t { Success, Permanent, Transient };

/// The HRESULT of a package still in use (ERROR_PACKAGES_IN_USE).
inline constexpr std::string_view kPackagesInUse = "80073D02";
inline constexpr std::size_t kMaxDetailChars = 600;
inline constexpr std::size_t kMaxLockingApps = 8;

/// One log line as the script wrote it: byte-order marks, white space and a
/// leading "[…] " stamp dropped.
[[nodiscard]] std::string strip_log_stamp(std::string_view line);
[[nodiscard]] WidgetInstallOutcome parse_install_outcome(std::string_view line);
[[nodiscard]] RunClass classify_install_run(const ScriptRunOutcome& run,
                                            const std::optional<WidgetInstallOutcome>& outcome);
[[nodiscard]] std::string install_class_label(RunClass run_class, const ScriptRunOutcome& run,
                                              const std::optional<WidgetInstallOutcome>& outcome);

/// Eight upper-case hexadecimal digits, after "hresult:" or at the start.
[[nodiscard]] std::optional<std::string> parse_hresult(std::string_view text);
/// Package names after "need to be closed", at most eight, without repeats.
[[nodiscard]] std::vector<std::string> parse_locking_apps(std::string_view detail);
[[nodiscard]] bool is_microsoft_package(std::string_view name);
/// The text for logs: Microsoft packages named, the player's other apps counted.
[[nodiscard]] std::string compact_app_list(std::string_view text);

enum class RunMode : std::uint8_t { Auto, User, UserForce };
[[nodiscard]] std::string_view mode_name(RunMode mode) noexcept;

[[nodiscard]] std::string install_event_code(bool success, const std::optional<WidgetInstallOutcome>& outcome,
                                             RunMode mode);
[[nodiscard]] std::optional<std::string> upgrade_event_code(bool success,
                                                            const std::optional<WidgetInstallOutcome>& outcome);
[[nodiscard]] std::optional<std::string> classify_package_in_use(bool success,
                                                                 const std::optional<WidgetInstallOutcome>& outcome);

/// The new part of the log in the form it is logged: cleaned lines, more than
/// 14 kept as the first 12, a "… (+N satır)" line and the last one.
[[nodiscard]] std::vector<std::string> script_lines_for_log(std::string_view new_part);
/// The lines of `text` split at line feeds, each without its trailing carriage return.
[[nodiscard]] std::vector<std::string_view> split_log_lines(std::string_view text);
/// The last non-empty line of `text`, byte-order marks and white space dropped.
[[nodiscard]] std::optional<std::string> last_log_line(std::string_view text);

}  // namespace orvek::display
