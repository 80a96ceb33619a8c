#pragma once
// The watch session as the app core sees it (sign-out, the expired-login
// teardown, the exit path): the flags and generations of the session state
// and the records of the running watch those paths wipe.

#include "app/neighbours.h"
#include "app/once_note.h"

namespace orvek::watch {

class WatchPorts;

class WatchSessionControl final : public app::WatchSession {
 public:
  [[nodiscard]] bool watching() const override;
  [[nodiscard]] std::uint64_t watch_gen() const override;
  void mark_generation_stopped() override;
  bool stop_watch_with_reason(app::StopReason reason) override;
  /// The unfinished match into the report queue, over the ports attached;
  /// without them it is only logged, once.
  void queue_match_on_exit() override;
  /// The program's watch ports, which the exit queue reads and writes
  /// through; they must outlive this object's exit path.
  void attach_ports(WatchPorts& ports) { ports_ = &ports; }
  void clear_current_match_id() override;
  void reset_black_frame_streak() override;
  /// The expired-login teardown: nothing of the signed-out account's rounds
  /// may be sent or shown once the next login starts.
  void clear_round_queue() override;
  void clear_held_feedback() override;
  void clear_parked_prefetch() override;

 private:
  app::OnceNote exit_queue_note_;
  WatchPorts* ports_ = nullptr;
};

}  // namespace orvek::watch
