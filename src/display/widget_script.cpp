#include "display/widget_script.h"

#include <system_error>

#include "capture/probe_text.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/thread.h"
#include "display/widget_files.h"
#include "ocr/unicode_text.h"

namespace orvek::display {

namespace fs = std::filesystem;
using widget_files::read_from;
using widget_files::size_of;

namespace {

constexpr std::string_view kLogName = "widget-install.log";
constexpr std::string_view kStderrName = "widget-install.stderr.txt";

// The log only ever grows and the status reads its end on every poll, so a
// long history is cut to its last lines (whole lines, replaced by a rename).
void trim_install_log(const fs::path& log) {
  const auto size = size_of(log);
  if (!size || *size <= kInstallLogLimitBytes) return;
  // One byte more than is kept: when it is a line break, the kept part
  // starts with a whole line, which stays.
  auto tail = read_from(log, *size - kInstallLogKeptBytes - 1);
  if (!tail) return;
  const std::size_t first_break = tail->find('\n');
  tail->erase(0, first_break == std::string::npos ? 1 : first_break + 1);
  fs::path temporary = log;
  temporary += ".tmp";
  std::error_code error;
  if (widget_files::write_text(temporary, *tail) || (fs::rename(temporary, log, error), error)) {
    widget_files::remove_quietly(temporary);
    log::warn("gb-auto", "widget-install.log kısaltılamadı");
  }
}

// The checked bytes go to the host as the command text itself, with the
// script's own path as its name ($0, from which it finds its folder): the
// file is never read again, so a script swapped after the check never runs.
std::vector<std::string> script_arguments(const std::string& script_text, const fs::path& script,
                                          std::vector<std::string> script_args) {
  std::vector<std::string> args{"-c", script_text, script.string()};
  args.insert(args.end(), std::make_move_iterator(script_args.begin()), std::make_move_iterator(script_args.end()));
  return args;
}

std::vector<std::string> install_arguments(const fs::path& log_dir, ScriptFlags flags, bool package_on_stdin) {
  std::vector<std::string> args{"-LogDir", log_dir.string()};
  if (flags.force_shutdown) args.emplace_back("-ForceShutdown");
  if (flags.skip_retry_if_game) args.emplace_back("-SkipRetryIfGame");
  if (package_on_stdin) args.emplace_back("-PackageOnStdin");
  return args;
}

// Notes once, in the log only, that the game started while the script runs.
std::jthread start_game_observer(const WidgetPorts& ports, ScriptFlags flags, std::int64_t started_ms) {
  if (!flags.observe_game) return {};
  return core::start_thread("orvek-gb-observe", [&ports, flags, started_ms](std::stop_token stop) {
    while (core::sleep_for(std::chrono::seconds(5), stop)) {
      if (!ports.sys_sensor_on() || ports.snapshot_lists_game() != true) continue;
      const std::int64_t seconds = (core::monotonic_ms() - started_ms) / 1000;
      log::info("gb-auto",
                "(gözlem) kurulum sürerken Valorant açıldı (koşu +{} sn; K08/H6 yeniden-deneme kapısı {}) (DT6)", seconds,
                flags.skip_retry_if_game ? "AÇIK — betik 0x80073D02'de ikinci denemeyi yapmaz"
                                         : "KAPALI — ORVEK_WIDGET_RETRY_GAMECHECK=1 açar");
      return;
    }
  });
}

// The file's bytes when they are byte for byte the ones this build shipped.
// The install folder sits beside the program where anything running as the
// user can write, and what is found there runs with the user's rights, so
// only these bytes, read once, are used: never the file again.
struct Checked {
  std::string_view noun;
  std::string_view refusal;
};
constexpr Checked kScript{"betik", "betik çalıştırılmadı"};
constexpr Checked kPackage{"paket", "paket kurulmadı"};

std::optional<std::string> shipped_bytes(const fs::path& file, std::string_view expected_sha256, Checked what) {
  auto bytes = read_from(file, 0);
  if (!bytes) {
    log::warn("gb-auto", "widget kurulumu: {} okunamadı — {}", file.filename().string(), what.refusal);
    return std::nullopt;
  }
  const std::string found = core::sha256_hex(*bytes);
  if (!found.empty() && found == expected_sha256) return bytes;
  log::warn("gb-auto", "widget kurulumu: {} bu sürümle gelen {} değil (SHA-256 {}, beklenen {}) — {}",
            file.filename().string(), what.noun, found, expected_sha256, what.refusal);
  return std::nullopt;
}

ScriptRunOutcome run_result(const Result<platform::CommandOutput>& output) {
  if (output) return ScriptExit{output->exit_code};
  const std::string& code = output.error().code;
  if (code == "command_timed_out") {
    log::warn("gb-auto", "widget kurulumu {} sn'de bitmedi — süreç sonlandırıldı", kScriptTimeLimit.count());
    return ScriptTimeout{};
  }
  if (code == "command_wait_failed") {
    log::warn("gb-auto", "widget kurulumu beklenemedi: {}", output.error().detail);
  } else {
    log::warn("gb-auto", "widget kurulumu: powershell.exe başlatılamadı: {}", output.error().detail);
  }
  return ScriptNoStart{};
}

void log_error_output(const fs::path& stderr_file) {
  const auto text = read_from(stderr_file, 0);
  if (!text) return;
  std::string shown(ocr::first_chars(core::trim_ascii(capture::replace_invalid_utf8(*text)), 400));
  if (shown.empty()) return;
  for (char& c : shown) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  log::warn("gb-auto", "widget-install.ps1 stderr: {}", shown);
}

}  // namespace

ScriptRun run_install_script(const WidgetPorts& ports, const fs::path& script, const fs::path& log_dir,
                             ScriptFlags flags) {
  const fs::path log = log_dir / kLogName;
  const fs::path stderr_file = log_dir / kStderrName;
  const std::uintmax_t size_before = size_of(log).value_or(0);
  const bool keeps_stderr = !widget_files::write_text(stderr_file, "");

  ScriptRun run;
  Result<platform::CommandOutput> output = fail("command_start_failed", "not run");
  // A script or a package that is not ours is never used: the run ends as
  // one whose host could not start it. A missing package is the script's
  // to report ("MSIX yok"); a package that is there is handed over as read.
  const std::optional<std::string> script_text = shipped_bytes(script, ports.install_script_sha256, kScript);
  const fs::path package_file = script.parent_path() / kWidgetPackageName;
  std::optional<std::string> package;
  bool shipped = script_text.has_value();
  if (shipped && widget_files::exists(package_file)) {
    package = shipped_bytes(package_file, ports.package_sha256, kPackage);
    shipped = package.has_value();
  }
  if (shipped) {
    platform::Command command{.program = ports.script_host,
                              .args = script_arguments(*script_text, script, install_arguments(log_dir, flags, package.has_value())),
                              .time_limit = kScriptTimeLimit,
                              .standard_input = std::move(package)};
    std::jthread observer = start_game_observer(ports, flags, core::monotonic_ms());
    output = ports.run_command(std::move(command));
  }
  run.result = shipped ? run_result(output) : ScriptRunOutcome(ScriptNoStart{});
  const bool never_started = !output && output.error().code != "command_timed_out" &&
                             output.error().code != "command_wait_failed";
  if (!never_started && keeps_stderr) {
    if (output && !output->standard_error.empty()) (void)widget_files::write_text(stderr_file, output->standard_error);
    log_error_output(stderr_file);
  }

  const auto size_after = size_of(log);
  std::optional<std::string> new_part;
  if (size_after && *size_after > size_before) new_part = read_from(log, size_before);
  if (!new_part) {
    log::warn("gb-auto", "widget-install.ps1 bu koşuda log yazmadı (sonuç={}) — eski son satır kullanılmıyor",
              debug_form(run.result));
    return run;
  }
  const std::string text = capture::replace_invalid_utf8(*new_part);
  for (const std::string& line : script_lines_for_log(text)) log::info("gb-auto", "betik: {}", compact_app_list(line));
  run.last_line = last_log_line(text);
  trim_install_log(log);
  return run;
}

std::optional<WidgetInstallOutcome> read_last_install_outcome(const fs::path& data_dir) {
  const fs::path log = data_dir / kLogName;
  const auto size = size_of(log);
  if (!size) return std::nullopt;
  const std::uintmax_t from = *size > kInstallLogKeptBytes ? *size - kInstallLogKeptBytes : 0;
  const auto tail = read_from(log, from);
  if (!tail) return std::nullopt;
  const auto line = last_log_line(capture::replace_invalid_utf8(*tail));
  if (!line) return std::nullopt;
  return parse_install_outcome(*line);
}

Registration query_widget_registration(const WidgetPorts& ports, const fs::path& install_folder) {
  const fs::path script = install_folder / kRegistrationScriptName;
  const std::optional<std::string> script_text = shipped_bytes(script, ports.registration_script_sha256, kScript);
  if (!script_text) return Registration::Unconfirmed;
  platform::Command command{.program = ports.script_host,
                            .args = script_arguments(*script_text, script, {"-Name", "OrvekWidget"}),
                            .time_limit = kRegistrationTimeLimit};
  const auto output = ports.run_command(std::move(command));
  if (!output || output->exit_code != 0) return Registration::Unconfirmed;
  const std::string text = capture::replace_invalid_utf8(output->standard_output);
  const std::string family = core::ascii_lower(kWidgetFamily);
  for (std::string_view line : split_log_lines(text)) {
    line = core::trim_ascii(line);
    while (line.starts_with("\xEF\xBB\xBF")) line = core::trim_ascii(line.substr(3));
    if (core::ascii_lower(line) == family) return Registration::Registered;
  }
  return Registration::NotRegistered;
}

}  // namespace orvek::display
