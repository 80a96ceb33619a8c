/*
 * Connects the telemetry objects and the report queue to the application. Opening the queue takes
 * one of two routes, depending on whether a retry pass is attached: with one, store and pass are
 * handed over together; without one, the store is just opened and recovered. That test of the pass
 * takes no lock, so attaching must be finished before other threads open the queue.
 */
#include "program/program_services.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/data_files.h"
#include "commands/url_policy.h"
#include "core/log.h"
#include "services/data_folder_writes.h"
#include "services/persistence_init.h"
#include "services/report_tracking.h"
#include "services/telemetry_queue.h"
#include "services/user_agent.h"

namespace orvek::program {

namespace {

constexpr app::ToastText kDiskFullTurkish{
    "Disk dolu",
    "ORVEK veri klasörüne yazamıyor: disk dolu. Maç raporları bekletiliyor; yer açıldığında kuyruk otomatik "
    "yeniden denenecek."};
constexpr app::ToastText kDiskFullEnglish{
    "Disk full",
    "ORVEK can't write to its data folder: the disk is full. Match reports are on hold and are retried "
    "automatically once space is freed."};

}  // namespace

// The language is the caller's choice at the moment of showing, so a switch made after the notice
// was installed still counts.
app::ErrorToast disk_full_toast(bool english) {
  return app::bilingual_toast("disk_full", "warning", english, kDiskFullTurkish, kDiskFullEnglish);
}

// The two getters are copied into their members because later members need them from `setup`
// again; only `upload`, used once, is moved.
ProgramServices::ProgramServices(platform::FileAccess& files, services::HttpClient& http,
                                 services::PendingMatchStore& store, ProgramServicesSetup setup)
    : store_(store),
      data_dir_(setup.data_dir),
      access_token_(setup.access_token),
      uploader_(http, setup.write_line, std::move(setup.upload)),
      pending_events_(files, setup.data_dir, setup.write_line, [] { return services::program_version(); }),
      flusher_(uploader_, pending_events_, setup.access_token, setup.write_line) {}

void ProgramServices::attach_report_sender(services::MatchReportSender& sender, app::AppHandle& app) {
  // A second call keeps the first sender; emplacing again would destroy a pass whose thread may be
  // running.
  if (retry_) return;
  services::RetryServices hooks;
  hooks.access_token = access_token_;
  hooks.ui_language = [] { return std::string(app::app_state().ui_english.load() ? "en" : "tr"); };
  hooks.record_error_code = [](std::string_view code) { services::record_error_code(code); };
  hooks.emit_to = [&app](std::string_view window, std::string_view event, const core::Json& payload) {
    (void)app.emit_to(window, event, payload);
  };
  // By the time this runs the pass exists, so the reopening goes through the branch that hands the
  // pass over with the store.
  hooks.reopen = [this] { return init_persistence("retry"); };
  // The same address the pages offer for a mail to support.
  hooks.support_email = commands::support_mail_address();
  retry_.emplace(store_, sender, services::reports_in_flight(), services::failure_notices(), std::move(hooks));
  // The notice refers to `app` and is held outside this object, so stop_threads() must clear it
  // before `app` goes. Space becoming free again shows nothing.
  services::data_folder_writes().set_notice([&app](bool full) {
    if (!full) return;
    // Held for a page: a store that fails at setup does so before any page has loaded.
    (void)app.emit_all_held("error-toast",
                            app::error_toast_json(disk_full_toast(app::app_state().ui_english.load())));
  });
}

bool ProgramServices::init_persistence(std::string_view label) {
  const std::filesystem::path db_path = data_dir_() / app::files::kReportStore;
  if (retry_) return services::init_persistence(store_, *retry_, label, db_path);
  // A failure here is not fatal: it is logged, the caller gets false and the program goes on
  // without the queue.
  if (auto opened = store_.open_persistence(db_path); !opened) {
    log::error("A2", "persistence init failed ({}): {} — running without offline cache", label,
               opened.error().detail);
    return false;
  }
  log::info("A2", "persistence initialised at {} ({})", db_path.string(), label);
  services::recover_unreported_matches(store_);
  log::info("A2", "no report sender in this build — queued reports wait for it");
  return true;
}

// The pass is stopped but not destroyed, so has_retry_pass() stays true until stop_threads().
// Without a pass this does nothing.
void ProgramServices::stop_report_retry() {
  if (retry_) retry_->stop();
}

// Clears the notice first, then destroys the pass, so neither can reach the application handle
// afterwards.
void ProgramServices::stop_threads() {
  services::data_folder_writes().set_notice({});
  retry_.reset();
}

}  // namespace orvek::program
