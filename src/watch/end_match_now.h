#pragma once
// Ending a match on demand: the body of the end_match_now command, for a
// match whose end the program did not see. A confirmed match under a running
// watch is only forced into MatchEnded, so the watch loop closes it on its
// normal road; a match whose confirmation was withdrawn (but which still has
// its id and enough rounds), or a suspended match, is finalised here and the
// session ends; anything else is declined with the reason.

#include <cstdint>
#include <string>
#include <string_view>

#include "watch/start_watching.h"

namespace orvek::watch {

/// The command's answer: forced (with whether a report follows) or ignored
/// (with why); `rounds` is the report round count when it was decided.
struct EndMatchAnswer {
  bool forced = false;
  std::string reason;  // only when ignored
  std::uint32_t rounds = 0;
  bool will_report = false;  // only when forced
  friend bool operator==(const EndMatchAnswer&, const EndMatchAnswer&) = default;
};

/// The reason an already handled report is declined with: "report_pending"
/// (also while finalisation has set the latch but not yet the phase),
/// "report_failed", "report_skipped", otherwise "report_sent".
[[nodiscard]] std::string_view handled_report_reason(std::uint8_t phase) noexcept;

/// Never an error of its own.
[[nodiscard]] EndMatchAnswer end_match_now(WatchEnv& env);

}  // namespace orvek::watch
