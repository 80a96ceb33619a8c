/*
 * Turns the installer's shared state bytes, marker files and last logged outcome into a status for
 * the guide, and starts the guide's actions. Each action first checks for a run in progress, then
 * sets its state byte, deletes the markers that would hold the installer back, and hands the work
 * to an installer thread. The caller gets a word at once, while later progress is read from the
 * state bytes. When a thread cannot be started, the earlier state byte is put back, but deleted
 * markers stay deleted.
 */
#include "display/widget_commands.h"

#include <system_error>

#include "core/log.h"
#include "display/widget_files.h"

namespace orvek::display {

namespace fs = std::filesystem;
using widget_files::remove_quietly;

namespace {

// Blocked means three things together: no widget data folder, a last outcome of Failed, and an
// error code in its detail equal to kPackagesInUse. An old failure therefore stops counting once
// the widget is installed.
bool blocked_by_packages_in_use(bool installed, const std::optional<WidgetInstallOutcome>& outcome) {
  return !installed && outcome && outcome->kind == OutcomeKind::Failed &&
         parse_hresult(outcome->detail) == kPackagesInUse;
}

// "Microsoft.A, Microsoft.B +2 diğer uygulama", "+2 diğer uygulama", "(bildirilmedi)".
std::string apps_for_log(const std::vector<std::string>& apps) {
  if (apps.empty()) return "(bildirilmedi)";
  std::string text;
  std::size_t others = 0;
  // Only Microsoft package names are written out; the rest are counted, so the log does not show
  // which other apps the user has. One Microsoft.A and two others give "Microsoft.A +2 diğer
  // uygulama".
  for (const std::string& app : apps) {
    if (!is_microsoft_package(app)) {
      ++others;
      continue;
    }
    if (!text.empty()) text += ", ";
    text += app;
  }
  if (others != 0) text += (text.empty() ? "+" : " +") + std::to_string(others) + " diğer uygulama";
  return text;
}

}  // namespace

// 0 and unknown values both read as idle. Value 4 is set by the installer when the game is found
// running just before a forced install.
std::string_view force_state_name(std::uint8_t value) noexcept {
  switch (value) {
    case 1:
      return "running";
    case 2:
      return "ok";
    case 3:
      return "failed";
    case 4:
      return "game_running";
    default:
      return "idle";
  }
}

std::string_view upgrade_state_name(std::uint8_t value) noexcept {
  switch (value) {
    case 1:
      return "running";
    case 2:
      return "current";
    case 3:
      return "upgraded";
    case 4:
      return "failed";
    default:
      return "idle";
  }
}

WidgetState collect_widget_state(WidgetInstaller& installer) {
  const WidgetPorts& ports = installer.ports();
  WidgetStateBytes& bytes = installer.state();
  const fs::path data_dir = ports.data_dir();
  WidgetState state;
  state.installed = widget_data_folder_exists(ports);
  state.game_bar = game_bar_data_folder(ports).has_value();
  state.installing = bytes.install_running.load() != 0;
  state.opted_out = widget_files::exists(data_dir / "widget-optout");
  // The byte is read once, so both tests below see the same value even if the waiter thread clears
  // it meanwhile.
  const std::uint8_t deferred = bytes.deferred.load();
  if (deferred == 1) state.deferred = "install";
  if (deferred == 2) state.deferred = "upgrade";
  state.last_log = read_last_install_outcome(data_dir);
  state.in_use = blocked_by_packages_in_use(state.installed, state.last_log);
  // in_use can be true only when last_log holds a value, so it may be dereferenced here.
  // game_running stays empty, and becomes null in the JSON, when nothing is blocked or the sensor
  // is off.
  if (state.in_use) {
    state.locking_apps = parse_locking_apps(state.last_log->detail);
    if (ports.sys_sensor_on()) state.game_running = ports.snapshot_lists_game();
  }
  state.force = force_state_name(bytes.force_state.load());
  state.upgrade_check = upgrade_state_name(bytes.upgrade_state.load());
  return state;
}

core::Json widget_status_json(const WidgetState& state) {
  // Missing values are written as null rather than left out, so the reader finds the same keys in
  // every state. detail is given for a failure only.
  core::Json last_log = nullptr;
  if (state.last_log) {
    last_log = core::Json::object();
    last_log["kind"] = std::string(serialised_name(state.last_log->kind));
    last_log["detail"] =
        state.last_log->kind == OutcomeKind::Failed ? core::Json(state.last_log->detail) : core::Json(nullptr);
  }
  core::Json json = core::Json::object();
  json["installed"] = state.installed;
  json["gameBar"] = state.game_bar;
  json["installing"] = state.installing;
  json["optedOut"] = state.opted_out;
  json["deferred"] = state.deferred ? core::Json(*state.deferred) : core::Json(nullptr);
  json["lastLog"] = std::move(last_log);
  json["inUse"] = state.in_use;
  json["lockingApps"] = state.locking_apps;
  json["gameRunning"] = state.game_running ? core::Json(*state.game_running) : core::Json(nullptr);
  json["force"] = state.force;
  json["upgradeCheck"] = state.upgrade_check;
  return json;
}

core::Json WidgetCommands::widget_status() { return widget_status_json(collect_widget_state(installer_)); }

// force_state counts too, because a forced run sets it before its thread has claimed
// install_running. A running version check is not covered by its own byte here;
// check_widget_upgrade() tests that itself.
bool WidgetCommands::busy() const {
  const WidgetStateBytes& bytes = installer_.state();
  return bytes.install_running.load() != 0 || bytes.force_state.load() == 1;
}

// The attempt and retry files block another run for the same version, so every action deletes
// them. The opt-out and installed files go only for the two installing actions, since a version
// check must not undo a recorded removal.
void WidgetCommands::delete_series_markers(bool with_install_markers) {
  const fs::path data_dir = installer_.ports().data_dir();
  if (with_install_markers) {
    remove_quietly(data_dir / "widget-optout");
    remove_quietly(data_dir / "widget-installed.ok");
  }
  remove_quietly(data_dir / "widget-install.attempt");
  remove_quietly(data_dir / "widget-install.retry");
}

std::string WidgetCommands::reinstall_widget() {
  if (busy()) return "running";
  delete_series_markers(true);
  WidgetStateBytes& bytes = installer_.state();
  // Clears the result of an earlier forced run so the guide does not show it beside the new one;
  // the old value is kept in case no thread starts.
  const std::uint8_t force_before = bytes.force_state.exchange(0);
  log::info("gb-auto",
            "kullanıcı rehberden widget'ı yeniden kurmak istedi — opt-out/deneme işaretleri silindi, kurulum arka "
            "planda");
  installer_.ports().record_error_code("widget_reinstall_requested");
  // The threads belong to the installer and capture only it: it outlives them.
  WidgetInstaller& installer = installer_;
  const bool started = installer.threads().spawn("orvek-gb-reinstall", [&installer](std::stop_token) {
    installer.auto_configure_widget(RunMode::User);
  });
  if (started) return "started";
  // Restores the old value only if the byte is still 0, so a state set by another action in
  // between is kept.
  std::uint8_t cleared = 0;
  (void)bytes.force_state.compare_exchange_strong(cleared, force_before);
  return std::string(kThreadFailedWord);
}

std::string WidgetCommands::check_widget_upgrade() {
  if (busy()) return "running";
  if (!widget_data_folder_exists(installer_.ports())) return "not_installed";
  WidgetStateBytes& bytes = installer_.state();
  // The exchange is the claim: of two calls arriving together, the second gets 1 back and leaves
  // without starting a thread.
  const std::uint8_t before = bytes.upgrade_state.exchange(1);
  if (before == 1) return "running";
  delete_series_markers(false);
  log::info("gb-auto",
            "kullanıcı rehberden widget SÜRÜM KONTROLÜNÜ istedi — yalnız deneme işareti/sayaç silindi; yalnız betiğin "
            "sürüm kontrolü koşar, pin/Game Bar adımı YOK (DT4)");
  WidgetInstaller& installer = installer_;
  const bool started = installer.threads().spawn("orvek-gb-upgrade", [&installer, &bytes](std::stop_token) {
    (void)installer.install_widget_package(InstallKind::VersionCheck, RunMode::User);
    // A script run has already replaced 1 with its result. If the installer returned before
    // running the script, 1 is still there and becomes 4, so the guide does not show "running" for
    // good.
    std::uint8_t running = 1;
    (void)bytes.upgrade_state.compare_exchange_strong(running, 4);
  });
  if (started) return "started";
  std::uint8_t running = 1;
  (void)bytes.upgrade_state.compare_exchange_strong(running, before);
  return std::string(kThreadFailedWord);
}

std::string WidgetCommands::run_force_widget_install(bool consent) {
  const WidgetPorts& ports = installer_.ports();
  const auto outcome = read_last_install_outcome(ports.data_dir());
  const bool in_use = blocked_by_packages_in_use(widget_data_folder_exists(ports), outcome);
  // The order decides which word the guide gets when several reasons apply: a run in progress,
  // then missing consent, then no blocked install, then the game. An unknown game state does not
  // refuse.
  std::string refusal;
  if (busy()) {
    refusal = "running";
  } else if (!consent) {
    refusal = "no_consent";
  } else if (!in_use) {
    refusal = "not_in_use";
  } else if (ports.sys_sensor_on() && ports.snapshot_lists_game() == true) {
    refusal = "game_running";
  }
  if (!refusal.empty()) {
    log::info("gb-auto", "'kapat ve kur' isteği REDDEDİLDİ ({}) — zorla kapatma yapılmadı", refusal);
    return refusal;
  }
  WidgetStateBytes& bytes = installer_.state();
  // Set before the thread starts, so busy() turns away other actions from this moment.
  const std::uint8_t before = bytes.force_state.exchange(1);
  // With the opt-out and installed markers gone and no data folder, auto_configure_widget() takes
  // its first-install branch; either marker would lead it elsewhere.
  delete_series_markers(true);
  log::info("gb-auto",
            "kullanıcı İKİ AŞAMALI onayla 'uygulamaları kapatıp kur' istedi — Windows'un son hata iletisindeki "
            "kapatılacak uygulamalar: {}; kurulum arka planda -ForceApplicationShutdown ile",
            apps_for_log(parse_locking_apps(outcome->detail)));
  ports.record_error_code("widget_force_requested");
  WidgetInstaller& installer = installer_;
  const bool started = installer.threads().spawn("orvek-gb-force", [&installer, &bytes](std::stop_token) {
    installer.auto_configure_widget(RunMode::UserForce);
    // Only a byte still at 1 is settled here, by whether the data folder now exists. A 4 (game
    // running) or 0 (another install was running) set by the installer stays.
    std::uint8_t running = 1;
    (void)bytes.force_state.compare_exchange_strong(running, widget_data_folder_exists(installer.ports()) ? 2 : 3);
    log::info("gb-auto", "'kapat ve kur' sonucu: {}", force_state_name(bytes.force_state.load()));
  });
  if (started) return "started";
  std::uint8_t running = 1;
  (void)bytes.force_state.compare_exchange_strong(running, before);
  return std::string(kThreadFailedWord);
}

}  // namespace orvek::display
