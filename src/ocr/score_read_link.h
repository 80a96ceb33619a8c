#pragma once
// The score readers' one link to whoever keeps the committed score: what they
// read from it (the committed pair decides whether the pixel digits may be
// used and completes a half-read strip) and what they hand it while they
// read. Every hand-off is made at the moment the reader finds it, so the
// keeper's own log lines stand where they belong among the reader's.
//
// Watch thread, inside the caller's read.

#include <cstdint>

#include "ocr/strip_parse.h"

namespace orvek::ocr {

class ScoreReadLink {
 public:
  ScoreReadLink() = default;
  ScoreReadLink(const ScoreReadLink&) = delete;
  ScoreReadLink& operator=(const ScoreReadLink&) = delete;
  virtual ~ScoreReadLink() = default;

  /// The committed pair as pack_score packs it (read_half_score takes it);
  /// 0 for none.
  [[nodiscard]] virtual std::uint32_t committed_score_packed() = 0;
  /// The larger side of the committed pair (0 for none).
  [[nodiscard]] virtual std::uint32_t committed_high_score() = 0;
  /// Sets the latch of the "pixel path skipped" log line and answers whether
  /// it was set already.
  [[nodiscard]] virtual bool exchange_pixel_skip_logged() = 0;

  /// The strip showed a mode title where the counters stand, on the frame of
  /// detection tick `frame_id` (0: outside a detection step).
  virtual void counterless_mode_title(std::uint64_t frame_id) = 0;
  /// A stability-confirmed pair, from either reading path.
  virtual void pair_confirmed(const ScorePair& pair) = 0;
  /// A confirmed pair that differs from the last one the reader logged,
  /// handed over right after the reader's own line about it.
  virtual void confirmed_pair_changed(const ScorePair& pair) = 0;
};

}  // namespace orvek::ocr
