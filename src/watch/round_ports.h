#pragma once
// What the in-match stages of a watch tick ask of the subsystems around
// them: the round dispatch and the card delivery of the AI client, the late
// results that the score settles after a round closed, the death-location
// ring walk of the detection rules and the health bookkeeping. The program
// wires the real ones in; tests record what the stages asked.

#include <cstdint>
#include <span>

#include "capture/ocr_class_stats.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "detection/death_record.h"

namespace orvek::watch {

class RoundPorts {
 public:
  RoundPorts() = default;
  virtual ~RoundPorts() = default;
  RoundPorts(const RoundPorts&) = delete;
  RoundPorts& operator=(const RoundPorts&) = delete;

  /// Starts the dispatch thread of a snapshot whose gate the caller holds
  /// under the snapshot's dispatch id. False when no thread started: the
  /// dispatch then let its gate go and left the failed-round marker.
  virtual bool spawn_round_dispatch(coach::RoundSnapshot snapshot) = 0;
  /// Where a card goes: the windows, the overlay, the bridge, the round list.
  [[nodiscard]] virtual coach::DeliveryPorts& delivery() = 0;
  /// Titles a held close and report rows whose result was unknown from the
  /// results the score settled later (`now_ms` monotonic, at least 1).
  virtual void apply_score_retro_results(std::uint64_t now_ms) = 0;
  /// The between-match reset: the late results kept for the finished match go.
  virtual void clear_late_results() {}
  /// Looks for the death's place on the buffered frames; the place found
  /// lands in the match context.
  virtual void locate_death_by_ring_walk(std::span<const detection::RingFrame> ring) = 0;
  /// The tick's recognition work by reader class, into the health totals.
  virtual void accumulate_ocr_classes(const capture::OcrClassStats& tick) = 0;
  /// The process's processor time since the tick head, in ms (0 when unreadable).
  [[nodiscard]] virtual std::uint64_t process_cpu_ms_in_tick() = 0;
};

}  // namespace orvek::watch
