// Sign-out: the token and everything that belongs to the signed-in player go.
#include "app/auth_session.h"
#include "app/neighbours.h"

namespace orvek::app {

std::string clear_auth(AuthSession& session, Neighbours& neighbours) {
  // The watch goes first, so no tick starts on the records wiped below. The
  // watch session records the last stop and queues "watch_stopped" itself.
  neighbours.watch.stop_watch_with_reason(StopReason::auth_clear);
  neighbours.detection.reset_detection();
  neighbours.watch.reset_black_frame_streak();
  // Both releases leave objects that a still running tick holds alive until it lets go.
  neighbours.capture.release_dxgi_capture();
  neighbours.capture.stop_wgc_capture();
  session.clear_token();
  session.reset_auth_expiry_state();
  neighbours.contexts.clear_match_context();
  neighbours.contexts.clear_pattern_context();
  neighbours.watch.clear_current_match_id();
  return "Auth cleared";
}

}  // namespace orvek::app
