#pragma once
// Queueing an unfinished match at exit: when the program closes while a
// followed match was not reported (the player quits mid-match, or the game
// closed and the match is suspended), its rounds would die with the process.
// The match goes as one row into the queue of unsent reports, with the body
// finalisation would have built, so the retry pass of the next start sends
// it. No thread starts, and nothing waits for the service: a died round
// whose AI call failed unread or is still in flight gets its placeholder row
// first, so the queued body holds every round once.

#include <string>
#include <string_view>
#include <vector>

#include "coach/answer_formats.h"
#include "watch/match_summary.h"
#include "watch/report_payload.h"

namespace orvek::watch {

class WatchPorts;

/// The stored body of a match queued without being finalised (a restart or
/// the exit): the context filled from the summary, the side voted over the
/// rows, the newest row's missing score filled from the last valid one (the
/// fill is logged under `tag`), never complete.
[[nodiscard]] std::string queued_report_body(std::vector<coach::RoundFeedback> rows, UiMatchContext context,
                                             const MatchSummary& summary, std::string_view end_reason,
                                             std::string_view tag);

/// The queue owner: the account hash of the login token; when the token is
/// already gone (the login teardown ran before the exit), the account hash
/// last seen signed in.
[[nodiscard]] std::string exit_queue_owner(std::string_view token);

/// Queues the match when its owner is known, it was not reported yet, it has
/// a match id and at least 3 rows; logs the outcome either way.
void queue_match_on_exit(WatchPorts& ports, std::string_view token);

}  // namespace orvek::watch
