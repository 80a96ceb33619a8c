/*
 * Forwards what sign-out, login expiry and exit ask of a watch to process-wide state, so these
 * calls act on whichever session is current; the object itself keeps just the attached ports and a
 * once-only note.
 */
#include "watch/watch_session.h"

#include "app/auth_session.h"
#include "coach/feedback_delivery.h"
#include "watch/exit_queue.h"
#include "watch/round_queue.h"
#include "watch/session_state.h"

namespace orvek::watch {

bool WatchSessionControl::watching() const { return session_state().watching.load(); }

std::uint64_t WatchSessionControl::watch_gen() const { return session_state().watch_gen.load(); }

// Copies the number current at this call, so a later change of watch_gen leaves stop_gen at the
// old one.
void WatchSessionControl::mark_generation_stopped() {
  auto& state = session_state();
  state.stop_gen.store(state.watch_gen.load());
}

bool WatchSessionControl::stop_watch_with_reason(app::StopReason reason) { return watch::stop_watch_with_reason(reason); }

void WatchSessionControl::queue_match_on_exit() {
  if (ports_ == nullptr) {
    exit_queue_note_.warn("exit-queue", "exit queue not available in this build — an unfinished match is not queued");
    return;
  }
  // The token is fetched at this moment: a login wiped beforehand is handed on as an empty text.
  watch::queue_match_on_exit(*ports_, app::auth_session().token());
}

void WatchSessionControl::clear_current_match_id() { MatchReportState::instance().clear_match_id(); }

void WatchSessionControl::reset_black_frame_streak() { session_state().black_frame_run.store(0); }

void WatchSessionControl::clear_round_queue() { (void)round_queue().take_all(); }

void WatchSessionControl::clear_held_feedback() { coach::FeedbackSlots::instance().clear_held_close(); }

void WatchSessionControl::clear_parked_prefetch() { coach::FeedbackSlots::instance().clear_parked(); }

}  // namespace orvek::watch
