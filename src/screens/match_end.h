#pragma once
// The end of the match: the large VICTORY or DEFEAT title (in the client's
// language) with its subtitle, and the post-match progression screen that
// follows. One frame's title, subtitle and round-banner area decide whether
// the match ended and, when it did, whether the player's team won. A
// per-round banner (ROUND WON) never ends the match, even beside a stray
// victory word.
//
// Watch thread only; the caller runs it as the budget-gated match-end probe.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::screens {

/// The reader's answer, with the codes the detection step passes on.
enum class MatchEndResult : std::uint8_t {
  defeat = 0,     // ended, lost
  victory = 1,    // ended, won
  undecided = 2,  // ended, result unreadable
  none = 3,       // no match end on this frame
};

/// true for a win, false for a loss, absent for undecided and none.
[[nodiscard]] std::optional<bool> match_end_is_win(MatchEndResult result);

struct MatchEndWords {
  bool victory = false;
  bool defeat = false;
  bool progression = false;
  /// A whole round word ("round", "raund", "raunt", "tur") or a Turkish
  /// round-banner subline: the text is a per-round banner.
  bool round_word = false;
  friend bool operator==(const MatchEndWords&, const MatchEndWords&) = default;
};

/// The four word tests on the lower-cased, folded text (any case in).
[[nodiscard]] MatchEndWords classify_match_end_words(std::string_view text);

/// The decision on the words of the whole frame.
[[nodiscard]] MatchEndResult decide_match_end(const MatchEndWords& words);

/// Reads the title, the subtitle and the banner area (re-reading the title
/// at upscale 3 when the flat reads show no result word) and decides. Also
/// feeds the lobby sightings and the retro killer candidate, and raises the
/// death-text flag when a kill text shows in the match-end area.
[[nodiscard]] MatchEndResult detect_match_end(const capture::CaptureFrame& frame);

/// Logs why a run found no match-end screen, at most once every 10 s.
void log_match_end_skip(std::string_view reason);

/// The process-wide marks of the reader.
class MatchEndMarks {
 public:
  static MatchEndMarks& instance();

  /// MATCH_END_DEATH_TEXT_SEEN: "killed by" or "öldüren" in the match-end
  /// area; the detection step takes it with an exchange.
  std::atomic<bool> death_text_seen{false};
  /// When the skip line was last written (process clock; 0 never).
  std::atomic<std::uint64_t> skip_logged_at{0};

  void reset_for_test() {
    death_text_seen.store(false);
    skip_logged_at.store(0);
  }

 private:
  MatchEndMarks() = default;
};

}  // namespace orvek::screens
