#include "app/app_exit.h"

#include <stop_token>
#include <thread>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/neighbours.h"
#include "app/session_markers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/program_exit.h"
#include "core/thread.h"
#include "services/report_store.h"
#include "services/telemetry_file.h"
#include "services/telemetry_queue.h"
#include "services/telemetry_upload.h"
#include "shell/shell.h"

namespace orvek::app {

void ExitHandler::on_app_exit(const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::exit_requested && event.kind != shell::RunEventKind::exit) return;

  // The watch stops first, so the match it leaves is final when it is queued.
  (void)services_.watch.stop_watch_with_reason(StopReason::app_exit);
  app_state().shutdown.store(true);
  // Every wait for the service (an AI call, a report, a finalisation) ends now.
  core::request_program_exit();
  // Before the slow steps: an exit cut short from here on is still a clean one.
  (void)services_.markers.remove_session_marker();
  // Before the queue and the leases: a report thread that finishes first
  // leaves its row as it stands, and a match-end flush gives back the batch
  // it took, so the telemetry saved below holds it.
  if (services_.stop_report_senders) services_.stop_report_senders();

  if (!queue_done_.exchange(true)) services_.watch.queue_match_on_exit();
  if (!telemetry_done_.exchange(true)) send_and_save_telemetry();

  if (const std::size_t released = services_.report_store.release_all_leases(); released > 0) {
    log::info("a2", "çıkış: bu sürecin {} kuyruk kirası bırakıldı (Y18 inceleme)", released);
  }

  app_state().overlay_shown.store(false);
  // SHUTDOWN is already set, so the keeper leaves its loop within one slice.
  if (std::optional<std::jthread> keeper = overlay_keeper_thread().take()) {
    keeper->request_stop();
    if (keeper->joinable()) keeper->join();
  }
  app_state().overlay_window.store(0);
  services_.display.close_native_overlay_windows();
}

void ExitHandler::send_and_save_telemetry() {
  services_.detection.log_first_confirm_age(kExitConfirmReason);
  const std::string token = services_.auth.token();
  if (!token.empty()) {
    services::set_telemetry_user(token);
    (void)flush_within_deadline(token);
  }
  // Whatever the flush did not deliver waits on disk for the next start.
  (void)services_.pending_events.save_pending_events();
}

std::uint64_t ExitHandler::flush_within_deadline(const std::string& token) {
  std::stop_source cut_off;
  const std::chrono::milliseconds deadline = services_.flush_deadline;
  std::uint64_t delivered = 0;
  {
    std::jthread limit = core::start_thread("orvek-exit-limit", [&cut_off, deadline](std::stop_token stop) {
      if (!core::sleep_for(deadline, stop)) return;
      log::warn("exit", "telemetry flush cut off after {} ms; what is left is saved for the next start",
                deadline.count());
      cut_off.request_stop();
    });
    delivered = services_.uploader.flush_telemetry(token, cut_off.get_token());
  }  // the limit thread is stopped and joined here, so it never outlives cut_off
  return delivered;
}

}  // namespace orvek::app
