/*
 * Decides at startup, on a user's request or after the game closes whether the widget package is
 * installed, checked for an upgrade or left alone. auto_configure_widget() compares the data
 * folder with the marker files, install_widget_package() applies the conditions that can refuse or
 * postpone a run, and run_series_step() runs the script and records the result. Marker files carry
 * decisions across program starts, while the atomic state bytes link the installer's threads with
 * the guide. install_running admits one script run at a time, and the installer ends its threads
 * before its members go.
 */
#include "display/widget_install.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "display/widget_files.h"

namespace orvek::display {

namespace fs = std::filesystem;
using widget_files::read_from;
using widget_files::remove_quietly;
using widget_files::write_text;

namespace {

// With the data folder gone, this marker tells a widget that was removed from one that was not yet
// installed.
constexpr std::string_view kInstalledOk = "widget-installed.ok";
// While this exists, install_widget_package() refuses every run. It goes when the widget is found
// registered again or when the user asks for an install.
constexpr std::string_view kOptOut = "widget-optout";
// Holds the app version whose series of runs is settled; another version no longer matches it and
// may run again.
constexpr std::string_view kAttempt = "widget-install.attempt";
// Two lines: the app version and the number of runs started for it.
constexpr std::string_view kRetry = "widget-install.retry";

constexpr std::chrono::seconds kStartupDelay{3};
constexpr std::chrono::seconds kWaiterTick{15};
// How long the waiter goes between direct process searches when the snapshot gives no answer: 180
// s, or twelve ticks of 15 s.
constexpr std::int64_t kWaiterBlindCheckMs = 180'000;

std::optional<std::uint32_t> parse_count(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed first. "+2" gives 2, while
  // "2x", an empty text or a number beyond 32 bits gives nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dependency packages: every ".appx" (any letter case) of the install folder,
// sorted by path; nothing when the folder cannot be listed.
std::optional<std::vector<fs::path>> dependency_packages(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : it) {
    if (core::ascii_lower(entry.path().extension().string()) == ".appx") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string_view kind_word(InstallKind kind) { return kind == InstallKind::Install ? "kurulumu" : "yükseltme kontrolü"; }

}  // namespace

WidgetStateBytes& WidgetStateBytes::instance() {
  // Created on first use and shared by everyone who asks for the instance, so separate users see
  // the same running install.
  static WidgetStateBytes state;
  return state;
}

void WidgetStateBytes::reset_for_test() {
  install_running = 0;
  deferred = 0;
  waiter_spawned = 0;
  force_state = 0;
  upgrade_state = 0;
}

WidgetThreads::~WidgetThreads() { stop_and_join(); }

bool WidgetThreads::spawn(std::string name, std::function<void(std::stop_token)> body) {
  bool log_closing = false;
  std::string refusal;
  {
    // The lock is held from the stopping_ test until the thread is in the list, so stop_and_join()
    // cannot run in between and miss it.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      log_closing = true;
    } else {
      // Finished threads are joined here, so the list only holds live ones.
      threads_.remove_if([](const Entry& entry) { return entry.done->load(); });
      // The flag is shared by the list entry and the thread body, so it stays valid for whichever
      // of them ends last. It is set after the body returns, so the joins above wait only for a
      // thread's final steps, not for a body that may need this mutex.
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        std::jthread thread = starter_(name, [done, body = std::move(body)](std::stop_token stop) {
          body(stop);
          done->store(true);
        });
        threads_.push_back({std::move(done), std::move(thread)});
        return true;
      } catch (const std::exception& e) {
        refusal = e.what();
      }
    }
  }
  // Logged once the lock is released.
  if (log_closing) {
    log::warn("gb-auto", "{} iş parçacığı başlatılamadı: program kapanıyor", name);
  } else {
    log::error("gb-auto", "{} iş parçacığı başlatılamadı: {}", name, refusal);
  }
  return false;
}

void WidgetThreads::set_starter_for_test(Starter starter) {
  std::lock_guard lock(mutex_);
  starter_ = std::move(starter);
}

void WidgetThreads::stop_and_join() {
  std::list<Entry> ending;
  {
    // Setting stopping_ and taking the list under one lock means a thread is either in the taken
    // list or refused. The joins happen after the lock is released, because a body still running
    // may call spawn() and would otherwise wait for this mutex forever.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ending.swap(threads_);
  }
  // Every thread is asked to stop before the first join, so they wind down side by side rather
  // than one after another.
  for (Entry& entry : ending) entry.thread.request_stop();
  ending.clear();
}

void WidgetThreads::join_finished_for_test() {
  std::lock_guard lock(mutex_);
  threads_.remove_if([](const Entry& entry) { return entry.done->load(); });
}

void WidgetThreads::join_all_for_test() {
  std::list<Entry> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(threads_);
  }
  // Destroying each jthread requests its stop and joins it. stopping_ is left alone, so spawn()
  // still works afterwards.
  ending.clear();
}

std::optional<fs::path> WidgetPaths::widget_data_folder(const WidgetPorts& ports) {
  const auto local = ports.local_app_data();
  if (!local) return std::nullopt;
  return *local / "Packages" / std::string(kWidgetFamily);
}

std::optional<fs::path> WidgetPaths::game_bar_folder(const WidgetPorts& ports) {
  const auto local = ports.local_app_data();
  if (!local) return std::nullopt;
  return *local / "Packages" / std::string(kGameBarFamily);
}

std::optional<fs::path> WidgetPaths::install_folder(const WidgetPorts& ports) {
  const auto exe = ports.executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path() / std::string(kInstallFolderName);
}

// The folder is a quick sign of an installed widget; auto_configure_widget() asks for the
// registration where folder and markers disagree. An unknown local data path reads as not
// installed.
bool widget_data_folder_exists(const WidgetPorts& ports) {
  const auto folder = WidgetPaths::widget_data_folder(ports);
  return folder && widget_files::exists(*folder);
}

std::optional<fs::path> game_bar_data_folder(const WidgetPorts& ports) {
  auto folder = WidgetPaths::game_bar_folder(ports);
  if (!folder || !widget_files::exists(*folder)) return std::nullopt;
  return folder;
}

// A failed write is only logged, so the next start decides again without the marker.
void write_widget_marker(const WidgetPorts& ports, const fs::path& path) {
  if (auto error = write_text(path, ports.app_version)) {
    log::warn("gb-auto", "işaret yazılamadı ({}): {}", path.string(), *error);
  }
}

bool widget_defer_enabled(const WidgetPorts& ports) {
  const auto value = ports.env ? ports.env("ORVEK_WIDGET_DEFER") : std::nullopt;
  // On by default: only "0", with or without blanks around it, turns deferring off.
  return !value || core::trim_ascii(*value) != "0";
}

bool retry_gamecheck_enabled(const WidgetPorts& ports) {
  const auto value = ports.env ? ports.env("ORVEK_WIDGET_RETRY_GAMECHECK") : std::nullopt;
  // Off by default, the reverse of the switch above: only "1" turns it on.
  return value && core::trim_ascii(*value) == "1";
}

// A missing, malformed or other version's file counts as no runs, so a new version starts with its
// full allowance. For version 1.2.0, a file with "1.2.0" and "2" on its two lines gives 2; after
// an update to 1.3.0 the same file gives 0.
std::uint32_t read_run_count(const fs::path& retry_file, std::string_view version) {
  const auto text = read_from(retry_file);
  if (!text) return 0;
  const std::size_t line_feed = text->find('\n');
  if (line_feed == std::string::npos) return 0;
  std::string_view first = std::string_view(*text).substr(0, line_feed);
  std::string_view second = std::string_view(*text).substr(line_feed + 1);
  if (const std::size_t next = second.find('\n'); next != std::string_view::npos) second = second.substr(0, next);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (second.ends_with('\r')) second.remove_suffix(1);
  if (core::trim_ascii(first) != core::trim_ascii(version)) return 0;
  return parse_count(second).value_or(0);
}

WidgetInstaller::WidgetInstaller(WidgetPorts ports, PinStep pin_step, WidgetStateBytes& state)
    : ports_(std::move(ports)), pin_step_(std::move(pin_step)), state_(state) {}

// The thread bodies use the ports, the pin step and the state through this object, so they must
// end before any member is destroyed.
WidgetInstaller::~WidgetInstaller() { threads_.stop_and_join(); }

Registration WidgetInstaller::query_widget_registration() {
  const auto folder = WidgetPaths::install_folder(ports_);
  if (!folder) return Registration::Unconfirmed;
  // The namespace is needed: the plain name would find this member function instead of the free
  // one.
  return display::query_widget_registration(ports_, *folder);
}

void WidgetInstaller::auto_configure_widget(RunMode mode) {
  const fs::path data_dir = ports_.data_dir();
  const bool installed = widget_data_folder_exists(ports_);
  const bool recorded = widget_files::exists(data_dir / kInstalledOk);
  const bool opted_out = widget_files::exists(data_dir / kOptOut);

  // No folder and neither marker means a first install. The pin step follows only if the package
  // was installed.
  if (!installed && !opted_out && !recorded) {
    if (install_widget_package(InstallKind::Install, mode)) {
      if (pin_step_) pin_step_(data_dir);
    } else {
      log::info("gb-auto", "ORVEK widget paketi kurulu değil — modül atlanıyor (P10)");
    }
    return;
  }
  bool removed = opted_out;
  if (!installed && !opted_out) {
    switch (query_widget_registration()) {
      // Without a clear answer no marker is written, since a wrong opt-out would block later
      // installs.
      case Registration::Unconfirmed:
        log::warn("gb-auto",
                  "widget kaldırılmış görünüyor ama Get-AppxPackage teyit edilemedi — bu açılışta hiçbir şeye "
                  "dokunulmuyor");
        return;
      // The registration outweighs the missing folder, so the run goes on to configure_installed()
      // as for an installed widget.
      case Registration::Registered:
        log::warn("gb-auto",
                  "Packages klasörü yok ama Get-AppxPackage widget'ı kayıtlı gösteriyor — opt-out YAZILMADI");
        break;
      case Registration::NotRegistered:
        write_widget_marker(ports_, data_dir / kOptOut);
        ports_.record_error_code("widget_user_removed");
        log::info("gb-auto",
                  "widget kuruluydu ama artık yok — kullanıcı kaldırmış: widget-optout yazıldı, bir daha "
                  "kurulmayacak/pinlenmeyecek (geri almak için widget-dist\\widget-install.ps1'i elle çalıştır)");
        removed = true;
        break;
    }
  }
  // An opt-out ends the run only while the folder is missing. If the folder is back,
  // configure_installed() may lift the opt-out.
  if (!installed && removed) {
    log::info("gb-auto", "widget-optout: kullanıcı widget'ı kaldırmış — kurulum/pin/taskkill YOK");
    return;
  }
  configure_installed(mode, data_dir);
}

void WidgetInstaller::configure_installed(RunMode mode, const fs::path& data_dir) {
  const bool recorded = widget_files::exists(data_dir / kInstalledOk);
  const bool opted_out = widget_files::exists(data_dir / kOptOut);
  // The registration is asked for only when the markers do not match an installed widget. Unless
  // it is confirmed, both markers stay as they are.
  if (opted_out || !recorded) {
    if (query_widget_registration() == Registration::Registered) {
      if (!recorded) write_widget_marker(ports_, data_dir / kInstalledOk);
      if (opted_out) {
        remove_quietly(data_dir / kOptOut);
        log::info("gb-auto", "widget yeniden kurulu — widget-optout kaldırıldı");
      }
    } else {
      log::warn("gb-auto",
                "Packages klasörü var ama Get-AppxPackage widget'ı KAYITLI göstermiyor / teyit edilemedi — "
                "'kuruluydu' işareti yazılmadı, opt-out'a dokunulmadı");
    }
  }
  (void)install_widget_package(InstallKind::VersionCheck, mode);
  // Runs whatever the version check returned, since the widget already present still has to be
  // pinned.
  if (pin_step_) pin_step_(data_dir);
}

// Returns true only when the script ran and succeeded; a refused or postponed run also gives
// false. The refusals come before the run is counted, so they use up none of the version's
// allowance.
bool WidgetInstaller::install_widget_package(InstallKind kind, RunMode mode) {
  if (!game_bar_data_folder(ports_)) {
    log::info("gb-auto", "Game Bar paketi yok — widget kurulumu denenmiyor");
    return false;
  }
  const auto folder = WidgetPaths::install_folder(ports_);
  if (!folder) return false;
  const auto dependencies = dependency_packages(*folder);
  if (!widget_files::exists(*folder / kInstallScriptName) || !widget_files::exists(*folder / kWidgetPackageName) || !dependencies) {
    log::info("gb-auto", "widget-dist eksik ({}) — widget kurulumu denenmiyor", folder->string());
    return false;
  }
  const fs::path data_dir = ports_.data_dir();
  const std::string& version = ports_.app_version;
  const auto attempt = read_from(data_dir / kAttempt);
  const bool opted_out = widget_files::exists(data_dir / kOptOut);
  const std::uint32_t runs = read_run_count(data_dir / kRetry, version);

  // Tested here as well because the version check from the guide and the waiter call this method
  // without going through auto_configure_widget().
  if (opted_out) {
    log::info("gb-auto", "widget-optout var — kullanıcı widget'ı kaldırmış, kurulum denenmiyor");
    return false;
  }
  if (attempt && core::trim_ascii(*attempt) == core::trim_ascii(version)) {
    log::info("gb-auto", "widget kurulumu v{} için zaten sonuçlandı — tekrar denenmiyor (sonraki sürüm yeniden dener)",
              version);
    return false;
  }
  // Stored counts of 0, 1 and 2 allow another run; 3 ends the series until the counter is deleted
  // or the version changes.
  if (runs > 2) {
    log::info("gb-auto",
              "widget kurulumu v{} için {} kez denendi (geçici hata sınıfı) — koşu hakkı bitti; rehberdeki 'yeniden "
              "dene' ya da sonraki sürüm yeniden dener",
              version, runs);
    return false;
  }
  // Only automatic runs wait for the game to close; a run the user asked for goes ahead.
  if (mode == RunMode::Auto && widget_defer_enabled(ports_) && ports_.is_game_running()) {
    log::info("gb-auto",
              "Valorant açık — otomatik widget {} ERTELENDİ (v{} deneme işareti YAZILMADI): oyun kapanınca bu "
              "oturumda yeniden denenir, ORVEK kapanırsa sonraki açılışta; rehberdeki düğme beklemez; kapatmak: "
              "ORVEK_WIDGET_DEFER=0",
              kind_word(kind), version);
    // Stored before the waiter is started, because the waiter takes this value when it finishes. A
    // waiter already running picks up the newest one.
    state_.deferred = kind == InstallKind::Install ? 1 : 2;
    spawn_deferred_waiter();
    return false;
  }
  const bool force = kind == InstallKind::Install && mode == RunMode::UserForce;
  // Checked again because the game may have started since the user's request was accepted. The 4
  // written here is kept by the calling thread, which replaces only a 1.
  if (force && ports_.sys_sensor_on() && ports_.snapshot_lists_game() == true) {
    state_.force_state = 4;
    log::warn("gb-auto", "'kapat ve kur': Valorant açık — zorla kapatmalı kurulum YAPILMADI (sayaç/işaret yazılmadı)");
    return false;
  }
  std::uint8_t idle = 0;
  // The exchange from 0 to 1 lets one caller in, even when an automatic and a user run arrive
  // together.
  if (!state_.install_running.compare_exchange_strong(idle, 1)) {
    log::info("gb-auto", "başka bir widget kurulumu sürüyor — bu koşu ({}) atlandı (sayaç/işaret yazılmadı) (DT5)",
              mode_name(mode));
    // This forced run did nothing, so its state goes back to idle instead of being judged by the
    // other run's result.
    if (mode == RunMode::UserForce) {
      std::uint8_t running = 1;
      (void)state_.force_state.compare_exchange_strong(running, 0);
    }
    return false;
  }
  const bool result = run_series_step(kind, mode, data_dir, *folder, dependencies->size());
  state_.install_running = 0;
  return result;
}

bool WidgetInstaller::run_series_step(InstallKind kind, RunMode mode, const fs::path& data_dir,
                                      const fs::path& install_folder, std::size_t dependency_count) {
  const std::string& version = ports_.app_version;
  // Any run that gets this far also serves a postponed one; the waiter then finds 0 and leaves
  // without a second run.
  state_.deferred = 0;
  // The count is written before the script starts, so a run cut off by the program closing still
  // counts. With no file this is run 1; with a stored 2 it is run 3, the last one allowed.
  const std::uint32_t run = read_run_count(data_dir / kRetry, version) + 1;
  if (auto error = write_text(data_dir / kRetry, version + "\n" + std::to_string(run))) {
    log::warn("gb-auto", "koşu sayacı yazılamadı ({}): {}", (data_dir / kRetry).string(), *error);
  }
  const bool force = kind == InstallKind::Install && mode == RunMode::UserForce;
  if (kind == InstallKind::Install) {
    log::info("gb-auto", "widget kurulu değil — uygulama-içi kurulum başlıyor (bağımlılık: {}, koşu {}/{})",
              dependency_count, run, kRunAllowance);
    if (force) {
      log::info("gb-auto",
                "'kapat ve kur' (kullanıcı İKİ AŞAMALI onayı): Add-AppxPackage -ForceApplicationShutdown ile deneniyor");
    }
  } else {
    log::info("gb-auto",
              "widget kurulu — v{} için yükseltme kontrolü (betik eşiği paketlenmiş MSIX sürümü; güncelse atlar; koşu "
              "{}/{})",
              version, run, kRunAllowance);
  }
  // A forced install watches for the game and gives up its retry whatever the settings are. An
  // automatic run also watches, but skips the retry only when both environment switches allow it,
  // and a plain user run does neither.
  const ScriptFlags flags{
      .force_shutdown = force,
      .observe_game = force || mode == RunMode::Auto,
      .skip_retry_if_game =
          force || (mode == RunMode::Auto && widget_defer_enabled(ports_) && retry_gamecheck_enabled(ports_))};
  const ScriptRun script = run_install_script(ports_, install_folder / kInstallScriptName, data_dir, flags);

  // Stays empty when the script left no line; the run then cannot count as a success, even with
  // exit code 0.
  std::optional<WidgetInstallOutcome> outcome;
  if (script.last_line) outcome = parse_install_outcome(*script.last_line);
  const RunClass run_class = classify_install_run(script.result, outcome);
  const std::string label = install_class_label(run_class, script.result, outcome);
  const auto* exit = std::get_if<ScriptExit>(&script.result);
  // Both the exit code and the logged outcome must agree, so a clean exit with a failed outcome is
  // still a failure.
  const bool success = exit != nullptr && exit->code == 0 && outcome &&
                       (outcome->kind == OutcomeKind::Installed || outcome->kind == OutcomeKind::AlreadyInstalled);

  // Any class but Transient settles this version, lasting failures included, and the attempt
  // marker stops further runs. A transient failure leaves only the counter, so the next start
  // tries again until the allowance is used up.
  if (run_class != RunClass::Transient) {
    if (auto error = write_text(data_dir / kAttempt, version)) {
      log::warn("gb-auto", "deneme işareti yazılamadı ({}): {}", (data_dir / kAttempt).string(), *error);
    }
    log::info("gb-auto", "kurulum sonucu sınıfı: {} — v{} deneme işareti yazıldı (koşu {}/{})", label, version, run,
              kRunAllowance);
  } else if (run > 2) {
    log::warn("gb-auto",
              "kurulum sonucu sınıfı: {} — deneme işareti YAZILMADI ama koşu hakkı bitti ({}/{}); rehberdeki 'yeniden "
              "dene' ya da sonraki sürüm yeniden dener",
              label, run, kRunAllowance);
  } else {
    log::warn("gb-auto",
              "kurulum sonucu sınıfı: {} — deneme işareti YAZILMADI; sonraki açılışta yeniden denenecek (koşu {}/{})",
              label, run, kRunAllowance);
  }
  // An automatic series of passing failures reports once, on its deciding run.
  const bool held_back = run_class == RunClass::Transient && mode == RunMode::Auto && run < kRunAllowance;
  // Runs requested by the user are not held back; each reports its own result.
  if (held_back) {
    log::info("gb-auto",
              "sonuç telemetrisi bu koşuda YAZILMADI — koşu serisi başına tek olay, serinin karar koşusunda (koşu "
              "{}/{}; kod değerleri aynı)",
              run, kRunAllowance);
  }
  const std::string run_text = debug_form(script.result);
  const std::string outcome_text = debug_form(outcome);
  if (kind == InstallKind::VersionCheck) {
    const bool current = success && outcome->kind == OutcomeKind::AlreadyInstalled;
    // The numbers match upgrade_state_name(): 4 failed, 2 already current, 3 upgraded.
    const std::uint8_t reached = !success ? 4 : current ? 2 : 3;
    // An automatic check leaves the guide's state alone. The exchange from 1 also avoids
    // overwriting a state that has moved on.
    if (mode == RunMode::User) {
      std::uint8_t running = 1;
      (void)state_.upgrade_state.compare_exchange_strong(running, reached);
    }
    if (!held_back) {
      if (auto code = upgrade_event_code(success, outcome)) ports_.record_error_code(*code);
    }
    if (current) {
      log::info("gb-auto", "widget güncel — yükseltme yok");
    } else if (success) {
      log::info("gb-auto", "widget YÜKSELTİLDİ (log={})", outcome_text);
    } else {
      log::warn("gb-auto", "widget yükseltmesi BAŞARISIZ (çıkış={}, log={}) — mevcut sürüm çalışmaya devam eder",
                run_text, outcome_text);
    }
    return success;
  }
  // One event gives the result, and a second is added only when the failure is classified as a
  // package in use.
  if (!held_back) {
    ports_.record_error_code(install_event_code(success, outcome, mode));
    if (auto code = classify_package_in_use(success, outcome)) {
      log::info("gb-auto", "K08 telemetri: {} (Windows'un kapatılacak uygulamalar listesinin aileleri)", *code);
      ports_.record_error_code(*code);
    }
  }
  if (!success) {
    log::warn("gb-auto", "widget kurulumu BAŞARISIZ (çıkış={}, log={}) — rehber durumu gösterir", run_text,
              outcome_text);
  } else {
    // From now on, a missing data folder leads to the removal check instead of another first
    // install.
    write_widget_marker(ports_, data_dir / kInstalledOk);
    log::info("gb-auto", "widget kurulumu TAMAM (çıkış=0, log={})", outcome_text);
  }
  return success;
}

bool WidgetInstaller::start_autoconfig_thread() {
  return threads_.spawn("orvek-gb-auto", [this](std::stop_token stop) { widget_autoconfig_thread_main(stop); });
}

void WidgetInstaller::widget_autoconfig_thread_main(std::stop_token stop) {
  // A stop during the delay ends the thread before it touches any file.
  if (!core::sleep_for(kStartupDelay, stop)) return;
  auto_configure_widget(RunMode::Auto);
}

void WidgetInstaller::spawn_deferred_waiter() {
  // The exchange returns the earlier value, so only the caller that changes 0 to 1 starts a
  // waiter. If the thread cannot start, the byte goes back to 0 and a later postponed run can try
  // again.
  if (state_.waiter_spawned.exchange(1) == 1) return;
  const bool started =
      threads_.spawn("orvek-gb-wait", [this](std::stop_token stop) { deferred_widget_check_thread_main(stop); });
  if (!started) state_.waiter_spawned = 0;
}

// Waits until the game is found closed, then performs the postponed run. Each tick asks the
// snapshot first; "no game" there is confirmed by a direct process search before the wait ends.
void WidgetInstaller::deferred_widget_check_thread_main(std::stop_token stop) {
  std::int64_t since = core::monotonic_ms();
  while (true) {
    if (!core::sleep_for(kWaiterTick, stop)) {
      state_.waiter_spawned = 0;
      return;
    }
    if (ports_.sys_sensor_on()) {
      if (const auto game = ports_.snapshot_lists_game()) {
        if (*game) continue;
        since = core::monotonic_ms();
        if (ports_.game_processes_found()) continue;
        break;
      }
    }
    // Reached only when the sensor is off or the snapshot has no answer. The direct search then
    // runs once per 180 s, at about every twelfth tick, rather than on each one.
    if (core::monotonic_ms() - since < kWaiterBlindCheckMs) continue;
    since = core::monotonic_ms();
    if (ports_.game_processes_found()) continue;
    break;
  }
  // Cleared before the postponed value is taken. In the reverse order, a run postponed between the
  // two steps would see a waiter still marked as present, start none, and be left waiting.
  state_.waiter_spawned = 0;
  const std::uint8_t taken = state_.deferred.exchange(0);
  if (taken == 0) {
    log::info("gb-auto",
              "Valorant kapandı ama ertelenen deneme bir kullanıcı koşusuyla zaten karşılandı — bekleyici yeniden "
              "denemeden çıktı (sonraki açılış dener) (DT5)");
    return;
  }
  // A postponed version check runs the script alone, as the other steps ran at startup. If the
  // folder has gone since, the full path below decides whether the widget was removed.
  if (taken == 2 && widget_data_folder_exists(ports_)) {
    log::info("gb-auto",
              "Valorant kapandı — ertelenen widget SÜRÜM KONTROLÜ koşuyor (yalnız betik; pin/Game Bar adımı YOK — "
              "açılışta koştu) (DT6)");
    (void)install_widget_package(InstallKind::VersionCheck, RunMode::Auto);
    return;
  }
  log::info("gb-auto", "Valorant kapandı — ertelenen otomatik widget kurulumu şimdi deneniyor");
  // If the game has started again by now, this run is postponed once more, and a new waiter can
  // start because waiter_spawned is already 0.
  auto_configure_widget(RunMode::Auto);
}

}  // namespace orvek::display
