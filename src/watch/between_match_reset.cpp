/*
 * Clears what a match leaves in process-wide objects and winds down a session whose game has gone.
 * The reset empties the shared stores one after another and logs only when rows or queued requests
 * were dropped. The game-closed stop writes its record, starts the telemetry flush and then
 * empties the bridge slots. The flush thread keeps a reference to the ports, so they must outlive
 * it.
 */
#include "watch/between_match_reset.h"

#include <mutex>
#include <string>

#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log.h"
#include "core/program_exit.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "services/telemetry_queue.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/round_queue.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"
#include "watch/watch_threads.h"

namespace orvek::watch {

void reset_between_matches(std::string_view reason) {
  // When the list gives no count, the total is taken as 0 and the rest of the reset still runs.
  const std::size_t rows = report_round_list().drop_all().value_or(0);

  auto& queue = round_queue();
  const std::size_t queued = queue.take_all().size();

  coach::FeedbackSlots::instance().clear();
  auto& results = detection::HandoverQueues::instance().score_confirmed_results;
  // A damaged slot is left as it is; only an intact one is emptied.
  if (!results.is_damaged()) results.assign({});

  round_book().clear_match_keys();
  auto& marks = coach::DispatchMarks::instance();
  marks.clear_failed_round();
  marks.retro_marker.store(0);

  if (rows != 0 || queued != 0) {
    log::info("match-state", "maç-arası durum temizlendi ({}) — {} round feedback + {} bekleyen snapshot düşürüldü",
              reason, rows, queued);
  }
}

void stop_watch_game_closed(std::uint32_t round_count, WatchPorts& ports) {
  // The exchange lets one caller alone see true, so two stops of the same session write one stop
  // record. The later one still goes on to the flush and the bridge slots.
  if (session_state().watching.exchange(false)) {
    session_state().record_last_stop(round_count, detection::format_committed_score());
    services::record_watch_stopped("game_closed", round_count);
  }
  (void)spawn_match_end_telemetry_flush(ports);
  ports.clear_bridge_slots();
}

void teardown_capture_if_current(std::uint64_t watch_gen, std::string_view reason, WatchPorts& ports) {
  auto& state = session_state();
  // Comparison and teardown share one hold of the lock, so code that changes the generation under
  // it cannot slip in between. Generation 0 never matches, even when the stored value is 0.
  std::lock_guard lock(state.session_lock);
  if (watch_gen != 0 && watch_gen == state.watch_gen.load()) {
    ports.teardown_capture();
    log::info("watch", "{} auto-stop — yakalama kaynakları bırakıldı (DXGI/WGC/OCR)", reason);
    return;
  }
  log::info("watch", "{} auto-stop — yeni izleme oturumu aktif, yakalama kaynaklarına dokunulmadı", reason);
}

bool spawn_match_end_telemetry_flush(WatchPorts& ports) {
  // The token is read before the thread starts and moved into it, so a sign-out meanwhile does not
  // change what this flush sends with.
  std::string token = ports.auth_token();
  if (token.empty()) return false;
  auto& threads = WatchThreads::flushes();
  threads.join_finished();
  const Status started = threads.start([&ports, token = std::move(token)](std::stop_token thread_stop) {
    try {
      // At the exit the post is abandoned and its batch goes back to the
      // queue, where the exit's own save finds it.
      const core::StopOrExit stop(std::move(thread_stop));
      services::set_telemetry_user(token);
      const std::uint64_t sent = ports.flush_telemetry(token, stop.token());
      log::info("watch", "maç-sonu telemetri flush: {} event", sent);
    } catch (...) {
      log::error("watch", "maç-sonu telemetri flush beklenmedik hatayla bitti — olaylar kuyrukta");
    }
  });
  if (!started) {
    // The events were never taken from the queue, so the next flush sends them.
    log::warn("watch", "maç-sonu telemetri flush başlatılamadı: {} — olaylar kuyrukta kalıyor", started.error().detail);
    return false;
  }
  return true;
}

}  // namespace orvek::watch
