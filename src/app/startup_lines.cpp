/*
 * Turns the command line, switches, OS version and update stamp into start-up's flags and log
 * lines. read_startup_switches samples the environment and arguments; startup_flags combines the
 * result without reading anything itself. The update line goes through parse_update_stamp first,
 * and a stamp that does not parse gives the same line as no stamp at all. The functions hold no
 * state, so their order matters only where one takes another's result.
 */
#include "app/startup_lines.h"

#include <fmt/format.h>

#include <charconv>

#include "app/text_util.h"
#include "services/switches.h"

namespace orvek::app {

namespace {

std::optional<std::int64_t> parse_signed_ms(std::string_view text) {
  // std::from_chars accepts a leading "-" but not "+", so one plus is removed by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error covers overflow and text without digits, the end position
  // covers leftovers, as in "12a".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string age_text(std::int64_t stamp_ms, std::int64_t now_ms) {
  if (now_ms < stamp_ms) return "? sn (saat geri alınmış)";
  // Whole seconds, cut off: 61999 ms reads as 61.
  return fmt::format("{} sn", (now_ms - stamp_ms) / 1000);
}

}  // namespace

bool has_dump_calibration_arg(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kDumpCalibrationArg) return true;
  }
  return false;
}

StartupSwitches read_startup_switches(std::span<const std::string> args) {
  using services::SwitchId;
  StartupSwitches switches;
  switches.hide_native_overlay = services::read_switch_now(SwitchId::HideNativeOverlay);
  switches.dump_calibration_env = services::apply_reading_rule(services::switch_spec(SwitchId::DumpCalibration).rule,
                                                               services::raw_switch_text(SwitchId::DumpCalibration));
  // The argument is only looked for when the variable says nothing.
  switches.dump_calibration_arg = !switches.dump_calibration_env && has_dump_calibration_arg(args);
  switches.no_dcomp = services::read_switch_now(SwitchId::NoDcomp);
  return switches;
}

StartupFlags startup_flags(const StartupSwitches& switches) {
  StartupFlags flags;
  flags.native_overlay_hidden = switches.hide_native_overlay;
  // False only when ORVEK_NO_DCOMP is present and ORVEK_HIDE_NATIVE_OVERLAY is absent; hiding wins
  // when both are present.
  flags.dcomp_host_active = switches.hide_native_overlay || !switches.no_dcomp;
  flags.calibration_dump = switches.dump_calibration_env || switches.dump_calibration_arg;
  return flags;
}

std::string os_text(const platform::OsVersion& version) {
  // Build " 22631 ", revision 3007 and release "23H2" give "22631.3007/23H2"; a blank release
  // drops the slash too.
  const std::string_view build = version.current_build ? trim(*version.current_build) : std::string_view();
  if (build.empty()) return std::string(kUnknownText);
  std::string text(build);
  if (version.update_revision) text += fmt::format(".{}", *version.update_revision);
  if (version.display_version) {
    if (const std::string_view display = trim(*version.display_version); !display.empty()) {
      text += '/';
      text += display;
    }
  }
  return text;
}

std::string boot_line(std::string_view app_version, const platform::OsVersion& version,
                      const std::optional<std::filesystem::path>& executable) {
  const std::string exe = executable && !executable->empty() ? executable->string() : std::string(kUnknownText);
  return fmt::format("[BOOT] orvek v{} os={} exe={}", app_version, os_text(version), exe);
}

std::optional<UpdateStamp> parse_update_stamp(std::string_view text) {
  text = trim(text);
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view version = trim(text.substr(0, bar));
  std::string_view rest = text.substr(bar + 1);
  // Without a second "|" find returns npos and substr takes all the rest. "1.4.0|1700000000000|x"
  // gives version "1.4.0" and time 1700000000000.
  const std::string_view time = trim(rest.substr(0, rest.find('|')));
  const auto started = parse_signed_ms(time);
  // parse_signed_ms lets zero and negative numbers through; they are refused here.
  if (version.empty() || !started || *started <= 0) return std::nullopt;
  return UpdateStamp{std::string(version), *started};
}

std::string update_age_line(const std::optional<std::string>& stamp_text, std::string_view app_version,
                            std::int64_t now_ms) {
  const auto stamp = stamp_text ? parse_update_stamp(*stamp_text) : std::nullopt;
  if (!stamp) {
    return "[UPDATE-AGE] uygulama-içi güncelleme kaydı yok (ilk kurulum / elle kurulum / bu özellikten önceki sürüm)";
  }
  const std::string age = age_text(stamp->started_ms, now_ms);
  // The same version as before the update means it did not take effect. With a stamp from 1.4.0 at
  // 1000000 and now at 1090500, the age is 90 s; running 1.4.0 takes this branch, running 1.5.0
  // the line below.
  if (stamp->from_version == app_version) {
    return fmt::format(
        "[UPDATE-AGE] son uygulama-içi güncelleme {} önce v{}'den başlatıldı ama sürüm DEĞİŞMEDİ (kurulum "
        "tamamlanmadı / iptal)",
        age, stamp->from_version);
  }
  return fmt::format("[UPDATE-AGE] güncellemeden beri {} (v{} → v{}; uygulama-içi güncellemenin başlangıcından)", age,
                     stamp->from_version, app_version);
}

std::string calibration_dump_line(bool calibration_dump) {
  return fmt::format("[ORVEK] calibration dump: {}", calibration_dump ? "ON (score_crops/)" : "OFF");
}

std::string native_overlay_line(bool native_overlay_hidden, bool no_dcomp) {
  const char* surface = native_overlay_hidden ? "HIDDEN (widget-only)" : "VISIBLE";
  // Hiding is tested first, so it names the role even when ORVEK_NO_DCOMP is present too; the host
  // text below depends on ORVEK_NO_DCOMP alone.
  const char* role = native_overlay_hidden ? "kapali (ORVEK_HIDE_NATIVE_OVERLAY)"
                     : no_dcomp            ? "birincil (ORVEK_NO_DCOMP)"
                                           : "yedek (yalniz DComp host ya da kopru basarisiz olursa)";
  const char* host = no_dcomp ? "kapali (ORVEK_NO_DCOMP)" : "etkin (setup'ta baslar)";
  return fmt::format("[ORVEK] native overlay: {} — webwin: {}; DComp host: {}", surface, role, host);
}

}  // namespace orvek::app
