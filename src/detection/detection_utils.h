#pragma once
// The switch report written at the start of each watch session, the watch
// loop's idle verdict, and small utilities of the detection step.

#include <cstdint>
#include <span>
#include <string_view>

#include "detection/match_context.h"
#include "services/switches.h"

namespace orvek::detection {

/// One reported switch with its two lines, written whole (tag included).
struct SwitchReportLine {
  services::SwitchId id;
  std::string_view line_on;
  std::string_view line_off;
};

/// The reported switches in report order.
[[nodiscard]] std::span<const SwitchReportLine> detection_switch_report();

/// Opens the session's first-confirmation measurement (recording one left
/// pending by the previous session) and logs one line per switch for its
/// state. Called once when a watch session starts.
void log_detection_switches();

/// True when nothing match-like is going on: no confirmation in progress, no
/// confirmed match, the phase QueueOrLobby, and agent select unseen, seen
/// 120 s or more ago, or seen 30 s or more ago while the player sits in the
/// client menus (client-menu words within the last 15 s).
[[nodiscard]] bool is_watch_idle();

/// Whether a score pair is possible in the mode (round caps, overtime keeps
/// the teams within two rounds).
[[nodiscard]] bool score_pair_fits_mode(std::uint32_t left, std::uint32_t right, std::string_view mode);

/// Takes a provisional score that OCR never confirmed out of the record the
/// caller holds under the write lock, and resets the demotion marks. The
/// committed score stays. Nothing happens without a provisional score.
void drop_unconfirmed_provisional_score(MatchContext& context);

}  // namespace orvek::detection
